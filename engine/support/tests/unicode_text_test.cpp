#include "zavren/support/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zavren::support {
namespace {

TEST(UnicodeText, LowerCasesEveryLetterAndKeepsInvalidBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"Wedding PORTRAIT 2024", "wedding portrait 2024"},
      {"\xC5\x81\xC3\x93"
       "D\xC5\xB9",
       "\xC5\x82\xC3\xB3"
       "d\xC5\xBA"},  // ŁÓDŹ
      {"\xC3\x91"
       "AND\xC3\x9A",
       "\xC3\xB1"
       "and\xC3\xBA"},  // ÑANDÚ
      // Capital I with dot above becomes two code points.
      {"\xC4\xB0", "i\xCC\x87"},
      // A capital sigma at the end of a word is the final form.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      // Bytes that are not UTF-8 stay; the text around them is still lowered.
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},
      {"\xED\xA0\x80X", "\xED\xA0\x80x"},
      {std::string("N\0U", 3), std::string("n\0u", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_unicode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zavren::support
