// Test-side writer of small little-endian TIFF structures: EXIF blocks, JPEG APP1 wrappers and
// minimal DNG files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zavren::raw_io::testing {

struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::vector<std::uint8_t> data;  // value bytes (little-endian)
};

inline TiffEntry ascii(std::uint16_t tag, const std::string& s, bool terminate = true) {
  std::vector<std::uint8_t> d(s.begin(), s.end());
  if (terminate) d.push_back(0);
  return {tag, 2, static_cast<std::uint32_t>(d.size()), d};
}
inline TiffEntry shorts(std::uint16_t tag, std::vector<std::uint16_t> v) {
  std::vector<std::uint8_t> d;
  for (auto x : v) {
    d.push_back(static_cast<std::uint8_t>(x));
    d.push_back(static_cast<std::uint8_t>(x >> 8));
  }
  return {tag, 3, static_cast<std::uint32_t>(v.size()), d};
}
inline TiffEntry longs(std::uint16_t tag, std::vector<std::uint32_t> v, std::uint16_t type = 4) {
  std::vector<std::uint8_t> d;
  for (auto x : v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  }
  return {tag, type, static_cast<std::uint32_t>(v.size()), d};
}
inline TiffEntry rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den,
                          std::uint16_t type = 5) {
  TiffEntry e = longs(tag, {num, den}, type);
  e.count = 1;
  return e;
}
inline TiffEntry bytes_entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                             std::vector<std::uint8_t> data) {
  return {tag, type, count, std::move(data)};
}

inline void put16(std::vector<std::uint8_t>& o, std::size_t at, std::uint16_t v) {
  o[at] = static_cast<std::uint8_t>(v);
  o[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::vector<std::uint8_t>& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appends one IFD at the end of `out` (word-aligned) and returns its offset. Values longer than
// four bytes go after the directory. `next` is the next-IFD offset.
inline std::uint32_t append_ifd(std::vector<std::uint8_t>& out, std::vector<TiffEntry> entries,
                                std::uint32_t next = 0) {
  if (out.size() & 1) out.push_back(0);
  const auto at = static_cast<std::uint32_t>(out.size());
  std::size_t data_at = at + 2 + 12 * entries.size() + 4;
  out.resize(data_at);
  put16(out, at, static_cast<std::uint16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TiffEntry& e = entries[i];
    const std::size_t p = at + 2 + 12 * i;
    put16(out, p, e.tag);
    put16(out, p + 2, e.type);
    put32(out, p + 4, e.count);
    if (e.data.size() <= 4) {
      for (std::size_t k = 0; k < e.data.size(); ++k) out[p + 8 + k] = e.data[k];
    } else {
      if (out.size() & 1) out.push_back(0);
      put32(out, p + 8, static_cast<std::uint32_t>(out.size()));
      out.insert(out.end(), e.data.begin(), e.data.end());
    }
  }
  put32(out, at + 2 + 12 * entries.size(), next);
  (void)data_at;
  return at;
}

// "II*\0" header (or another magic) with IFD0 at offset 8 and an optional EXIF sub-directory.
inline std::vector<std::uint8_t> tiff_block(std::vector<TiffEntry> ifd0,
                                            std::vector<TiffEntry> exif = {},
                                            std::uint16_t magic = 42) {
  std::vector<std::uint8_t> out(8);
  out[0] = out[1] = 'I';
  put16(out, 2, magic);
  put32(out, 4, 8);
  if (!exif.empty()) {
    // IFD0 first, with a placeholder pointer patched once the EXIF directory is placed.
    ifd0.push_back(longs(0x8769, {0}));
    std::sort(ifd0.begin(), ifd0.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    append_ifd(out, ifd0);
    std::size_t pointer_entry = 0;
    for (std::size_t i = 0; i < ifd0.size(); ++i) {
      if (ifd0[i].tag == 0x8769) pointer_entry = 8 + 2 + 12 * i;
    }
    const std::uint32_t exif_at = append_ifd(out, exif);
    put32(out, pointer_entry + 8, exif_at);
  } else {
    append_ifd(out, ifd0);
  }
  return out;
}

// A JPEG stream holding only SOI, an APP1 EXIF segment and EOI (enough for the metadata reader).
inline std::vector<std::uint8_t> jpeg_with_exif(const std::vector<std::uint8_t>& tiff) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1};
  const std::size_t len = tiff.size() + 8;
  out.push_back(static_cast<std::uint8_t>(len >> 8));
  out.push_back(static_cast<std::uint8_t>(len));
  const char tag[6] = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), tag, tag + 6);
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

}  // namespace zavren::raw_io::testing
