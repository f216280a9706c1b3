#include "zavren/support/gzip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zavren::support {
namespace {

std::vector<std::uint8_t> compress(std::string_view text, int level = kGzipDefaultLevel) {
  return gzip_compress(text, level).value();
}

TEST(GzipTest, RoundTrips) {
  std::mt19937 rng(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string texts[] = {"", "x", R"({"faces":[],"poses":[]})", std::string(1 << 20, 'a'),
                               noise};
  for (const std::string& text : texts) {
    for (int level : {kGzipDefaultLevel, 0, 1, 9}) {
      const std::vector<std::uint8_t> packed = compress(text, level);
      ASSERT_GE(packed.size(), 18u);
      EXPECT_EQ(packed[0], 0x1f);
      EXPECT_EQ(packed[1], 0x8b);
      auto back = gzip_decompress_text(packed, text.size());
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, text);
    }
  }
  EXPECT_FALSE(gzip_compress(std::string_view("x"), 10));
}

TEST(GzipTest, ConcatenatedMembersDecodeAsOneStream) {
  std::vector<std::uint8_t> both = compress("hello, ");
  const std::vector<std::uint8_t> second = compress("world");
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(gzip_decompress_text(both, 100).value(), "hello, world");
}

TEST(GzipTest, ABombStopsAtTheCeiling) {
  // 64 MiB of zeros packs into about 64 KB.
  const std::string zeros(std::size_t{64} << 20, '\0');
  const std::vector<std::uint8_t> bomb = compress(zeros, 9);
  ASSERT_LT(bomb.size(), 100000u);
  auto r = gzip_decompress(bomb, 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "gzip data decompresses to more than the limit of 1048576 bytes");
  // Exactly at the ceiling is fine.
  EXPECT_TRUE(gzip_decompress(compress(std::string(1000, 'z')), 1000));
  EXPECT_FALSE(gzip_decompress(compress(std::string(1001, 'z')), 1000));
}

TEST(GzipTest, DamagedStreamsFailWithAReason) {
  const std::vector<std::uint8_t> good = compress(std::string(5000, 'q') + "end");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  std::vector<std::uint8_t> bad_crc = good;
  bad_crc[bad_crc.size() - 6] ^= 0xff;
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back('!');
  const Case cases[] = {
      {"empty", {}, "gzip data is empty"},
      {"cut in the middle",
       {good.begin(), good.begin() + good.size() / 2},
       "gzip data is truncated"},
      {"trailer missing", {good.begin(), good.end() - 4}, "gzip data is truncated"},
      {"header only", {good.begin(), good.begin() + 10}, "gzip data is truncated"},
      {"not gzip", {'{', '}', '\n'}, "invalid gzip data: incorrect header check"},
      {"checksum wrong", bad_crc, "invalid gzip data: incorrect data check"},
      {"garbage after the stream", trailing,
       "gzip data has trailing bytes after the compressed stream"},
  };
  for (const Case& c : cases) {
    auto r = gzip_decompress(c.bytes, 1 << 20);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace zavren::support
