// Little-endian TIFF files of one directory for the tests: DNG camera profiles and small DNG
// photos, written entry by entry. Values of up to four bytes sit in the entry, larger ones after
// the directory; one payload (a photo's sensor data) may follow them, its offset in a strip tag.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace zavren::optics_db::testing {

class TiffWriter {
 public:
  // 42 for a TIFF (and a DNG photo), 0x4352 for a DNG camera profile.
  explicit TiffWriter(std::uint16_t magic) : magic_(magic) {}

  void bytes(std::uint16_t tag, std::initializer_list<std::uint8_t> values) {
    add(tag, 1, static_cast<std::uint32_t>(values.size()), {values.begin(), values.end()});
  }
  void ascii(std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    add(tag, 2, static_cast<std::uint32_t>(data.size()), std::move(data));
  }
  void shorts(std::uint16_t tag, std::initializer_list<std::uint16_t> values) {
    std::vector<std::uint8_t> data;
    for (std::uint16_t v : values) put(data, v, 2);
    add(tag, 3, static_cast<std::uint32_t>(values.size()), std::move(data));
  }
  void longs(std::uint16_t tag, std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> data;
    for (std::uint32_t v : values) put(data, v, 4);
    add(tag, 4, static_cast<std::uint32_t>(values.size()), std::move(data));
  }
  // RATIONAL (unsigned) or SRATIONAL values, each over a denominator of one million.
  void rationals(std::uint16_t tag, std::span<const double> values, bool is_signed) {
    std::vector<std::uint8_t> data;
    for (double v : values) {
      const auto n = static_cast<std::int32_t>(std::lround(v * 1e6));
      put(data, static_cast<std::uint32_t>(n), 4);
      put(data, 1000000u, 4);
    }
    add(tag, is_signed ? 10 : 5, static_cast<std::uint32_t>(values.size()), std::move(data));
  }
  void floats(std::uint16_t tag, std::span<const float> values) {
    std::vector<std::uint8_t> data;
    for (float f : values) {
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      put(data, bits, 4);
    }
    add(tag, 11, static_cast<std::uint32_t>(values.size()), std::move(data));
  }
  // The payload written after everything else, its offset the LONG value of `tag` and its size
  // that of `size_tag`.
  void payload(std::uint16_t tag, std::uint16_t size_tag, std::vector<std::uint8_t> data) {
    payload_tag_ = tag;
    longs(size_tag, {static_cast<std::uint32_t>(data.size())});
    longs(tag, {0});
    payload_ = std::move(data);
  }

  std::vector<std::uint8_t> file() const {
    std::vector<Entry> entries = entries_;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::vector<std::uint8_t> out = {'I', 'I'};
    put(out, magic_, 2);
    put(out, 8u, 4);
    put(out, static_cast<std::uint32_t>(entries.size()), 2);
    std::uint32_t extra_at = 8 + 2 + static_cast<std::uint32_t>(entries.size()) * 12 + 4;
    std::vector<std::uint8_t> extra;
    std::uint32_t payload_at = extra_at;
    for (const Entry& e : entries) {
      if (e.data.size() > 4) payload_at += static_cast<std::uint32_t>(e.data.size() + 1) & ~1u;
    }
    for (const Entry& e : entries) {
      put(out, e.tag, 2);
      put(out, e.type, 2);
      put(out, e.count, 4);
      if (e.tag == payload_tag_) {
        put(out, payload_at, 4);
      } else if (e.data.size() <= 4) {
        std::vector<std::uint8_t> value = e.data;
        value.resize(4, 0);
        out.insert(out.end(), value.begin(), value.end());
      } else {
        put(out, extra_at + static_cast<std::uint32_t>(extra.size()), 4);
        extra.insert(extra.end(), e.data.begin(), e.data.end());
        if (extra.size() % 2 != 0) extra.push_back(0);
      }
    }
    put(out, 0u, 4);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), payload_.begin(), payload_.end());
    return out;
  }

  void write(const std::filesystem::path& path) const {
    const std::vector<std::uint8_t> bytes = file();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

 private:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> data;
  };

  static void put(std::vector<std::uint8_t>& v, std::uint32_t x, int size) {
    for (int i = 0; i < size; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  }
  void add(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
           std::vector<std::uint8_t> data) {
    entries_.push_back({tag, type, count, std::move(data)});
  }

  std::uint16_t magic_;
  std::vector<Entry> entries_;
  std::uint16_t payload_tag_ = 0;
  std::vector<std::uint8_t> payload_;
};

}  // namespace zavren::optics_db::testing
