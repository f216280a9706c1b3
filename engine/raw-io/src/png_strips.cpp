// The PNG encoder of pictures held as 8-bit RGBA (alpha dropped), filtered and compressed in
// horizontal strips at the same time and joined into one zlib stream.
//
// Each row takes the filter whose output has the smallest sum of magnitudes (the usual adaptive
// choice); a filter reads only its own row and the row above, both in the picture, so rows are
// filtered independently. Each strip is deflated on its own with the last 32 KiB of the strip
// before as its preset dictionary (what one encoder would have had in its window) and ends on a
// byte boundary with a sync flush, the last one with the final block; the raw deflate streams
// then join into one, and the strips' Adler-32 sums combine into the stream's. The strip height
// depends only on the picture's width, so the bytes never depend on the number of threads.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "encoder_rows.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::raw_io {

using contracts::EngineError;
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Filtered bytes per strip: big enough that the strips' fixed costs stay small, small enough that
// a 2560-pixel preview makes more strips than there are cores.
constexpr std::size_t kStripBytes = 512 * 1024;
constexpr std::size_t kWindow = 32 * 1024;

// Row y as packed RGB.
void rgb_row(const contracts::ImageRgba8& image, std::uint32_t y, std::uint8_t* out) {
  const std::uint8_t* p = image.data().data() + std::size_t{y} * image.width() * 4;
  for (std::uint32_t x = 0; x < image.width(); ++x) {
    out[x * 3] = p[x * 4];
    out[x * 3 + 1] = p[x * 4 + 1];
    out[x * 3 + 2] = p[x * 4 + 2];
  }
}

// Filters one row (`cur`, with `prev` the row above or zeros) into `out`: the filter type, then
// the filtered bytes. The first filter with the smallest cost is taken.
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                std::uint8_t* out) {
  const detail::EncoderRows& rows = detail::encoder_rows();
  std::uint64_t best_cost = ~std::uint64_t{0};
  int best = 0;
  for (int type = 0; type < 5; ++type) {
    const std::uint64_t cost = rows.png_filter(type, cur, prev, n, nullptr);
    if (cost < best_cost) {
      best_cost = cost;
      best = type;
    }
  }
  out[0] = static_cast<std::uint8_t>(best);
  rows.png_filter(best, cur, prev, n, out + 1);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
               std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out.data() + start, out.size() - start);
  put32(out, static_cast<std::uint32_t>(crc));
}

// Deflates `data` (a strip of filtered rows) with `dictionary` as the window before it.
std::string deflate_strip(const std::uint8_t* data, std::size_t size,
                          const std::uint8_t* dictionary, std::size_t dictionary_size, int level,
                          bool last, std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return "PNG compressor could not start";
  }
  if (dictionary_size > 0 &&
      deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionary_size)) != Z_OK) {
    deflateEnd(&z);
    return "PNG compressor refused its dictionary";
  }
  out.resize(deflateBound(&z, size) + 16);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool ok =
      last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return ok ? std::string() : std::string("PNG compressor failed");
}

}  // namespace

Result<std::vector<std::uint8_t>, EngineError> encode_png_rgbx(const contracts::ImageRgba8& image,
                                                               int level) {
  const std::uint32_t width = image.width();
  const std::uint32_t height = image.height();
  if (width == 0 || height == 0) return Err(EngineError::ImageDecode("Invalid image dimensions"));
  if (width > 0x7FFFFFFFU / 3 - 1) return Err(EngineError::ImageDecode("Image too wide for PNG"));
  const std::size_t row_bytes = std::size_t{width} * 3;
  const std::size_t line = row_bytes + 1;
  const auto rows_per_strip =
      static_cast<std::uint32_t>(std::max<std::size_t>(1, kStripBytes / line));
  const std::uint32_t strips = (height + rows_per_strip - 1) / rows_per_strip;
  level = std::clamp(level, 1, 9);

  // 1. Every row filtered, strip by strip at the same time.
  std::vector<std::uint8_t> filtered(line * height);
  support::parallel_rows(
      strips,
      [&](std::uint32_t s0, std::uint32_t s1) {
        std::vector<std::uint8_t> cur(row_bytes), prev(row_bytes);
        for (std::uint32_t s = s0; s < s1; ++s) {
          const std::uint32_t y0 = s * rows_per_strip;
          const std::uint32_t y1 = std::min(height, y0 + rows_per_strip);
          if (y0 == 0) {
            std::fill(prev.begin(), prev.end(), std::uint8_t{0});
          } else {
            rgb_row(image, y0 - 1, prev.data());
          }
          for (std::uint32_t y = y0; y < y1; ++y) {
            rgb_row(image, y, cur.data());
            filter_row(cur.data(), prev.data(), row_bytes, &filtered[std::size_t{y} * line]);
            std::swap(cur, prev);
          }
        }
      },
      1);

  // 2. Each strip deflated with the window before it, with its Adler-32 and its deflated bytes'
  // CRC-32.
  std::vector<std::vector<std::uint8_t>> parts(strips);
  std::vector<std::string> errors(strips);
  std::vector<uLong> sums(strips), crcs(strips);
  support::parallel_rows(
      strips,
      [&](std::uint32_t s0, std::uint32_t s1) {
        for (std::uint32_t s = s0; s < s1; ++s) {
          const std::size_t from = std::size_t{s} * rows_per_strip * line;
          const std::size_t to =
              std::min(filtered.size(), from + std::size_t{rows_per_strip} * line);
          const std::size_t window = std::min(from, kWindow);
          errors[s] =
              deflate_strip(filtered.data() + from, to - from, filtered.data() + from - window,
                            window, level, s + 1 == strips, parts[s]);
          sums[s] = adler32_z(adler32(0L, Z_NULL, 0), filtered.data() + from, to - from);
          crcs[s] = crc32_z(crc32(0L, Z_NULL, 0), parts[s].data(), parts[s].size());
        }
      },
      1);
  for (const std::string& e : errors) {
    if (!e.empty()) return Err(EngineError::ImageDecode(e));
  }

  // 3. The file: signature, header, one data chunk with the joined stream, end. The strips'
  // bytes are copied once, into the file; their sums combine into the stream's and the chunk's.
  std::size_t stream_size = 2 + 4;
  uLong adler = adler32(0L, Z_NULL, 0);
  for (std::uint32_t s = 0; s < strips; ++s) {
    stream_size += parts[s].size();
    const std::size_t from = std::size_t{s} * rows_per_strip * line;
    const std::size_t to = std::min(filtered.size(), from + std::size_t{rows_per_strip} * line);
    adler = adler32_combine(adler, sums[s], static_cast<z_off_t>(to - from));
  }
  if (stream_size > 0x7FFFFFFFU) return Err(EngineError::ImageDecode("PNG data too large"));

  std::vector<std::uint8_t> out;
  out.reserve(stream_size + 64);
  out.insert(out.end(), kSignature, kSignature + 8);
  std::array<std::uint8_t, 13> header{};
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per sample
  header[9] = 2;  // RGB
  put_chunk(out, "IHDR", header.data(), header.size());

  put32(out, static_cast<std::uint32_t>(stream_size));
  const std::size_t chunk = out.size();
  out.insert(out.end(), {'I', 'D', 'A', 'T'});
  // Deflate with a 32 KiB window, then the level class (fastest, fast, default, strongest) with
  // the check bits that make the two bytes a multiple of 31.
  constexpr std::uint8_t kLevelClass[] = {0x01, 0x5E, 0x9C, 0xDA};
  out.push_back(0x78);
  out.push_back(kLevelClass[level == 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3]);
  uLong crc = crc32_z(crc32(0L, Z_NULL, 0), out.data() + chunk, out.size() - chunk);
  for (std::uint32_t s = 0; s < strips; ++s) {
    out.insert(out.end(), parts[s].begin(), parts[s].end());
    crc = crc32_combine(crc, crcs[s], static_cast<z_off_t>(parts[s].size()));
  }
  const std::size_t tail = out.size();
  put32(out, static_cast<std::uint32_t>(adler));
  crc = crc32_z(crc, out.data() + tail, 4);
  put32(out, static_cast<std::uint32_t>(crc));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace zavren::raw_io
