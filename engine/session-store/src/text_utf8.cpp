/*
 * Decodes UTF-8 one code point at a time and builds validation and white-space trimming on that
 * decoder. Both walk forward by the decoded length; validation stops at the first invalid
 * sequence, while trimming keeps it and steps over it byte by byte. Lower-casing is handed to the
 * support library.
 */
#include "text_utf8.hpp"

#include <cstdint>
#include <optional>

#include "zavren/support/unicode_text.hpp"

namespace zavren::session_store::text {

namespace {

struct Decoded {
  char32_t cp;
  std::size_t length;
};

// The code point starting at text[pos], or nothing for an invalid sequence.
std::optional<Decoded> decode(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) -> unsigned {
    // Past the end this gives 0x100, which no test below accepts, so a sequence cut short counts
    // as invalid.
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0x100u;
  };
  auto cont = [&](std::size_t i) { return (byte(i) & 0xC0u) == 0x80u && byte(i) < 0x100u; };
  unsigned c = byte(pos);
  if (c < 0x80) return Decoded{c, 1};
  if (c >= 0xC2 && c <= 0xDF && cont(pos + 1)) {
    return Decoded{static_cast<char32_t>(((c & 0x1Fu) << 6) | (byte(pos + 1) & 0x3Fu)), 2};
  }
  if (c >= 0xE0 && c <= 0xEF && cont(pos + 1) && cont(pos + 2)) {
    char32_t cp = ((c & 0x0Fu) << 12) | ((byte(pos + 1) & 0x3Fu) << 6) | (byte(pos + 2) & 0x3Fu);
    // Refuses overlong forms and surrogates: E0 80 80 would decode to 0, ED A0 80 to D800.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, 3};
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(pos + 1) && cont(pos + 2) && cont(pos + 3)) {
    char32_t cp = ((c & 0x07u) << 18) | ((byte(pos + 1) & 0x3Fu) << 12) |
                  ((byte(pos + 2) & 0x3Fu) << 6) | (byte(pos + 3) & 0x3Fu);
    if (cp < 0x10000 || cp > 0x10FFFF) return std::nullopt;
    return Decoded{cp, 4};
  }
  return std::nullopt;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto d = decode(text, pos);
    if (!d) return false;
    pos += d->length;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode(text, begin);
    if (!d || !is_unicode_space(d->cp)) break;
    begin += d->length;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    auto d = decode(text, pos);
    std::size_t length = d ? d->length : 1;
    // Moves only past text that is not white space, so inner spaces stay and trailing ones fall
    // away.
    if (!d || !is_unicode_space(d->cp)) end = pos + length;
    pos += length;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower_unicode(std::string_view text) {
  return support::to_lower_unicode(text);
}

}  // namespace zavren::session_store::text
