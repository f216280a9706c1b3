/*
 * Lower-cases UTF-8 text and splits it into words with ICU's character data. Both functions walk
 * the text one code point at a time and accept malformed UTF-8: lower-casing copies the bad bytes
 * through, while splitting treats them as separators.
 */
#include "zavren/support/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace zavren::support {

namespace {

// Converts a whole run at once because a mapping can depend on neighbouring letters, as with the
// Greek final sigma. The root locale keeps the result independent of the user's language.
void append_lower(std::string& out, std::string_view run) {
  if (run.empty()) return;
  icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), static_cast<std::int32_t>(run.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  // ICU indexes text with 32-bit offsets; no name or keyword comes near that.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t run_begin = 0;
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // A negative code point marks malformed bytes: "A", 0xFF, "B" gives "a", 0xFF, "b".
    if (c < 0) {
      append_lower(out, text.substr(run_begin, at - run_begin));
      out.append(text.substr(at, i - at));
      run_begin = i;
    }
  }
  append_lower(out, text.substr(run_begin));
  return out;
}

// The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split_at_non_word(std::string_view text) {
  std::vector<std::string_view> pieces;
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    pieces.push_back(text);
    return pieces;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, n, c);
    bool word = false;
    if (c >= 0) {
      const auto type = static_cast<UCharCategory>(u_charType(c));
      word = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
             type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    }
    // Neighbouring separators yield empty pieces: "a--b" gives "a", "", "b".
    if (!word) {
      pieces.push_back(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = i;
    }
  }
  pieces.push_back(text.substr(static_cast<std::size_t>(start)));
  return pieces;
}

}  // namespace zavren::support
