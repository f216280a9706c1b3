#include "zavren/contracts/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zavren::contracts {

namespace {

// U+FFFD REPLACEMENT CHARACTER.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Code points U+10FF80..U+10FFFF carry the bytes 0x80..0xFF in the path form: F4 8F BE/BF xx.
constexpr unsigned kCarrierLead0 = 0xF4;
constexpr unsigned kCarrierLead1 = 0x8F;

unsigned byte_at(std::string_view text, std::size_t i) {
  return i < text.size() ? static_cast<unsigned char>(text[i]) : 0x100u;
}

bool is_continuation(std::string_view text, std::size_t i) {
  const unsigned b = byte_at(text, i);
  return b < 0x100u && (b & 0xC0u) == 0x80u;
}

// The number of bytes of the maximal invalid subpart at `pos` (at least 1): the longest start of
// a valid sequence that is cut short, or the single offending byte.
std::size_t invalid_subpart_length(std::string_view text, std::size_t pos) {
  const unsigned c = byte_at(text, pos);
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  std::size_t need = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  const unsigned second = byte_at(text, pos + 1);
  if (second < lo || second > hi) return 1;
  ++n;
  while (n <= need && is_continuation(text, pos + n)) ++n;
  return n;
}

void append_carried_byte(std::string& out, unsigned char b) {
  // U+10FF00 + b for b in 0x80..0xFF.
  out.push_back(static_cast<char>(kCarrierLead0));
  out.push_back(static_cast<char>(kCarrierLead1));
  out.push_back(static_cast<char>(0xBC | (b >> 6)));
  out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
}

bool is_carrier(std::string_view text, std::size_t pos) {
  return byte_at(text, pos) == kCarrierLead0 && byte_at(text, pos + 1) == kCarrierLead1 &&
         (byte_at(text, pos + 2) == 0xBE || byte_at(text, pos + 2) == 0xBF) &&
         is_continuation(text, pos + 3);
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  const unsigned c = byte_at(text, pos);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return is_continuation(text, pos + 1) ? 2 : 0;
  const unsigned c1 = byte_at(text, pos + 1);
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return (c1 >= lo && c1 <= hi && is_continuation(text, pos + 2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return (c1 >= lo && c1 <= hi && is_continuation(text, pos + 2) &&
            is_continuation(text, pos + 3))
               ? 4
               : 0;
  }
  return 0;
}

bool is_valid_utf8(std::string_view text) {
  // Long texts are mostly ASCII (a worker request line carries a whole image as base64): eight
  // bytes at a time while none has its high bit set, then the sequence rules byte by byte.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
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

void append_utf8_lossy(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(text, i);
    if (n != 0) {
      i += n;
      continue;
    }
    out.append(text.data() + run, i - run);
    out.append(kReplacement);
    i += invalid_subpart_length(text, i);
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_utf8_lossy(out, text);
  return out;
}

std::string utf8_path_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(bytes, i);
    if (n != 0 && !is_carrier(bytes, i)) {
      out.append(bytes.data() + i, n);
      i += n;
      continue;
    }
    // An invalid byte, or a carrier code point the path really holds: carry each byte.
    const std::size_t carried = n != 0 ? n : 1;
    for (std::size_t k = 0; k < carried; ++k) {
      append_carried_byte(out, static_cast<unsigned char>(bytes[i + k]));
    }
    i += carried;
  }
  return out;
}

std::string path_from_utf8_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (is_carrier(text, i)) {
      const unsigned b = ((byte_at(text, i + 2) & 0x03u) << 6) | (byte_at(text, i + 3) & 0x3Fu);
      out.push_back(static_cast<char>(b));
      i += 4;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace zavren::contracts
