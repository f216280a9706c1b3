// Small UTF-8 text helpers of the store: validation, trimming of Unicode white space and
// lower-casing for the keyword tests of the style memory.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace zavren::session_store::text {

bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either end. Bytes that are not
// valid UTF-8 are kept as they are.
std::string_view trim_unicode_space(std::string_view text);

// `text` with every letter in lower case (Unicode case mapping). Invalid bytes are kept.
std::string to_lower_unicode(std::string_view text);

}  // namespace zavren::session_store::text
