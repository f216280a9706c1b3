// Unicode lower-casing for every component that compares names or keywords, through ICU's root
// locale (full case mapping: one capital may become several letters).
//
// Thread safety: pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zavren::support {

// `text` with every letter in lower case. Bytes that are not valid UTF-8 are kept as they are;
// the valid text between them is lower-cased piece by piece.
std::string to_lower_unicode(std::string_view text);

// The pieces of `text` between the characters that are neither alphabetic (the Unicode
// Alphabetic property) nor numeric (general categories Nd, Nl, No), empty pieces included. An
// invalid UTF-8 sequence separates like such a character.
std::vector<std::string_view> split_at_non_word(std::string_view text);

}  // namespace zavren::support
