// The one decode budget: small files that claim large pictures are refused before the decoder
// allocates for them (each run in a child that may take 500 MB at most), pictures their data can
// hold still open, and the decodes of a folder share one budget.
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "capped_child.hpp"
#include "hostile_files.hpp"
#include "temp_files.hpp"
#include "tiff_builder.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/raw_io/session_import.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::raw_io {
namespace {

using namespace raw_io::testing;
using Bytes = std::vector<std::uint8_t>;

// A real JPEG of a flat w × h picture, encoded by libjpeg with the coding asked for.
Bytes libjpeg_file(std::uint32_t w, std::uint32_t h, bool progressive, bool arithmetic) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  c.arith_code = arithmetic ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  Bytes row(std::size_t{w} * 3, 140);
  while (c.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(out, out + size);
  std::free(out);
  jpeg_destroy_compress(&c);
  return bytes;
}

// The same stream with the frame header claiming another size.
Bytes jpeg_claiming(Bytes jpeg, std::uint16_t w, std::uint16_t h) {
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    const std::uint8_t m = jpeg[i + 1];
    const std::size_t len = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(h);
      jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(w);
      break;
    }
    i += 2 + len;
  }
  return jpeg;
}

// A lossless WebP of a flat 16 × 16 picture whose header claims w × h: one colour needs no bits
// per pixel, so the stream is valid at any size.
Bytes webp_claiming(std::uint32_t w, std::uint32_t h, bool lossless) {
  Bytes rgba(16 * 16 * 4, 90);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;  // opaque: a plain VP8 stream
  std::uint8_t* out = nullptr;
  const std::size_t n = lossless ? WebPEncodeLosslessRGBA(rgba.data(), 16, 16, 64, &out)
                                 : WebPEncodeRGBA(rgba.data(), 16, 16, 64, 75, &out);
  Bytes bytes(out, out + n);
  WebPFree(out);
  if (lossless) {
    // "VP8L" chunk at 12, its signature byte at 20, then 14 bits of width - 1 and of height - 1.
    std::uint32_t bits = 0;
    std::memcpy(&bits, bytes.data() + 21, 4);
    bits = (bits & ~0x0FFFFFFFu) | ((w - 1) & 0x3FFF) | (((h - 1) & 0x3FFF) << 14);
    std::memcpy(bytes.data() + 21, &bits, 4);
  } else {
    // "VP8 " chunk: after the 3-byte frame tag and the start code, 14-bit width and height.
    const std::size_t at = 20 + 6;
    bytes[at] = static_cast<std::uint8_t>(w);
    bytes[at + 1] = static_cast<std::uint8_t>((w >> 8) & 0x3F);
    bytes[at + 2] = static_cast<std::uint8_t>(h);
    bytes[at + 3] = static_cast<std::uint8_t>((h >> 8) & 0x3F);
  }
  return bytes;
}

// A TIFF of JPEG-compressed strips (an unbounded compression) with 100 bytes of data.
Bytes tiff_claiming(std::uint32_t w, std::uint32_t h, std::uint16_t compression) {
  Bytes out = tiff_block({longs(256, {w}), longs(257, {h}), shorts(258, {8, 8, 8}),
                          shorts(259, {compression}), shorts(262, {2}), longs(273, {8}),
                          shorts(277, {3}), longs(278, {h}), longs(279, {100})});
  out.resize(out.size() + 100, 0);
  return out;
}

// A 16 × 16 uncompressed 16-bit RGB TIFF stored in one tile of `side` × `side` pixels, of which
// the file holds all, or only the picture's 1,536 bytes.
Bytes tiff_in_one_tile(std::uint32_t side, bool whole_tile) {
  const std::uint32_t data = whole_tile ? side * side * 6 : 16 * 16 * 6;
  const auto build = [&](std::uint32_t at) {
    return tiff_block({longs(256, {16}), longs(257, {16}), shorts(258, {16, 16, 16}),
                       shorts(259, {1}), shorts(262, {2}), shorts(277, {3}), longs(322, {side}),
                       longs(323, {side}), longs(324, {at}), longs(325, {data})});
  };
  Bytes out = build(0);
  out = build(static_cast<std::uint32_t>(out.size()));
  out.resize(out.size() + data, 0);
  return out;
}

// An uncompressed 24-bit BMP header claiming w × h, with 64 bytes of pixels.
Bytes bmp_claiming(std::uint32_t w, std::uint32_t h) {
  Bytes b(54 + 64, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<std::uint32_t>(b.size()));
  put32(b, 10, 54);
  put32(b, 14, 40);
  put32(b, 18, w);
  put32(b, 22, h);
  put16(b, 26, 1);
  put16(b, 28, 24);
  return b;
}

// A GIF whose screen and only image claim w × h, with a few bytes of LZW data.
Bytes gif_claiming(std::uint16_t w, std::uint16_t h) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  const auto le16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  le16(w);
  le16(h);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // a two-colour global table
  b.push_back(0x2C);
  le16(0);
  le16(0);
  le16(w);
  le16(h);
  b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  return b;
}

// The zlib stream of `rows` rows of `row_bytes` zero bytes, each row led by a filter byte when
// `png` (the rows of a one-bit picture of one colour).
Bytes zlib_zero_rows(std::uint32_t rows, std::uint32_t row_bytes, bool png) {
  Bytes raw(std::size_t{rows} * (row_bytes + (png ? 1 : 0)), 0);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(size);
  return out;
}

// A one-bit grey PNG of w × h pixels of one colour: deflate packs it a thousand to one, and it
// decodes to four bytes a pixel.
Bytes one_bit_png(std::uint32_t w, std::uint32_t h) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&](const char* type, const Bytes& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, out.data() + start, static_cast<uInt>(out.size() - start)));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
  };
  Bytes ihdr;
  for (std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
  }
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", zlib_zero_rows(h, (w + 7) / 8, true));
  chunk("IEND", {});
  return out;
}

// A one-bit Deflate TIFF of w × h pixels of one colour in a single strip.
Bytes one_bit_tiff(std::uint32_t w, std::uint32_t h) {
  const Bytes strip = zlib_zero_rows(h, (w + 7) / 8, false);
  const auto n = static_cast<std::uint32_t>(strip.size());
  const auto build = [&](std::uint32_t at) {
    return tiff_block({longs(256, {w}), longs(257, {h}), shorts(258, {1}), shorts(259, {8}),
                       shorts(262, {1}), longs(273, {at}), shorts(277, {1}), longs(278, {h}),
                       longs(279, {n})});
  };
  Bytes out = build(0);
  out = build(static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

// A progressive claim whose first scan is followed by `pad` bytes of application segments: data
// a file may hold between its scans, which describes no pixel.
Bytes padded_between_scans(std::size_t pad) {
  Bytes b = zavren::testing::progressive_jpeg_claim(16000, 16000, 10);
  b.resize(b.size() - 2);  // before the end-of-image marker
  for (std::size_t left = pad; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 65000);
    b.insert(b.end(), {0xFF, 0xEF, static_cast<std::uint8_t>((n + 2) >> 8),
                       static_cast<std::uint8_t>(n + 2)});
    b.insert(b.end(), n, 0x55);
    left -= n;
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

std::string decode_text(const Bytes& bytes, const DecodeLimits& limits = {}) {
  auto d = decode_image_bytes(bytes, limits);
  return d ? "decoded " + std::to_string(d->image.width()) + "x" + std::to_string(d->image.height())
           : d.error().text();
}

TEST(DecodeBudget, SmallFilesClaimingLargePicturesAreRefusedWithinTheMemoryCap) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* refusal;  // a part of the error text
  };
  const Case cases[] = {
      // The 525-byte progressive JPEG of the outside attack: a real file with its size patched.
      {"progressive.jpg", jpeg_claiming(libjpeg_file(16, 16, true, false), 16000, 16000),
       "truncated"},
      {"arithmetic.jpg", jpeg_claiming(libjpeg_file(16, 16, false, true), 16000, 16000), "too few"},
      {"arithmetic_progressive.jpg", jpeg_claiming(libjpeg_file(16, 16, true, true), 16000, 16000),
       "too few"},
      {"lossless.webp", webp_claiming(16383, 16383, true), "too few"},
      {"lossy.webp", webp_claiming(16383, 16383, false), "too few"},
      {"jpeg_strips.tif", tiff_claiming(16000, 16000, 7), "too few"},
      {"fax.tif", tiff_claiming(16000, 16000, 4), "too few"},
      {"claim.bmp", bmp_claiming(16000, 16000), "too few"},
      {"claim.gif", gif_claiming(16000, 16000), "too few"},
      {"made_by_hand.jpg", zavren::testing::progressive_jpeg_claim(16000, 16000), "truncated"},
      // A format's own bound is not enough where the picture expands: a one-colour one-bit
      // picture of 289 megapixels in 36 kB, four bytes a pixel once decoded.
      {"one_bit.png", one_bit_png(17000, 17000), "bytes of file are too few"},
      {"one_bit.tif", one_bit_tiff(17000, 17000), "bytes of file are too few"},
      // Half a megabyte between the scans: counted as scan data it once let the claim through.
      {"padded.jpg", padded_between_scans(500000), "truncated"},
      // A small picture in a tile of 864 MB, which the decode holds whole.
      {"vast_tile.tif", tiff_in_one_tile(12288, false), "bytes of file are too few"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), std::size_t{700} << 10);
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = zavren::testing::in_capped_child(
        [&] { return decode_text(c.bytes); }, zavren::testing::kHostileFileHeadroom);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer;
    // The session list turns it into the entry's error, within the same cap.
    const auto path = write_temp(c.name, c.bytes);
    const std::string entry = zavren::testing::in_capped_child(
        [&] {
          const SessionPhotoEntry e = import_photo_isolated(path, 300);
          return e.error && !e.thumbnail_data_url ? *e.error : std::string("no error");
        },
        zavren::testing::kHostileFileHeadroom);
    EXPECT_NE(entry.find(c.refusal), std::string::npos) << entry;
  }
}

TEST(DecodeBudget, PicturesTheirDataCanHoldStillOpen) {
  // Flat pictures up to 16 megapixels open whatever their coding; larger ones that hold their
  // data do too.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* decoded;
  };
  const Case cases[] = {
      {"progressive", libjpeg_file(2400, 1600, true, false), "decoded 2400x1600"},
      {"arithmetic", libjpeg_file(4000, 3000, false, true), "decoded 4000x3000"},
      {"arithmetic progressive", libjpeg_file(4000, 3000, true, true), "decoded 4000x3000"},
      {"flat lossless webp at the size its header claims", webp_claiming(4000, 3000, true),
       "decoded 4000x3000"},
      {"a small picture in a tile larger than itself", tiff_in_one_tile(256, true),
       "decoded 16x16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text(c.bytes), c.decoded);
  }
}

TEST(DecodeBudget, ADecodeBeyondItsMemoryLimitIsRefusedWithTheLimit) {
  // A progressive 2400 × 1600 JPEG holds 11.5 MB of coefficients and 15 MB of pixels.
  DecodeLimits limits;
  limits.max_decode_bytes = std::uint64_t{16} << 20;
  EXPECT_EQ(decode_text(libjpeg_file(2400, 1600, true, false), limits),
            "JPEG: decoding 2400x1600 pixels would take more than the limit of 16 MB of memory");
  // A sequential one holds only its pixels.
  EXPECT_EQ(decode_text(libjpeg_file(2400, 1600, false, false), limits), "decoded 2400x1600");
  limits.max_decode_bytes = std::uint64_t{8} << 20;
  EXPECT_EQ(decode_text(webp_claiming(2000, 1500, true), limits),
            "WebP: decoding 2000x1500 pixels would take more than the limit of 8 MB of memory");
}

// A budget that records the most it ever lent at once.
class CountingMemory : public DecodeMemory {
 public:
  explicit CountingMemory(std::uint64_t limit) : limit_(limit) {}
  void acquire(std::uint64_t bytes) override {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return used_ == 0 || used_ + bytes <= limit_; });
    used_ += bytes;
    peak_ = std::max(peak_, used_);
    ++takes_;
  }
  void release(std::uint64_t bytes) override {
    {
      std::lock_guard lock(mutex_);
      used_ -= bytes;
    }
    freed_.notify_all();
  }
  std::uint64_t peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  std::uint64_t used() const {
    std::lock_guard lock(mutex_);
    return used_;
  }
  int takes() const {
    std::lock_guard lock(mutex_);
    return takes_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  int takes_ = 0;
};

TEST(DecodeBudget, AFolderOfThumbnailsDecodesWithinItsSharedBudget) {
  // Eight 16-bit PNGs of 1500 × 1000 each take 18 MB to decode; the budget lets two run at once.
  std::vector<std::filesystem::path> photos;
  for (int i = 0; i < 8; ++i) {
    std::vector<std::uint8_t> rgb(std::size_t{1500} * 1000 * 6, static_cast<std::uint8_t>(i * 20));
    auto png = encode_png_rgb(rgb, 1500, 1000, {.bit_depth = 16, .compression_level = 1});
    ASSERT_TRUE(png) << png.error().text();
    photos.push_back(write_temp("budget_" + std::to_string(i) + ".png", *png));
  }
  CountingMemory memory(std::uint64_t{40} << 20);
  std::vector<SessionPhotoEntry> entries(photos.size());
  support::parallel_rows(
      static_cast<std::uint32_t>(photos.size()),
      [&](std::uint32_t a, std::uint32_t b) {
        for (std::uint32_t i = a; i < b; ++i)
          entries[i] = import_photo_isolated(photos[i], 300, &memory);
      },
      1);
  for (const SessionPhotoEntry& e : entries) {
    EXPECT_FALSE(e.error) << *e.error;
    EXPECT_TRUE(e.thumbnail_data_url);
  }
  EXPECT_EQ(memory.takes(), 8);
  EXPECT_LE(memory.peak(), std::uint64_t{40} << 20);
  EXPECT_EQ(memory.used(), 0u);

  // A picture larger than the whole budget still gets its thumbnail, alone.
  CountingMemory small(std::uint64_t{1} << 20);
  const SessionPhotoEntry alone = import_photo_isolated(photos[0], 300, &small);
  EXPECT_FALSE(alone.error);
  EXPECT_EQ(small.used(), 0u);
}

TEST(DecodeBudget, AShareGivesBackWhatItHoldsBeforeItWaitsForMore) {
  CountingMemory memory(100);
  auto first = std::make_unique<DecodeShare>(&memory);
  first->need(60);
  first->need(40);  // within what it holds: nothing more is taken
  EXPECT_EQ(memory.used(), 60u);
  std::atomic<bool> done{false};
  std::thread other([&] {
    DecodeShare second(&memory);
    second.need(30);
    second.need(50);  // waits for room with its 30 given back
    done = true;
  });
  while (memory.takes() < 2) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  EXPECT_EQ(memory.used(), 60u);
  first.reset();
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(memory.used(), 0u);
}

}  // namespace
}  // namespace zavren::raw_io
