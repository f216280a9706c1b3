// Profile and lookup-table files made to hurt the readers: one array named by thousands of
// entries, counts near 2^32, numbers too large for a float, paths that are not regular files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "zavren/optics_db/cube_lut.hpp"
#include "zavren/optics_db/dcp_profile.hpp"

namespace zavren::optics_db {
namespace {

namespace fs = std::filesystem;

void put16(std::vector<std::uint8_t>& o, std::size_t at, std::uint16_t v) {
  o[at] = static_cast<std::uint8_t>(v);
  o[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// "IIRC" header, IFD at 8 with `entries` entries (tag, type, count, value), then `tail` bytes.
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};
std::vector<std::uint8_t> dcp_with(const std::vector<Entry>& entries, std::size_t tail,
                                   std::size_t* tail_at = nullptr) {
  std::vector<std::uint8_t> d(8 + 2 + 12 * entries.size() + 4);
  d[0] = d[1] = 'I';
  put16(d, 2, 0x4352);
  put32(d, 4, 8);
  put16(d, 8, static_cast<std::uint16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 10 + 12 * i;
    put16(d, at, entries[i].tag);
    put16(d, at + 2, entries[i].type);
    put32(d, at + 4, entries[i].count);
    put32(d, at + 8, entries[i].value);
  }
  if (tail_at) *tail_at = d.size();
  d.resize(d.size() + tail);
  return d;
}

TEST(HostileDcp, ToneCurveEntriesNamingOneArrayStayBounded) {
  // A 16384-point curve array (a gentle S), named once and then by 5000 entries.
  constexpr std::uint32_t kFloats = 2 * 16384;
  const auto build = [&](std::size_t copies) {
    std::vector<Entry> entries;
    std::size_t tail_at = 0;
    for (std::size_t i = 0; i < copies; ++i) entries.push_back({50940, 11, kFloats, 0});
    auto d = dcp_with(entries, 4 * kFloats, &tail_at);
    for (std::size_t i = 0; i < copies; ++i)
      put32(d, 10 + 12 * i + 8, static_cast<std::uint32_t>(tail_at));
    for (std::uint32_t k = 0; k < kFloats / 2; ++k) {
      const float x = static_cast<float>(k) / (kFloats / 2 - 1);
      const float y = x * x * (3 - 2 * x);
      std::uint32_t bits;
      std::memcpy(&bits, &x, 4);
      put32(d, tail_at + 8 * k, bits);
      std::memcpy(&bits, &y, 4);
      put32(d, tail_at + 8 * k + 4, bits);
    }
    return d;
  };
  auto once = parse_dcp_profile(build(1));
  auto many = parse_dcp_profile(build(5000));
  ASSERT_TRUE(once && many);
  ASSERT_TRUE(many->has_tone_curve);
  // The same curve, up to the points the bound leaves out (far below a level).
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(many->tone_curve[i], once->tone_curve[i], 1e-4) << i;
}

TEST(HostileDcp, CountsNearTwoToThe32AreSkipped) {
  std::size_t tail_at = 0;
  auto d = dcp_with({{50936, 2, 0xFFFFFFFFu, 0},
                     {50940, 11, 0xFFFFFFFEu, 0},
                     {50721, 10, 0xFFFFFFFFu, 0xFFFFFFF0u},
                     {50964, 10, 9, 0xFFFFFFB8u},
                     {50936, 2, 0x40000000u, 0}},
                    64, &tail_at);
  auto p = parse_dcp_profile(d);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Custom DCP Profile");
  EXPECT_FALSE(p->has_tone_curve);
  EXPECT_FALSE(p->color_matrix.has_value());
  EXPECT_FALSE(p->forward_matrix.has_value());
  // An IFD that declares more entries than the file holds ends the walk at the file's end.
  auto short_ifd = dcp_with({{50936, 2, 3, 0x00434241}}, 0);
  put16(short_ifd, 8, 0xFFFF);
  auto named = parse_dcp_profile(short_ifd);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "ABC");
}

TEST(HostileCube, NumbersBeyondFloatRangeNeverGiveNan) {
  std::string text = "LUT_3D_SIZE 2\n";
  for (int i = 0; i < 8; ++i) text += i == 7 ? "1e99 1e99 1e99\n" : "0 0 0\n";
  auto lut = load_cube_lut(text);
  ASSERT_TRUE(lut);
  for (float v : {0.0f, 0.5f, 1.0f}) {
    for (float c : lut->sample(v, v, v)) {
      EXPECT_FALSE(std::isnan(c));
      EXPECT_GE(c, 0.0f);
      EXPECT_LE(c, 1.0f);
    }
  }
  // A domain that is infinitely wide, or has a NaN-making width, reads every input as the
  // grid's first point.
  auto wide = load_cube_lut("DOMAIN_MIN -1e99 -1e99 -1e99\nDOMAIN_MAX 1e99 1e99 1e99\n" + text);
  ASSERT_TRUE(wide);
  for (float c : wide->sample(0.5f, 0.5f, 0.5f)) EXPECT_FALSE(std::isnan(c));
  EXPECT_EQ(load_cube_lut("LUT_3D_SIZE 99999999999999999999999\n").error().text(),
            "Invalid LUT_3D_SIZE: number too large to fit in target type");
}

TEST(HostileProfilePaths, FifosDevicesAndDirectoriesAreIoErrors) {
  const fs::path dir = fs::temp_directory_path() / "zavren_optics_hostile_paths";
  fs::create_directories(dir);
  const fs::path fifo = dir / "look.cube";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir / "camera.dcp";
  fs::remove(zero);
  fs::create_symlink("/dev/zero", zero);
  for (const fs::path& p : {fifo, zero, dir}) {
    SCOPED_TRACE(p.string());
    auto cube = cached_cube_lut(p.string());
    ASSERT_FALSE(cube);
    EXPECT_EQ(cube.error().kind(), EngineError::Kind::Io);
    auto dcp = cached_dcp_profile(p.string());
    ASSERT_FALSE(dcp);
    EXPECT_EQ(dcp.error().kind(), EngineError::Kind::Io);
  }
  fs::remove(fifo);
  fs::remove(zero);
}

}  // namespace
}  // namespace zavren::optics_db
