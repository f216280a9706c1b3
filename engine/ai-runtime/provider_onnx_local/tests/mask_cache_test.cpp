/*
 * Pins how a photo is turned into a cache key and how results keyed that way survive on disk. The
 * fingerprint tests rebuild the digest independently and compare, since a changed digest would
 * orphan the files already stored. The cache tests then go from key to file name, from result to
 * gzip-packed JSON and back, and expect a damaged file to read as a miss instead of an error. The
 * last tests cover a folder that vanishes or cannot be made, and the gzip reader on its own. Each
 * cache test works in its own temporary folder.
 */
#include "zavren/provider_onnx_local/mask_cache.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "provider_test_support.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Bytes that differ from block to block. i * 31 alone repeats every 256 bytes, so samples taken
// 256 apart would all look alike; adding i >> 8 makes v[0] 0 and v[256] 1.
std::vector<std::uint8_t> ramp(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  return v;
}

// The digest the fingerprint must equal, hashed the long way round.
std::string reference_fingerprint(std::uint32_t w, std::uint32_t h,
                                  const std::vector<std::uint8_t>& px, const std::string& key,
                                  std::size_t stride) {
  Sha256 sha;
  // Width and height go in as 32-bit little-endian numbers whatever the host's byte order: width 7
  // becomes 07 00 00 00.
  std::uint8_t dims[8] = {static_cast<std::uint8_t>(w),       static_cast<std::uint8_t>(w >> 8),
                          static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24),
                          static_cast<std::uint8_t>(h),       static_cast<std::uint8_t>(h >> 8),
                          static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 24)};
  sha.update(std::span<const std::uint8_t>(dims, 8));
  // The key is hashed between the dimensions and the pixels. The order is part of the digest, so
  // moving it changes every fingerprint.
  sha.update(key);
  // One run of up to 16 bytes is taken every stride bytes, so a stride of 16 covers the whole
  // buffer. With 131,071 bytes the last run starts at 131,056 and the minimum below cuts it to 15
  // bytes, which keeps the span inside the buffer.
  for (std::size_t at = 0; at < px.size(); at += stride) {
    sha.update(
        std::span<const std::uint8_t>(px.data() + at, std::min<std::size_t>(16, px.size() - at)));
  }
  return sha.finish_hex();
}

TEST(PhotoFingerprint, OnePixelVector) {
  const std::vector<std::uint8_t> px = {0, 0, 0, 255};
  const std::string fp = photo_fingerprint(1, 1, px, "v3_mask_pack");
  EXPECT_EQ(fp, "c2caee457db804f9cfe542267026792ab48957dc3a780eb1ad60b11f16ea2d35");
  TempDir dir;
  auto cache = MaskCache::create(dir / "c");
  ASSERT_TRUE(cache);
  // The file name carries only the first 32 of the 64 hex digits.
  EXPECT_EQ(cache->file_path(fp).filename(), "c2caee457db804f9cfe542267026792a.zvmask.gz");
}

TEST(PhotoFingerprint, WholeBufferUpToTheLimitThenSampled) {
  // The sampled strides equal the size divided by 4096, rounded down to a multiple of 16. For
  // 96,000,000 bytes that is 23,437, and 1464 * 16 gives 23,424.
  struct Case {
    std::size_t bytes;
    std::size_t stride;  // 1 byte runs of 16 = whole buffer
  };
  // 131,071 bytes: whole; 131,072: stride 32; 1 MiB: 256; 96,000,000 (6000 × 4000): 23,424.
  const Case cases[] = {{131071, 16}, {131072, 32}, {1048576, 256}, {96000000, 23424}};
  for (const Case& c : cases) {
    const auto px = ramp(c.bytes);
    const std::string key = "k|v3_mask_pack";
    // 7 by 9 does not match these buffer sizes. The dimensions are hashed as given, so both sides
    // still agree.
    EXPECT_EQ(photo_fingerprint(7, 9, px, key), reference_fingerprint(7, 9, px, key, c.stride))
        << c.bytes;
  }
}

TEST(PhotoFingerprint, BytesBetweenSamplesDoNotCountButSizeDoes) {
  // 256 * 128 pixels of 4 bytes are 131,072 bytes, the smallest sampled size, with stride 32.
  auto a = ramp(131072);
  auto b = a;
  b[16] ^= 0xFF;  // between the samples at 0-15 and 32-47
  EXPECT_EQ(photo_fingerprint(256, 128, a, "v3_mask_pack"),
            photo_fingerprint(256, 128, b, "v3_mask_pack"));
  // Byte 32 is the first of the second sample, so this change must show, unlike the one at byte
  // 16.
  b[32] ^= 0xFF;
  EXPECT_NE(photo_fingerprint(256, 128, a, "v3_mask_pack"),
            photo_fingerprint(256, 128, b, "v3_mask_pack"));
  // The same bytes with width and height swapped must not share a cache entry.
  EXPECT_NE(photo_fingerprint(256, 128, a, "v3_mask_pack"),
            photo_fingerprint(128, 256, a, "v3_mask_pack"));
  EXPECT_NE(photo_fingerprint(256, 128, a, "v3_mask_pack"),
            photo_fingerprint(256, 128, a, "x:1|v3_mask_pack"));
}

// Everything but hex digits is dropped, case is kept and the rest is cut to 32 characters. Dots
// and slashes fall out, so a key cannot lead to another folder: "../../etc/passwd" leaves e, c, a,
// d.
TEST(MaskCacheName, KeepsOnlyHexDigits) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{std::string(64, 'A'), std::string(32, 'A')},
                        {"../../etc/passwd", "ecad"},
                        {"zz-0f/G9", "0f9"},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(sanitize_cache_key(c.in), c.out) << c.in;
  TempDir dir;
  auto cache = MaskCache::create(dir / "c");
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->file_path("no digits here!").filename(), "dee.zvmask.gz");
  // A key without a single hex digit leaves the bare extension, so all such keys share one file.
  EXPECT_EQ(cache->file_path("xyz").filename(), ".zvmask.gz");
}

// A small result without mask pack or previews. photo_hash has to equal the key it is stored
// under, or a read treats the file as belonging to another photo.
AiPhotoAnalysisResult stored_result(const std::string& fp) {
  AiPhotoAnalysisResult r;
  r.photo_hash = fp;
  r.width = 4;
  r.height = 3;
  r.provider_used = AiExecutionProvider::Cpu;
  r.inference_ms = 12.5;
  r.engine_source = engine_source_for(AiExecutionProvider::Cpu);
  r.active_modules_used = {"depth_anything_v2_small"};
  r.warnings = {"w"};
  return r;
}

TEST(MaskCache, RoundTripSetsFromCacheAndKeepsTheRest) {
  TempDir dir;
  auto cache = MaskCache::create(dir / "ai_mask_cache");
  ASSERT_TRUE(cache);
  const std::string fp = photo_fingerprint(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4}, "k");
  AiPhotoAnalysisResult r = stored_result(fp);
  ASSERT_TRUE(cache->write(fp, r));
  const std::string bytes = read_bytes(cache->file_path(fp));
  // One gzip member: magic, deflate, no flags, mtime 0, level-1 flag, unknown OS.
  ASSERT_GE(bytes.size(), 18u);
  // The explicit length 10 matters: without it the string would end at the first zero byte of the
  // header.
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
  auto back = cache->read(fp);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->from_cache);
  // The read sets this flag, so it is put back before the whole result is compared with what was
  // written.
  back->from_cache = false;
  EXPECT_EQ(*back, r);
  // No mask pack: the member is left out; absent previews are null.
  auto plain = read_gzip(std::span<const std::uint8_t>(
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                         1 << 20);
  ASSERT_TRUE(plain);
  const std::string text(plain->begin(), plain->end());
  EXPECT_EQ(text.find("maskPackGzB64"), std::string::npos);
  EXPECT_NE(text.find("\"faceParsingPreviewUrl\":null"), std::string::npos);
  // Only the file itself remains: no temporary file beside it.
  const fs::path folder = cache->file_path(fp).parent_path();
  // A default-constructed iterator marks the end, so the distance is the number of entries in the
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Wraps any text in a gzip member, so the cases below can damage the JSON and the container
// separately.
std::string gz(const std::string& text) {
  auto packed = gzip_member(std::span<const std::uint8_t>(
                                reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                            1);
  return std::string(packed->begin(), packed->end());
}

TEST(MaskCache, DamagedOrForeignFilesAreMisses) {
  TempDir dir;
  auto cache = MaskCache::create(dir / "c");
  ASSERT_TRUE(cache);
  const std::string fp(64, 'b');
  const std::string good = stored_result(fp).write_json();
  std::string missing_member = good;
  missing_member.replace(missing_member.find("\"engineSource\""), 0, "");
  {
    // The comma goes with the member, so the text stays well-formed JSON and only the missing
    // member can explain the miss.
    const auto at = missing_member.find(",\"warnings\":[\"w\"]");
    missing_member.erase(at, std::string(",\"warnings\":[\"w\"]").size());
  }
  std::string bad_crc = gz(good);
  // A gzip member ends with four bytes of CRC-32 and four of length, so size - 8 is the first CRC
  // byte.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  const std::string truncated = gz(good).substr(0, gz(good).size() / 2);
  struct Case {
    const char* name;
    std::string file;
    bool hit;
  };
  // The first damaged cases break the container or the JSON. The one for another photo is intact
  // in both, but its photo_hash is all c while the key is all b.
  const Case cases[] = {
      {"valid", gz(good), true},
      {"missing member", gz(missing_member), false},
      {"garbage", "not gzip at all", false},
      {"truncated gzip", truncated, false},
      {"bad CRC", bad_crc, false},
      {"not UTF-8", gz("\xff\xfe"), false},
      {"other JSON", gz("{\"photoHash\":1}"), false},
      {"stored for another photo", gz(stored_result(std::string(64, 'c')).write_json()), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    write_bytes(cache->file_path(fp), c.file);
    EXPECT_EQ(cache->read(fp).has_value(), c.hit) << c.name;
  }
  fs::remove(cache->file_path(fp));
  EXPECT_FALSE(cache->read(fp)) << "missing file";
}

TEST(MaskCache, ClearAndStatsCountOnlyGzFiles) {
  TempDir dir;
  auto cache = MaskCache::create(dir / "c");
  ASSERT_TRUE(cache);
  write_bytes(dir / "c/a.zvmask.gz", "12345");
  write_bytes(dir / "c/b.zvmask.gz.tmp", "123");
  write_bytes(dir / "c/notes.gz", "1234567");
  const MaskCacheStats stats = cache->stats();
  // a.zvmask.gz and notes.gz count, 5 + 7 = 12 bytes. The file ending in .tmp is neither counted
  // nor deleted.
  EXPECT_EQ(stats.entries, 2u);
  EXPECT_EQ(stats.bytes, 12u);
  EXPECT_EQ(cache->delete_files(), 2u);
  EXPECT_TRUE(fs::exists(dir / "c/b.zvmask.gz.tmp"));
  EXPECT_EQ(cache->delete_files(), 0u);
}

TEST(MaskCache, FolderGoneAfterStart) {
  TempDir dir;
  auto cache = MaskCache::create(dir / "c");
  ASSERT_TRUE(cache);
  fs::remove_all(dir / "c");
  // With the folder gone, clearing and counting answer zero, but a write reports a storage error,
  // since its result would be lost.
  EXPECT_EQ(cache->delete_files(), 0u);
  EXPECT_EQ(cache->stats().entries, 0u);
  auto written = cache->write(std::string(64, 'a'), stored_result(std::string(64, 'a')));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), contracts::EngineError::Kind::Storage);
  // rfind with position 0 tests for a prefix; the system's own message may follow it.
  EXPECT_EQ(written.error().text().rfind("Mask cache write error: ", 0), 0u);
}

TEST(MaskCache, FolderThatCannotBeCreated) {
  TempDir dir;
  // A regular file in the place of the parent folder makes creating "c" below it fail.
  write_bytes(dir / "file", "x");
  auto cache = MaskCache::create(dir / "file" / "c");
  ASSERT_FALSE(cache);
  EXPECT_EQ(cache.error().to_string().rfind(
                "Session storage error: Failed creating AI mask cache dir: ", 0),
            0u);
}

TEST(ReadGzip, FirstMemberOnlyAndDamageRefused) {
  const std::string a = gz("first");
  const std::string both = a + gz("second");
  auto as_span = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  auto first = read_gzip(as_span(both), 100);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(first->begin(), first->end()), "first");
  std::string bad = a;
  bad[bad.size() - 5] ^= 0x40;  // the CRC-32
  EXPECT_FALSE(read_gzip(as_span(bad), 100));
  std::string bad_len = a;
  // The last byte is the highest of the little-endian length, so the trailer now claims 16,777,221
  // bytes instead of 5.
  bad_len[bad_len.size() - 1] ^= 0x01;  // the length
  EXPECT_FALSE(read_gzip(as_span(bad_len), 100));
  // "first" is 5 bytes, over the limit of 3, so the reader gives an error and not a shortened
  // text.
  EXPECT_EQ(read_gzip(as_span(a), 3).error(),
            EngineError::Io("gzip data inflates beyond its limit"));
  // Cutting 9 bytes removes the 8-byte trailer and the last byte of the compressed data. The
  // temporary string lives until the full expression ends, so the span stays valid during the
  // call.
  EXPECT_EQ(read_gzip(as_span(a.substr(0, a.size() - 9)), 100).error(),
            EngineError::Io("gzip data is truncated"));
}

}  // namespace
}  // namespace zavren::provider_onnx_local
