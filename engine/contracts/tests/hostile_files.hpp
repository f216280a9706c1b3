// Small hostile files the tests make themselves: each claims far more than its bytes can hold.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zavren::testing {

// A progressive JPEG of one component whose frame header claims w × h pixels, with one DC scan
// of `scan` zero bytes: some 500 bytes that libjpeg would fill with grey at any size.
inline std::vector<std::uint8_t> progressive_jpeg_claim(std::uint16_t w, std::uint16_t h,
                                                        std::size_t scan = 407) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  for (int i = 0; i < 64; ++i) out.push_back(1);
  out.insert(out.end(), {0xFF, 0xC2, 0x00, 0x0B, 0x08, static_cast<std::uint8_t>(h >> 8),
                         static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(w >> 8),
                         static_cast<std::uint8_t>(w), 0x01, 0x01, 0x11, 0x00});
  // DC table 0 with one code (length 1, value 0).
  out.insert(out.end(),
             {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The first DC scan: spectral selection 0..0, no successive approximation.
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
  out.insert(out.end(), scan, 0x00);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The header of a lossless WebP (a "VP8L" chunk) claiming w × h pixels, a few bytes of stream.
inline std::vector<std::uint8_t> lossless_webp_claim(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F', 30,  0,  0, 0, 'W', 'E', 'B',
                                 'P', 'V', 'P', '8', 'L', 18, 0, 0, 0,   0x2F};
  const std::uint32_t bits = ((w - 1) & 0x3FFF) | (((h - 1) & 0x3FFF) << 14);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  b.resize(38, 0);
  return b;
}

// An 8-bit RGB PSD of w × h pixels in PackBits whose runs (each one byte repeated 128 times) fill
// only the first of its three planes: w / 128 × h × 2 bytes where three times that are needed.
inline std::vector<std::uint8_t> psd_first_plane_only(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  const auto p16 = [&](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  };
  const auto p32 = [&](std::uint32_t v) {
    p16(v >> 16);
    p16(v & 0xFFFF);
  };
  p16(3);
  p32(h);
  p32(w);
  p16(8);
  p16(3);
  p32(0);
  p32(0);
  p32(0);
  p16(1);
  const std::uint32_t runs = (w + 127) / 128;
  for (std::uint64_t i = 0; i < std::uint64_t{3} * h; ++i) p16(runs * 2);
  for (std::uint64_t i = 0; i < std::uint64_t{h} * runs; ++i) {
    b.push_back(0x81);
    b.push_back(0x80);
  }
  return b;
}

// One gzip member of `head`, `count` copies of `fill` and `tail`, made without holding them.
inline std::vector<std::uint8_t> gzip_filled(const std::string& head, char fill,
                                             std::uint64_t count, const std::string& tail) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  const std::string chunk(std::size_t{1} << 22, fill);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buf(std::size_t{1} << 20);
  auto feed = [&](const char* data, std::size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&z, flush);
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  feed(head.data(), head.size(), Z_NO_FLUSH);
  for (std::uint64_t left = count; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    left -= n;
    feed(chunk.data(), n, Z_NO_FLUSH);
  }
  feed(tail.data(), tail.size(), Z_FINISH);
  deflateEnd(&z);
  return out;
}

// One gzip member put together from pieces, each deflated once however often it repeats, so a
// file inflating to many gigabytes is made in moments: every piece is `head`, `count` copies of
// `fill` and `tail`, deflated on its own and flushed to a byte boundary.
class GzipPieces {
 public:
  GzipPieces() : out_{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 4, 255} {}

  GzipPieces& add(const std::string& head, char fill, std::uint64_t count, const std::string& tail,
                  std::uint64_t times = 1) {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const std::string chunk(std::size_t{1} << 22, fill);
    std::vector<std::uint8_t> piece;
    std::vector<std::uint8_t> buf(std::size_t{1} << 20);
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    auto feed = [&](const char* data, std::size_t n, int flush) {
      crc = static_cast<std::uint32_t>(
          crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n)));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      z.avail_in = static_cast<uInt>(n);
      do {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        deflate(&z, flush);
        piece.insert(piece.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
      } while (z.avail_out == 0);
    };
    feed(head.data(), head.size(), Z_NO_FLUSH);
    for (std::uint64_t left = count; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      left -= n;
      feed(chunk.data(), n, Z_NO_FLUSH);
    }
    feed(tail.data(), tail.size(), Z_FULL_FLUSH);
    deflateEnd(&z);
    const std::uint64_t size = head.size() + count + tail.size();
    for (std::uint64_t i = 0; i < times; ++i) {
      out_.insert(out_.end(), piece.begin(), piece.end());
      crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, crc, static_cast<z_off_t>(size)));
      length_ += size;
    }
    return *this;
  }

  // The member: a last empty block and the trailer.
  std::vector<std::uint8_t> finish() const {
    std::vector<std::uint8_t> out = out_;
    out.insert(out.end(), {0x03, 0x00});
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc_ >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length_ >> (8 * i)));
    return out;
  }

 private:
  std::vector<std::uint8_t> out_;
  std::uint32_t crc_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace zavren::testing
