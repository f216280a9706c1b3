// The EXIF block written for a source that has none of its own to carry (a camera raw file, a
// PNG or TIFF photo): the capture metadata the studio read from the file, as a little-endian TIFF
// structure with IFD0 and its EXIF sub-directory.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "zavren/exporter/jpeg_metadata.hpp"
#include "zavren/raw_io/photo_metadata.hpp"

namespace zavren::exporter {

namespace {

constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kRational = 5;
constexpr std::uint16_t kUndefined = 7;
// A text longer than this is cut: EXIF lives in one 64 KiB segment.
constexpr std::size_t kMaxText = 1024;

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::vector<std::uint8_t> value;
};

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A NUL-terminated text up to its first NUL (a NUL inside would end it for every reader anyway).
std::optional<Entry> ascii(std::uint16_t tag, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string s = text->substr(0, std::min(text->find('\0'), kMaxText));
  if (s.empty()) return std::nullopt;
  Entry e{tag, kAscii, static_cast<std::uint32_t>(s.size() + 1), {s.begin(), s.end()}};
  e.value.push_back(0);
  return e;
}

Entry short_value(std::uint16_t tag, std::uint16_t v) {
  Entry e{tag, kShort, 1, {}};
  put16(e.value, v);
  return e;
}

Entry rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
  Entry e{tag, kRational, 1, {}};
  put32(e.value, num);
  put32(e.value, den);
  return e;
}

// A positive value with one decimal, as tenths.
std::optional<Entry> tenths(std::uint16_t tag, const std::optional<float>& v) {
  if (!v || !(*v > 0.0f) || !(*v < 1e8f)) return std::nullopt;
  return rational(tag, static_cast<std::uint32_t>(std::lround(*v * 10.0f)), 10);
}

// "1/250s", "2s", "1.3s" back to a rational.
std::optional<Entry> exposure_time(const std::optional<std::string>& text) {
  if (!text || text->size() < 2 || text->back() != 's') return std::nullopt;
  const std::string_view s(text->data(), text->size() - 1);
  const auto whole = [](std::string_view part, std::uint32_t& out) {
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc() && end == part.data() + part.size() && !part.empty();
  };
  std::uint32_t num = 0;
  std::uint32_t den = 0;
  if (s.size() > 2 && s.substr(0, 2) == "1/") {
    if (!whole(s.substr(2), den) || den == 0) return std::nullopt;
    return rational(0x829A, 1, den);
  }
  if (const std::size_t dot = s.find('.'); dot != std::string_view::npos) {
    std::uint32_t fraction = 0;
    if (!whole(s.substr(0, dot), num) || s.size() - dot != 2 || !whole(s.substr(dot + 1), fraction))
      return std::nullopt;
    if (num > 400'000'000u) return std::nullopt;
    return rational(0x829A, num * 10 + fraction, 10);
  }
  if (!whole(s, num) || num == 0) return std::nullopt;
  return rational(0x829A, num, 1);
}

// "2024:05:01 14:03:22" (or the "2024-05-01 14:03:22" of an ordinary photo's record) as EXIF
// writes it; anything else is left out.
std::optional<Entry> date_time(std::uint16_t tag, const std::optional<std::string>& text) {
  if (!text || text->size() != 19) return std::nullopt;
  std::string s = *text;
  if (s[4] == '-' && s[7] == '-') s[4] = s[7] = ':';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    const char want = i == 10 ? ' ' : ':';
    if (separator ? s[i] != want : (s[i] < '0' || s[i] > '9')) return std::nullopt;
  }
  return ascii(tag, s);
}

std::uint32_t stored_size(const Entry& e) {
  return e.value.size() > 4 ? static_cast<std::uint32_t>(e.value.size() + (e.value.size() & 1)) : 0;
}

// One directory at the end of the block so far, its longer values right behind it, and no
// directory after it.
void write_directory(std::vector<std::uint8_t>& out, const std::vector<Entry>& entries) {
  const auto offset = static_cast<std::uint32_t>(out.size());
  std::uint32_t data = offset + 2 + static_cast<std::uint32_t>(entries.size()) * 12 + 4;
  put16(out, static_cast<std::uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(out, e.tag);
    put16(out, e.type);
    put32(out, e.count);
    if (e.value.size() > 4) {
      put32(out, data);
      data += stored_size(e);
    } else {
      std::vector<std::uint8_t> inline_value = e.value;
      inline_value.resize(4, 0);
      out.insert(out.end(), inline_value.begin(), inline_value.end());
    }
  }
  put32(out, 0);
  for (const Entry& e : entries) {
    if (e.value.size() <= 4) continue;
    out.insert(out.end(), e.value.begin(), e.value.end());
    if (e.value.size() & 1) out.push_back(0);
  }
}

std::uint32_t directory_size(const std::vector<Entry>& entries) {
  std::uint32_t size = 2 + static_cast<std::uint32_t>(entries.size()) * 12 + 4;
  for (const Entry& e : entries) size += stored_size(e);
  return size;
}

template <class... Maybe>
std::vector<Entry> present(Maybe&&... maybe) {
  std::vector<Entry> out;
  (
      [&](auto&& m) {
        if (m) out.push_back(std::move(*m));
      }(std::forward<Maybe>(maybe)),
      ...);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> exif_from_metadata(const raw_io::PhotoMetadata& m) {
  std::vector<Entry> exif = present(
      exposure_time(m.shutter_speed), tenths(0x829D, m.aperture_f),
      m.iso ? std::optional<Entry>(short_value(
                  0x8827, static_cast<std::uint16_t>(std::min<std::uint32_t>(*m.iso, 65535))))
            : std::nullopt,
      date_time(0x9003, m.captured_at), date_time(0x9004, m.captured_at),
      tenths(0x920A, m.focal_length_mm), ascii(0xA434, m.lens_model));
  std::vector<Entry> main =
      present(ascii(0x010F, m.camera_make), ascii(0x0110, m.camera_model),
              std::optional<Entry>(short_value(0x0112, 1)), date_time(0x0132, m.captured_at),
              ascii(0x013B, m.artist), ascii(0x8298, m.copyright));
  // Orientation alone says nothing of the capture: no block.
  if (exif.empty() && main.size() == 1) return std::nullopt;
  if (!exif.empty()) {
    exif.push_back(Entry{0x9000, kUndefined, 4, {'0', '2', '3', '2'}});
    std::stable_sort(exif.begin(), exif.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    main.push_back(Entry{0x8769, kLong, 1, {0, 0, 0, 0}});
    std::stable_sort(main.begin(), main.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    // The EXIF directory follows IFD0 and its values.
    const std::uint32_t exif_offset = 8 + directory_size(main);
    for (Entry& e : main) {
      if (e.tag != 0x8769) continue;
      e.value.clear();
      put32(e.value, exif_offset);
    }
  }
  std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  write_directory(tiff, main);
  if (!exif.empty()) write_directory(tiff, exif);
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

}  // namespace zavren::exporter
