/*
 * These tests pin down three text conversions: the validity check, the lossy display form that
 * puts U+FFFD in place of broken bytes, and the path form that can be turned back into the
 * original bytes. Tables of hand-encoded sequences fix the exact output, and sweeps over positions
 * and pseudo-random bytes cover what the tables miss. Both conversions must yield valid UTF-8, but
 * only the path form has to be reversible.
 */
#include "zavren/contracts/utf8.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zavren::contracts {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf8Test, ValidityAndTheDisplayForm) {
  struct Case {
    const char* what;
    std::string text;
    bool valid;
    std::string lossy;
  };
  const std::string F = kFFFD;
  // A truncated but well-begun sequence becomes one replacement, so E2 82 gives a single U+FFFD.
  // Where the second byte can't follow the lead, each byte is replaced alone: E0 needs A0..BF
  // next, so E0 80 80 gives three. The literal before "A" is split because A is a hex digit and
  // would join the escape.
  const Case cases[] = {
      {"ascii", "IMG_0001.CR3", true, "IMG_0001.CR3"},
      {"two-byte", "caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"four-byte", "\xF0\x9F\x93\xB7", true, "\xF0\x9F\x93\xB7"},
      {"largest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"latin-1", "caf\xE9.CR2", false, "caf" + F + ".CR2"},
      {"lone continuation", "a\x80z", false, "a" + F + "z"},
      {"cut short at the end", "\xE2\x82", false, F},
      {"cut short before ascii",
       "\xE2\x82"
       "A",
       false, F + "A"},
      {"overlong", "\xC0\x80", false, F + F},
      {"overlong three-byte", "\xE0\x80\x80", false, F + F + F},
      {"surrogate", "\xED\xA0\x80", false, F + F + F},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, F + F + F + F},
      {"four-byte lead cut short",
       "\xF0\x9F\x93"
       "x",
       false, F + "x"},
      {"bytes FE and FF", "\xFE\xFF", false, F + F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(utf8_lossy(c.text), c.lossy);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.text)));
  }
}

TEST(Utf8Test, LongAsciiTextsAreCheckedWhereverASequenceFalls) {
  // A sequence inside, across and at the end of the eight-byte blocks the check skips over.
  struct Case {
    const char* what;
    std::string sequence;
    bool valid;
  };
  const Case cases[] = {
      {"two-byte", "\xC3\xA9", true},       {"four-byte", "\xF0\x9F\x93\xB7", true},
      {"lone continuation", "\x80", false}, {"cut short", "\xE2\x82", false},
      {"surrogate", "\xED\xA0\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Offsets 0 to 24 put the sequence at each position within a block; at 7, the bytes C3 A9 fall
    // on either side of the first boundary.
    for (std::size_t at = 0; at <= 24; ++at) {
      for (std::size_t after : {0, 1, 7, 8, 17}) {
        const std::string text = std::string(at, 'Q') + c.sequence + std::string(after, '=');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << "at " << at << ", " << after << " after";
      }
    }
  }
  // 65536 is a multiple of eight, so this text leaves no tail after the last block.
  EXPECT_TRUE(is_valid_utf8(std::string(1 << 16, 'A')));
}

TEST(Utf8Test, PathTextIsValidAndGivesTheSameBytesBack) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;  // empty: the bytes themselves
  };
  // Each carried byte b becomes the code point U+10FF00 + b: E9 turns into U+10FFE9, encoded F4 8F
  // BF A9. A cut-short sequence is carried byte by byte, not merged as in the display form, since
  // merging would lose the bytes.
  const Case cases[] = {
      {"ascii", "/photos/IMG_0001.CR3", ""},
      {"utf-8", "/photos/caf\xC3\xA9/a.jpg", ""},
      {"latin-1", "/photos/caf\xE9/a.jpg", "/photos/caf\xF4\x8F\xBF\xA9/a.jpg"},
      {"cut short", "\xE2\x82", "\xF4\x8F\xBF\xA2\xF4\x8F\xBE\x82"},
      // A path that really holds a carrier code point has its bytes carried as well.
      {"carrier code point", "\xF4\x8F\xBE\x80",
       "\xF4\x8F\xBF\xB4\xF4\x8F\xBE\x8F\xF4\x8F\xBE\xBE\xF4\x8F\xBE\x80"},
      // Plane 16 code points outside the carrier range pass.
      {"other private use", "\xF4\x8F\xBD\x80", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = utf8_path_text(c.bytes);
    EXPECT_EQ(text, c.text.empty() ? c.bytes : c.text);
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(path_from_utf8_text(text), c.bytes);
  }

  // Any bytes at all, with the byte values that matter most frequent.
  std::mt19937 rng(5);
  const unsigned char interesting[] = {'a', 0x80, 0xBE, 0xBF, 0xC3, 0xE2, 0xED, 0xF0, 0xF4, 0x8F};
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 11, so the empty string is covered too.
    std::string bytes(rng() % 12, '\0');
    for (char& b : bytes) {
      // About half the bytes come from the list; for the others the cast keeps the low eight bits
      // of the draw.
      b = static_cast<char>(rng() % 2 ? interesting[rng() % std::size(interesting)] : rng());
    }
    const std::string text = utf8_path_text(bytes);
    ASSERT_TRUE(is_valid_utf8(text));
    ASSERT_EQ(path_from_utf8_text(text), bytes);
    // Valid input may change only if it holds a carrier, and those start with F4 8F. The converse
    // isn't asserted, because F4 8F BD 80 passes unchanged.
    if (is_valid_utf8(bytes) && text != bytes) {
      ASSERT_NE(bytes.find("\xF4\x8F"), std::string::npos) << "only carriers are carried";
    }
  }
}

}  // namespace
}  // namespace zavren::contracts
