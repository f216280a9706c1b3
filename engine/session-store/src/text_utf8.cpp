#include "text_utf8.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <optional>

namespace zavren::session_store::text {

namespace {

struct Decoded {
  char32_t cp;
  std::size_t length;
};

// The code point starting at text[pos], or nothing for an invalid sequence.
std::optional<Decoded> decode(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) -> unsigned {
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

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The C library's case tables for UTF-8 text, independent of the process locale.
locale_t utf8_locale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0))
      l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

char32_t lower_simple(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 0x20 : cp;
  locale_t locale = utf8_locale();
  if (locale == static_cast<locale_t>(0)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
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
    if (!d || !is_unicode_space(d->cp)) end = pos + length;
    pos += length;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto d = decode(text, pos);
    if (!d) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    if (d->cp == 0x130) {
      // Capital I with dot above lower-cases to two code points.
      out.append("i\xCC\x87");
    } else {
      append_utf8(out, lower_simple(d->cp));
    }
    pos += d->length;
  }
  return out;
}

}  // namespace zavren::session_store::text
