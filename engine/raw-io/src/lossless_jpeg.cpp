#include "lossless_jpeg.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace zavren::raw_io::detail {
namespace {

constexpr int kLookupBits = 11;
constexpr std::uint32_t kMostComponents = 4;

// One entry of a table's lookup, by the next `kLookupBits` bits of the stream:
//   used > 0: the code and its extra bits take `used` bits and give the difference `value`;
//   used == 0, code_length > 0: the code takes `code_length` bits and names the category
//   `value`, whose extra bits follow;
//   both 0: a longer code (or none).
struct LookupEntry {
  std::int16_t value = 0;
  std::uint8_t used = 0;
  std::uint8_t code_length = 0;
};

struct HuffmanTable {
  bool defined = false;
  std::array<LookupEntry, 1u << kLookupBits> lookup{};
  // Codes longer than the lookup: by length, the largest code (-1: none) and where its values
  // start, as the canonical code is built.
  std::array<std::int32_t, 17> max_code{};
  std::array<std::int32_t, 17> first_code{};
  std::array<std::int32_t, 17> first_index{};
  std::array<std::uint8_t, 256> values{};
};

// The difference a category and its extra bits stand for.
std::int32_t extend(std::uint32_t bits, std::uint32_t category) {
  return bits < (1u << (category - 1)) ? static_cast<std::int32_t>(bits) - (1 << category) + 1
                                       : static_cast<std::int32_t>(bits);
}

// A table from its sixteen counts and its values; false when it is not a canonical code or a
// value is no category (0..16).
bool build_table(const std::uint8_t* counts, const std::uint8_t* values, std::size_t n,
                 HuffmanTable& table) {
  table = HuffmanTable{};
  std::copy(values, values + n, table.values.begin());
  for (std::size_t i = 0; i < n; ++i) {
    if (values[i] > 16) return false;
  }
  std::int32_t code = 0;
  std::size_t k = 0;
  for (int length = 1; length <= 16; ++length) {
    const std::uint32_t count = counts[length - 1];
    table.first_code[length] = code;
    table.first_index[length] = static_cast<std::int32_t>(k);
    table.max_code[length] = count == 0 ? -1 : code + static_cast<std::int32_t>(count) - 1;
    for (std::uint32_t i = 0; i < count; ++i, ++code, ++k) {
      if (code >= (1 << length)) return false;
      if (length > kLookupBits) continue;
      const std::uint32_t category = values[k];
      const int spare = kLookupBits - length;
      const std::uint32_t first = static_cast<std::uint32_t>(code) << spare;
      for (std::uint32_t rest = 0; rest < (1u << spare); ++rest) {
        LookupEntry& e = table.lookup[first | rest];
        e.code_length = static_cast<std::uint8_t>(length);
        if (category == 0) {
          e.used = static_cast<std::uint8_t>(length);
          e.value = 0;
        } else if (category == 16) {
          e.used = static_cast<std::uint8_t>(length);
          e.value = -32768;
        } else if (length + static_cast<int>(category) <= kLookupBits) {
          const std::uint32_t bits =
              (rest >> (spare - static_cast<int>(category))) & ((1u << category) - 1);
          e.used = static_cast<std::uint8_t>(length + static_cast<int>(category));
          e.value = static_cast<std::int16_t>(extend(bits, category));
        } else {
          e.value = static_cast<std::int16_t>(category);
        }
      }
    }
    code <<= 1;
  }
  table.defined = true;
  return true;
}

// The entropy-coded data, most significant bit first, with the stuffed zero after each 0xFF
// taken out. At a marker or the end of the data the reader goes on with zeros and counts them:
// a scan that needed them was cut short.
class BitReader {
 public:
  BitReader(const std::uint8_t* p, const std::uint8_t* end) : p_(p), end_(end) {}

  // At least 32 bits stand ready.
  void fill() {
    if (bits_ >= 32) return;
    if (!stopped_ && end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, 8);
      // No 0xFF among the eight bytes: take as many whole bytes as fit at once.
      const std::uint64_t inverted = ~word;
      if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
        const int bytes = (63 - bits_) >> 3;
        const std::uint64_t v = __builtin_bswap64(word) & ~(~0ull >> (bytes * 8));
        acc_ |= v >> bits_;
        bits_ += bytes * 8;
        p_ += bytes;
        return;
      }
    }
    while (bits_ <= 56) {
      std::uint64_t byte = 0;
      if (!stopped_ && p_ < end_) {
        byte = *p_;
        if (byte != 0xFF) {
          ++p_;
        } else if (end_ - p_ >= 2 && p_[1] == 0x00) {
          p_ += 2;
        } else {
          stopped_ = true;
          byte = 0;
        }
      } else {
        stopped_ = true;
      }
      if (stopped_) padding_ += 8;
      acc_ |= byte << (56 - bits_);
      bits_ += 8;
    }
  }
  std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(acc_ >> (64 - n)); }
  void skip(int n) {
    acc_ <<= n;
    bits_ -= n;
  }
  // Whether the scan took bits that were not in the stream.
  bool overran() const { return padding_ > static_cast<std::uint64_t>(bits_); }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t acc_ = 0;
  int bits_ = 0;
  bool stopped_ = false;
  std::uint64_t padding_ = 0;
};

// The next difference; false for a code the table lacks.
inline bool next_difference(BitReader& in, const HuffmanTable& table, std::int32_t& diff) {
  in.fill();
  const LookupEntry e = table.lookup[in.peek(kLookupBits)];
  std::uint32_t category;
  if (e.used != 0) {
    in.skip(e.used);
    diff = e.value;
    return true;
  }
  if (e.code_length != 0) {
    in.skip(e.code_length);
    category = static_cast<std::uint32_t>(e.value);
  } else {
    int length = kLookupBits + 1;
    for (; length <= 16; ++length) {
      const auto code = static_cast<std::int32_t>(in.peek(length));
      if (code <= table.max_code[length]) {
        category = table.values[static_cast<std::size_t>(table.first_index[length] + code -
                                                         table.first_code[length])];
        break;
      }
    }
    if (length > 16) return false;
    in.skip(length);
    if (category == 0) {
      diff = 0;
      return true;
    }
    if (category == 16) {
      diff = -32768;
      return true;
    }
  }
  in.fill();
  diff = extend(in.peek(static_cast<int>(category)), category);
  in.skip(static_cast<int>(category));
  return true;
}

struct Scan {
  std::uint32_t precision = 0;
  std::uint32_t width = 0;  // columns of the scan
  std::uint32_t height = 0;
  std::uint32_t components = 0;
  std::array<std::uint8_t, kMostComponents> ids{};
  std::array<std::uint8_t, kMostComponents> table_of{};
  std::size_t data = 0;  // where the entropy-coded data starts
};

std::uint32_t be16(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 8) | p[1];
}

// The headers up to the scan, or false where they leave the plain case.
bool read_headers(std::span<const std::uint8_t> s, Scan& scan,
                  std::array<HuffmanTable, 4>& tables) {
  if (s.size() < 4 || s[0] != 0xFF || s[1] != 0xD8) return false;
  std::size_t at = 2;
  bool frame = false;
  while (true) {
    // The general decoder reads each segment as marker and length, with no fill bytes
    // between: a fill byte it would take for a segment of its own.
    if (at + 4 > s.size() || s[at] != 0xFF || s[at + 1] == 0xFF) return false;
    const std::uint8_t marker = s[at + 1];
    const std::uint32_t length = be16(s.data() + at + 2);
    if (length < 2 || at + 2 + length > s.size()) return false;
    const std::uint8_t* seg = s.data() + at + 4;
    const std::size_t n = length - 2;
    if (marker == 0xC4) {
      for (std::size_t i = 0; i < n;) {
        if (i + 17 > n) return false;
        const std::uint8_t klass = seg[i] >> 4;
        const std::uint8_t id = seg[i] & 15;
        if (klass != 0 || id > 3) return false;
        std::size_t count = 0;
        for (int k = 0; k < 16; ++k) count += seg[i + 1 + k];
        if (count > 256 || i + 17 + count > n) return false;
        if (!build_table(seg + i + 1, seg + i + 17, count, tables[id])) return false;
        i += 17 + count;
      }
    } else if (marker == 0xC3) {
      if (frame || n < 6) return false;
      scan.precision = seg[0];
      scan.height = be16(seg + 1);
      scan.width = be16(seg + 3);
      scan.components = seg[5];
      if (scan.precision < 2 || scan.precision > 16 || scan.components < 1 ||
          scan.components > kMostComponents || n != 6 + 3 * std::size_t{scan.components}) {
        return false;
      }
      for (std::uint32_t c = 0; c < scan.components; ++c) {
        scan.ids[c] = seg[6 + 3 * c];
        if (seg[7 + 3 * c] != 0x11) return false;  // every component once per column
      }
      frame = true;
    } else if (marker == 0xDD) {
      // Restart intervals are left to the general decoder, even one of 0, which it reads as no
      // fresh start of its prediction at the top of the scan.
      return false;
    } else if (marker == 0xDA) {
      if (!frame || n < 1) return false;
      const std::uint32_t count = seg[0];
      if (count != scan.components || n != 4 + 2 * std::size_t{count}) return false;
      for (std::uint32_t c = 0; c < count; ++c) {
        if (seg[1 + 2 * c] != scan.ids[c]) return false;
        const std::uint8_t table = seg[2 + 2 * c] >> 4;
        if (table > 3 || !tables[table].defined) return false;
        // The general decoder gives the c-th component the c-th table (or the last one defined
        // before it), whatever the scan names: a scan that names another is left to it.
        std::uint32_t taken = c;
        while (taken > 0 && !tables[taken].defined) --taken;
        if (table != taken) return false;
        scan.table_of[c] = table;
      }
      const std::uint8_t predictor = seg[1 + 2 * count];
      const std::uint8_t point_transform = seg[3 + 2 * count] & 15;
      if (predictor != 1 || point_transform != 0) return false;
      scan.data = at + 2 + length;
      return true;
    } else if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC) ||
               marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7)) {
      return false;  // another kind of frame, or no scan
    }
    at += 2 + length;
  }
}

}  // namespace

LosslessJpegOutcome decode_sliced_lossless_jpeg(std::span<const std::uint8_t> stream,
                                                const SlicedSensor& sensor) {
  constexpr auto kLeft = LosslessJpegOutcome::LeftToGeneralDecoder;
  Scan scan;
  std::array<HuffmanTable, 4> tables;
  if (!read_headers(stream, scan, tables)) return kLeft;
  const std::uint32_t full_slices = sensor.slices[0];
  const std::uint32_t slice_width = sensor.slices[1];
  const std::uint32_t last_width = sensor.slices[2];
  if (sensor.raw == nullptr || sensor.raw_height == 0 || full_slices == 0 || slice_width == 0 ||
      last_width == 0 || sensor.stride < sensor.raw_width ||
      std::uint64_t{full_slices} * slice_width + last_width != sensor.raw_width) {
    return kLeft;
  }
  const std::uint32_t samples_per_row = scan.width * scan.components;
  if (samples_per_row == 0 || std::uint64_t{samples_per_row} * scan.height !=
                                  std::uint64_t{sensor.raw_width} * sensor.raw_height) {
    return kLeft;
  }

  bool identity = true;
  if (sensor.curve) {
    for (std::uint32_t v = 0; v < (1u << scan.precision) && identity; ++v) {
      identity = sensor.curve[v] == v;
    }
  }

  BitReader in(stream.data() + scan.data, stream.data() + stream.size());
  std::vector<std::uint16_t> row(samples_per_row);
  const HuffmanTable* table[kMostComponents];
  for (std::uint32_t c = 0; c < scan.components; ++c) table[c] = &tables[scan.table_of[c]];
  const std::uint32_t components = scan.components;
  const std::int32_t limit = 1 << scan.precision;
  std::array<std::int32_t, kMostComponents> first{};
  first.fill(1 << (scan.precision - 1));

  // Where the next sample goes: the slice, the sensor row and the column within the slice.
  std::uint32_t slice = 0;
  std::uint32_t y = 0;
  std::uint32_t x = 0;
  for (std::uint32_t j = 0; j < scan.height; ++j) {
    // The row's first column is predicted from the one above it (the first row from the middle
    // of the range); every later one from the sample to its left.
    std::array<std::int32_t, kMostComponents> left{};
    for (std::uint32_t c = 0; c < components; ++c) {
      std::int32_t diff;
      if (!next_difference(in, *table[c], diff)) return kLeft;
      const std::int32_t v = (first[c] + diff) & 0xFFFF;
      if (v >= limit) return kLeft;
      first[c] = left[c] = v;
      row[c] = static_cast<std::uint16_t>(v);
    }
    for (std::uint32_t i = components; i < samples_per_row; i += components) {
      for (std::uint32_t c = 0; c < components; ++c) {
        std::int32_t diff;
        if (!next_difference(in, *table[c], diff)) return kLeft;
        const std::int32_t v = (left[c] + diff) & 0xFFFF;
        if (v >= limit) return kLeft;
        left[c] = v;
        row[i + c] = static_cast<std::uint16_t>(v);
      }
    }
    if (in.overran()) return kLeft;
    // The row's samples into the slices, a run at a time.
    for (std::uint32_t i = 0; i < samples_per_row;) {
      const std::uint32_t width = slice < full_slices ? slice_width : last_width;
      const std::uint32_t run = std::min(width - x, samples_per_row - i);
      std::uint16_t* out =
          sensor.raw + std::size_t{y} * sensor.stride + std::size_t{slice} * slice_width + x;
      if (identity) {
        std::memcpy(out, row.data() + i, std::size_t{run} * sizeof(std::uint16_t));
      } else {
        for (std::uint32_t k = 0; k < run; ++k) out[k] = sensor.curve[row[i + k]];
      }
      i += run;
      x += run;
      if (x == width) {
        x = 0;
        if (++y == sensor.raw_height) {
          y = 0;
          ++slice;
        }
      }
    }
  }
  return LosslessJpegOutcome::Decoded;
}

}  // namespace zavren::raw_io::detail
