// Files made to hurt the readers: metadata blocks whose entries all point at the same megabytes,
// counts near 2^32, tiny images declaring gigapixel sizes, paths that are not regular files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "capped_child.hpp"
#include "raw_decoder.hpp"
#include "temp_files.hpp"
#include "tiff_builder.hpp"
#include "zavren/raw_io/exif_reader.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/raw_io/session_import.hpp"

namespace zavren::raw_io {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(HostileExif, ValuesCopiedFromOneFileStayWithinABudget) {
  // 4000 entries that each claim the whole 1 MB block as their value, after a real Make entry.
  constexpr std::uint32_t kBlock = 1u << 20;
  std::vector<std::uint8_t> block(kBlock, 'x');
  block[0] = block[1] = 'I';
  put16(block, 2, 42);
  put32(block, 4, 8);
  constexpr std::uint16_t kEntries = 4000;
  put16(block, 8, kEntries);
  const auto entry = [&](std::size_t i, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                         std::uint32_t value) {
    const std::size_t at = 10 + 12 * i;
    put16(block, at, tag);
    put16(block, at + 2, type);
    put32(block, at + 4, count);
    put32(block, at + 8, value);
  };
  entry(0, 0x010F, 2, 4, 0x00414243);  // "CBA\0" stored inline
  // Counts near 2^32 (their byte size overflows 32 bits) are skipped, not wrapped.
  entry(1, 0x0110, 5, 0xFFFFFFFFu, 0);
  entry(2, 0x013B, 2, 0xFFFFFFFFu, 16);
  for (std::size_t i = 3; i < kEntries; ++i) entry(i, 0xC000, 7, kBlock, 0);
  auto exif = parse_tiff_metadata(block);
  ASSERT_TRUE(exif);
  std::uint64_t copied = 0;
  for (const ExifField& f : exif->fields) copied += f.bytes.size();
  EXPECT_LE(copied, 8u << 20);
  EXPECT_EQ(exif_text_field(*exif, 0x010F, ExifDirectory::Main), "CBA");
  EXPECT_EQ(exif->find(0x0110, ExifDirectory::Main), nullptr);
  EXPECT_EQ(exif->find(0x013B, ExifDirectory::Main), nullptr);
}

TEST(HostileExif, ExifPointerBackToTheMainDirectoryIsNotReadTwice) {
  std::vector<std::uint8_t> block = tiff_block({ascii(0x010F, "Maker"), longs(0x8769, {8})});
  auto exif = parse_tiff_metadata(block);
  ASSERT_TRUE(exif);
  EXPECT_EQ(exif->fields.size(), 1u);
  EXPECT_EQ(exif->find(0x010F, ExifDirectory::Exif), nullptr);
}

// A PNG chunk with its CRC.
void png_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, out.data() + start, static_cast<uInt>(out.size() - start)));
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
}

std::vector<std::uint8_t> tiny_png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  for (std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
  }
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  png_chunk(out, "IEND", {});
  return out;
}

std::vector<std::uint8_t> tiny_tiff(std::uint32_t w, std::uint32_t h) {
  return tiff_block({longs(256, {w}), longs(257, {h}), shorts(258, {8, 8, 8}), shorts(259, {1}),
                     shorts(262, {2}), longs(273, {8}), shorts(277, {3}), longs(278, {h}),
                     longs(279, {100})});
}

// Baseline JPEG headers (SOI, DQT, SOF0, DHT, SOS) and a few bytes of scan.
std::vector<std::uint8_t> tiny_jpeg(std::uint16_t w, std::uint16_t h) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  for (int i = 0; i < 64; ++i) out.push_back(1);
  out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, static_cast<std::uint8_t>(h >> 8),
                         static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(w >> 8),
                         static_cast<std::uint8_t>(w), 0x01, 0x01, 0x11, 0x00});
  // DC table 0 with one code (length 1, value 0); AC table 0 with one code (EOB).
  out.insert(out.end(),
             {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  out.insert(out.end(),
             {0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  for (int i = 0; i < 32; ++i) out.push_back(0x00);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

TEST(HostileImages, TinyFilesDeclaringHugeImagesAreRefusedBeforeAllocating) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"bomb.png", tiny_png(16000, 16000)},
      {"bomb.tif", tiny_tiff(16000, 16000)},
      {"bomb.jpg", tiny_jpeg(16000, 16000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decode_image_bytes(c.bytes);
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().text().find("truncated"), std::string::npos) << d.error().text();
    // The session list turns it into an entry error, not a gigabyte of pixels.
    const SessionPhotoEntry e = import_photo_isolated(write_temp(c.name, c.bytes), 300);
    ASSERT_TRUE(e.error);
    EXPECT_FALSE(e.thumbnail_data_url);
  }
  // The same headers with sizes their data can fill still decode.
  EXPECT_TRUE(decode_image_bytes(tiny_jpeg(16, 16)))
      << decode_image_bytes(tiny_jpeg(16, 16)).error().text();
}

TEST(HostileImages, SubsampledYcbcrTiffIsNotTakenForTruncated) {
  // 64 × 48 pixels, YCbCr with 2 × 2 subsampling, uncompressed: 6 bytes per 2 × 2 block, half
  // of what RGB would need.
  constexpr std::uint32_t w = 64, h = 48, data = (w / 2) * (h / 2) * 6;
  const auto build = [&](std::uint32_t strip_at) {
    return tiff_block({longs(256, {w}), longs(257, {h}), shorts(258, {8, 8, 8}), shorts(259, {1}),
                       shorts(262, {6}), longs(273, {strip_at}), shorts(277, {3}), longs(278, {h}),
                       longs(279, {data}), shorts(530, {2, 2})});
  };
  std::vector<std::uint8_t> tif = build(0);
  tif = build(static_cast<std::uint32_t>(tif.size()));
  for (std::uint32_t i = 0; i < data; ++i) tif.push_back(i % 6 < 4 ? 200 : 128);  // light grey
  auto d = decode_image_bytes(tif);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->image.width(), w);
  EXPECT_NEAR(d->image.data()[0], 200, 3);
  EXPECT_NEAR(d->image.data()[2], 200, 3);
}

TEST(HostileImages, HighlyCompressedRealImagesStillDecode) {
  // A flat 3000 × 3000 PNG compresses close to deflate's limit; it must not count as truncated.
  const std::uint32_t w = 3000, h = 3000;
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3, 0);
  auto png = encode_png_rgb(rgb, w, h);
  ASSERT_TRUE(png);
  auto d = decode_image_bytes(*png);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->image.width(), w);
  auto jpeg = encode_jpeg_rgb(rgb, w, h, 50);
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(decode_image_bytes(*jpeg));
}

TEST(HostilePaths, FifosDevicesAndDirectoriesAreRefusedWithoutBlocking) {
  const fs::path fifo = scratch_dir() / "photo_fifo.jpg";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path to_zero = scratch_dir() / "zero_link.cr2";
  fs::remove(to_zero);
  fs::create_symlink("/dev/zero", to_zero);
  const fs::path dir = scratch_dir() / "folder.jpg";
  fs::create_directories(dir);
  for (const fs::path& p : {fifo, to_zero, dir}) {
    SCOPED_TRACE(p.string());
    EXPECT_FALSE(read_regular_file(p, 1 << 20));
    EXPECT_FALSE(decode_image_file(p));
    EXPECT_FALSE(is_supported_photo_file(p));
    EXPECT_EQ(read_photo_metadata(p).orientation, 1);
    EXPECT_FALSE(decode_raw_to_acescg(p, 300, nullptr, 0, "CR2"));
    EXPECT_TRUE(import_photo_isolated(p, 300).error);
  }
  fs::remove(fifo);
  fs::remove(to_zero);
}

TEST(HostilePaths, RawFileReplacedByAFifoAfterTheCheckIsNotReadThroughTheName) {
  const fs::path p = scratch_dir() / "swapped.cr2";
  fs::remove(p);
  fs::copy_file(fs::path(ZAVREN_FIXTURES_DIR) / "raw/canon_eos30d.cr2", p);
  RawDecoder decoder;
  ASSERT_TRUE(decoder.open(p, {}));
  // Between the check and the decoder's own opening, a FIFO takes the photo's name.
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  auto selected = std::async(std::launch::async, [&] { return decoder.select_decoder(); });
  if (selected.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Release a reader blocked on the FIFO, so that the failure is reported instead of a hang.
    const int w = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    selected.wait();
    fs::remove(p);
    FAIL() << "the decoder opened the FIFO by name";
  }
  EXPECT_TRUE(selected.get());
  auto m = decoder.metadata();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->make, "Canon");
  EXPECT_TRUE(decoder.embedded_image());
  fs::remove(p);
}

}  // namespace
}  // namespace zavren::raw_io

namespace zavren::raw_io {
namespace {

// A monochrome DNG whose header declares w × h 16-bit pixels, with `data` bytes of sensor data.
std::vector<std::uint8_t> forged_dng(std::uint32_t w, std::uint32_t h, std::uint32_t data,
                                     std::uint32_t next_ifd = 0) {
  const auto build = [&](std::uint32_t strip_at) {
    std::vector<TiffEntry> e = {longs(254, {0}),
                                longs(256, {w}),
                                longs(257, {h}),
                                shorts(258, {16}),
                                shorts(259, {1}),
                                shorts(262, {34892}),
                                ascii(271, "Zavren"),
                                ascii(272, "Forged"),
                                longs(273, {strip_at}),
                                shorts(277, {1}),
                                longs(278, {h}),
                                longs(279, {w * h * 2}),
                                shorts(284, {1}),
                                bytes_entry(50706, 1, 4, {1, 4, 0, 0}),
                                ascii(50708, "Zavren Forged"),
                                longs(50717, {65535})};
    std::vector<std::uint8_t> out(8);
    out[0] = out[1] = 'I';
    put16(out, 2, 42);
    put32(out, 4, 8);
    append_ifd(out, e, next_ifd);
    return out;
  };
  std::vector<std::uint8_t> out = build(0);
  out = build(static_cast<std::uint32_t>(out.size()));
  out.resize(out.size() + data, 0x40);
  return out;
}

TEST(HostileRaw, ForgedDngsFailCleanlyAndQuickly) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* outcome;  // prefix of the error text; empty for a decoded photo
  };
  const Case cases[] = {
      // 256 megapixels declared, 64 bytes present: the decoder stops at the end of the file.
      {"huge_truncated.dng", forged_dng(16000, 16000, 64),
       "RAW sensor decode failed: image data is truncated (too short for 16000x16000 sensor "
       "pixels)"},
      {"over_limit.dng", forged_dng(60000, 60000, 64), "Unsupported RAW "},
      // IFD0's next-directory offset points back at itself.
      {"ifd_cycle.dng", forged_dng(64, 48, 64 * 48 * 2, 8), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = write_temp(c.name, c.bytes);
    const auto t0 = std::chrono::steady_clock::now();
    if (*c.outcome == 0) {
      auto r = decode_raw_to_acescg(p, 300, nullptr, c.bytes.size(), "DNG");
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->meta.width, 64u);
      EXPECT_FALSE(import_photo_isolated(p, 300).error);
    } else {
      // The sensor buffer for a declared size is never allocated (and cleared) for it.
      const std::string answer = zavren::testing::in_capped_child(
          [&] {
            auto r = decode_raw_to_acescg(p, 300, nullptr, c.bytes.size(), "DNG");
            if (r) return std::string("decoded");
            return import_photo_isolated(p, 300).error ? r.error().text() : "no entry error";
          },
          zavren::testing::kHostileFileHeadroom);
      EXPECT_EQ(answer.rfind(c.outcome, 0), 0u) << answer;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace zavren::raw_io
