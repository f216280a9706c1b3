// UTF-8 checks and repairs for text that enters from outside: file names and paths read from
// the file system (Linux file names are bytes, often Latin-1 on older disks), and anything else
// not produced by the studio itself.
//
// Three forms, for three uses:
// - is_valid_utf8: whether text can be stored and sent as it is.
// - utf8_lossy: a display form for names shown to people; each invalid sequence becomes U+FFFD.
//   The JSON writers apply it to every string they write, so no writer ever produces text that
//   its reader refuses.
// - utf8_path_text / path_from_utf8_text: a reversible form for a path that must cross a JSON
//   text and come back as the same bytes (a photo path sent to the interface and back must still
//   open the photo and find its edit). Valid UTF-8 passes unchanged; each byte of an invalid
//   sequence becomes one code point U+10FF80..U+10FFFF (private use, plane 16) carrying the
//   byte, and a path that really holds one of those code points has its bytes carried the same
//   way, so the mapping is one-to-one.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zavren::contracts {

// The length of the valid UTF-8 sequence starting at text[pos] (1 for an ASCII byte), or 0 when
// the bytes there start no valid sequence (overlong forms and surrogates are invalid).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point; the caller passes a Unicode scalar value (no
// surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// `text` with each maximal invalid subpart replaced by U+FFFD, as the Unicode standard
// recommends ("caf\xe9" becomes "caf\uFFFD").
std::string utf8_lossy(std::string_view text);
void append_utf8_lossy(std::string& out, std::string_view text);

// The reversible text form of a path's bytes, always valid UTF-8.
std::string utf8_path_text(std::string_view bytes);
// The bytes back from utf8_path_text's form. Text that never went through utf8_path_text comes
// back unchanged unless it holds code points U+10FF80..U+10FFFF.
std::string path_from_utf8_text(std::string_view text);

}  // namespace zavren::contracts
