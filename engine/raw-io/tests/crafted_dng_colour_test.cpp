// Colour-filter DNGs with odd sizes and hostile colour tags (black level above white, white
// balance and camera matrices that are zero, negative, huge or not numbers, four filter colours)
// through the import's parallel colour steps and through the decoder's own one-thread loops with
// the plain reference conversion: the same floats and display bytes, or the same clean refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "raw_decoder.hpp"
#include "sensor_conversion.hpp"
#include "temp_files.hpp"
#include "tiff_builder.hpp"
#include "zavren/raw_io/photo_import.hpp"

namespace zavren::raw_io {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Writes each pair as two little-endian 32-bit words, numerator first. The cast to unsigned keeps
// the two's complement bits, so -2 becomes FE FF FF FF. The count is the number of pairs, not
// bytes, and a zero denominator goes into the file as it is.
TiffEntry srationals(std::uint16_t tag, const std::vector<std::pair<std::int32_t, std::int32_t>>& v,
                     std::uint16_t type = 10) {
  std::vector<std::uint8_t> d;
  for (const auto& [num, den] : v) {
    for (std::uint32_t x : {static_cast<std::uint32_t>(num), static_cast<std::uint32_t>(den)}) {
      for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    }
  }
  return {tag, type, static_cast<std::uint32_t>(v.size()), d};
}

// The defaults describe an ordinary 64 × 48 file, and each case changes only the fields it is
// about. Nothing here checks that the fields agree with each other, so a case that changes the
// number of filter colours has to resize `neutral`, `matrix` and `plane_colours` itself.
struct Crafted {
  std::uint32_t width = 64, height = 48;
  std::uint32_t black = 256, white = 16383;
  std::vector<std::uint16_t> black_repeat = {};  // BlackLevelRepeatDim, when given
  std::vector<std::uint32_t> black_levels = {};  // BlackLevel values in place of `black`
  std::vector<std::pair<std::int32_t, std::int32_t>> neutral = {{1, 2}, {1, 1}, {2, 3}};
  std::vector<std::pair<std::int32_t, std::int32_t>> matrix = {
      {8, 10}, {-2, 10}, {-1, 10}, {-4, 10}, {12, 10}, {2, 10}, {-1, 10}, {2, 10}, {6, 10}};
  std::vector<std::uint8_t> pattern = {0, 1, 1, 2};
  std::vector<std::uint8_t> plane_colours = {};  // CFAPlaneColor, when given
};

// Sensor values that cover the black and white levels and everything between.
std::vector<std::uint8_t> sensor_bytes(const Crafted& c) {
  std::vector<std::uint8_t> px;
  // The fixed seed gives the same pixels in every run, so a mismatch can be reproduced.
  std::uint32_t state = 987654321;
  for (std::size_t i = 0; i < std::size_t{c.width} * c.height; ++i) {
    state = state * 1664525u + 1013904223u;
    // Takes the high half of the state, because the low bits of such a generator repeat after
    // short periods. The values span all 16 bits, so with the default levels some fall below black
    // (256) and many above white (16383).
    const std::uint16_t v = static_cast<std::uint16_t>(state >> 16);
    px.push_back(static_cast<std::uint8_t>(v));
    px.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return px;
}

std::vector<std::uint8_t> cfa_dng(const Crafted& c) {
  const std::vector<std::uint8_t> px = sensor_bytes(c);
  // Lays out the header for a given strip offset. The offset is an entry of fixed size, so its
  // value does not change the length of the block.
  const auto build = [&](std::uint32_t strip_at) {
    std::vector<TiffEntry> e = {
        longs(254, {0}),
        longs(256, {c.width}),
        longs(257, {c.height}),
        shorts(258, {16}),
        shorts(259, {1}),
        shorts(262, {32803}),
        ascii(271, "Zavren"),
        ascii(272, "Crafted"),
        longs(273, {strip_at}),
        shorts(277, {1}),
        longs(278, {c.height}),
        longs(279, {static_cast<std::uint32_t>(px.size())}),
        shorts(284, {1}),
        shorts(33421, {2, 2}),
        bytes_entry(33422, 1, 4, c.pattern),
        bytes_entry(50706, 1, 4, {1, 4, 0, 0}),
        ascii(50708, "Zavren Crafted"),
        longs(50714, c.black_levels.empty() ? std::vector<std::uint32_t>{c.black} : c.black_levels),
        longs(50717, {c.white}),
        srationals(50721, c.matrix),
        srationals(50728, c.neutral),
        shorts(50778, {21})};
    if (!c.black_repeat.empty()) e.push_back(shorts(50713, c.black_repeat));
    if (!c.plane_colours.empty()) {
      e.push_back(bytes_entry(50710, 1, static_cast<std::uint32_t>(c.plane_colours.size()),
                              c.plane_colours));
    }
    // TIFF wants the entries of a directory in ascending tag order, and the optional ones were
    // added at the end: 50713 would otherwise follow 50778.
    std::sort(e.begin(), e.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    return tiff_block(e);
  };
  // The first pass only measures the header. The second writes that length as the strip offset,
  // which is where the pixels are then appended.
  std::vector<std::uint8_t> out = build(0);
  out = build(static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), px.begin(), px.end());
  return out;
}

// One decode of the file: the develop's error, or the converted floats and display bytes.
struct Decoded {
  // Empty means success. Otherwise it starts with the step that failed, the sizes stay 0 and both
  // buffers stay empty, so two refusals match only when the same step gave the same text.
  std::string error;
  std::uint32_t width = 0, height = 0;
  std::vector<float> acescg;
  std::vector<std::uint8_t> display;
};

// `import_road` switches two things together: the decoder's parallel colour steps and the
// conversion that follows them. Both roads share all the other steps, which have to run in this
// order.
Decoded decode(const fs::path& p, bool import_road) {
  Decoded out;
  const auto failed = [&](std::string why) {
    out.error = std::move(why);
    return out;
  };
  RawDecoder d;
  d.set_parallel_colour_steps(import_road);
  if (auto r = d.open(p, DecodeLimits{}); !r) return failed("open: " + r.error().text());
  if (auto r = d.select_decoder(); !r) return failed("select: " + r.error().text());
  if (auto r = d.unpack_sensor(); !r) return failed("sensor: " + r.error().text());
  auto linear = d.develop_linear();
  if (!linear) return failed("develop: " + linear.error().text());
  out.width = linear->width;
  out.height = linear->height;
  // Values that no finished picture should keep: a float left unwritten stays at -1 and fails the
  // test's range check.
  out.acescg.assign(std::size_t{out.width} * out.height * 3, -1.0f);
  out.display.assign(std::size_t{out.width} * out.height * 4, 7);
  const detail::SensorTargets t{out.acescg.data(), out.display.data(), nullptr};
  if (import_road) {
    detail::convert_sensor(*linear, t);
  } else {
    detail::convert_sensor_reference(*linear, t);
  }
  return out;
}

TEST(CraftedDng, ParallelColourStepsMatchTheDecodersOwnOnHostileFiles) {
  // The fraction 0/0, which has no value.
  const auto nan = std::pair<std::int32_t, std::int32_t>{0, 0};
  const auto huge = std::pair<std::int32_t, std::int32_t>{0x7FFFFFFF, 1};
  struct Case {
    const char* name;
    Crafted c;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", Crafted{}});
  {
    Crafted c;
    // With both sizes odd, the 2 × 2 filter pattern is cut off at the right and bottom edges.
    c.width = 37;
    c.height = 29;
    cases.push_back({"odd sizes", c});
  }
  {
    Crafted c;
    // A single column holds only half of each filter pattern, and no pixel has a neighbour to its
    // left or right.
    c.width = 1;
    c.height = 64;
    cases.push_back({"one pixel wide", c});
  }
  {
    Crafted c;
    c.width = 64;
    c.height = 1;
    cases.push_back({"one pixel high", c});
  }
  {
    Crafted c;
    // The range from black to white is negative here: 1000 - 60000 = -59000.
    c.black = 60000;
    c.white = 1000;
    cases.push_back({"black above white", c});
  }
  {
    Crafted c;
    c.black = 0;
    c.white = 0;
    cases.push_back({"white level zero", c});
  }
  {
    Crafted c;
    // A 2 × 3 repeat needs six levels. One of them, 40000, lies above the white level of 16383
    // while the others lie below it.
    c.black_repeat = {2, 3};
    c.black_levels = {100, 900, 300, 40000, 0, 256};
    cases.push_back({"black level pattern", c});
  }
  {
    // More pattern values than the decoder keeps: the pattern's count alone says so.
    Crafted c;
    c.black_repeat = {200, 200};
    c.black_levels.assign(200 * 200, 512);
    cases.push_back({"black level pattern beyond the decoder's room", c});
  }
  {
    Crafted c;
    c.neutral = {{0, 1}, {0, 1}, {0, 1}};
    cases.push_back({"white balance zero", c});
  }
  {
    Crafted c;
    c.neutral = {{-1, 2}, {1, 1}, {-3, 1}};
    cases.push_back({"white balance negative", c});
  }
  {
    Crafted c;
    c.neutral = {nan, nan, nan};
    cases.push_back({"white balance not a number", c});
  }
  {
    Crafted c;
    // The first and last neutral values are a factor of about 4.6e18 apart.
    c.neutral = {{1, 0x7FFFFFFF}, {1, 1}, huge};
    cases.push_back({"white balance tiny and huge", c});
  }
  {
    Crafted c;
    c.matrix.assign(9, {0, 1});
    cases.push_back({"matrix zero", c});
  }
  {
    Crafted c;
    c.matrix.assign(9, nan);
    cases.push_back({"matrix not a number", c});
  }
  {
    Crafted c;
    c.matrix.assign(9, huge);
    // One negative entry among the huge ones makes sums of opposite sign as well as very large
    // ones.
    c.matrix[4] = {-0x7FFFFFFF, 1};
    cases.push_back({"matrix huge", c});
  }
  {
    Crafted c;
    // Four different filter indices need four plane colours, four neutral values and a matrix of 4
    // × 3 = 12 entries.
    c.pattern = {0, 1, 3, 2};
    c.plane_colours = {0, 1, 2, 5};
    c.neutral = {{1, 2}, {1, 1}, {2, 3}, {3, 4}};
    c.matrix.assign(12, {1, 4});
    cases.push_back({"four filter colours", c});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<std::uint8_t> bytes = cfa_dng(k.c);
    const fs::path p = write_temp("crafted.dng", bytes);
    // Both roads read the same file, and the one-thread reference sets what the import road has to
    // match.
    const Decoded theirs = decode(p, false);
    const Decoded ours = decode(p, true);
    EXPECT_EQ(ours.error, theirs.error);
    EXPECT_EQ(ours.width, theirs.width);
    EXPECT_EQ(ours.height, theirs.height);
    // The sizes are compared first so that memcmp stays within both buffers. It compares bits, so
    // even 0.0 against -0.0 counts as a difference.
    EXPECT_TRUE(ours.acescg.size() == theirs.acescg.size() &&
                std::memcmp(ours.acescg.data(), theirs.acescg.data(),
                            ours.acescg.size() * sizeof(float)) == 0);
    EXPECT_TRUE(ours.display == theirs.display);
    for (float v : ours.acescg) {
      // A NaN fails this too, since every ordered comparison with it is false.
      ASSERT_TRUE(v >= 0.0f && v <= 1.0001f) << v;
    }

    // The studio's import of the same file: the picture, or a clean refusal.
    auto imported = decode_raw_to_acescg(p, std::nullopt, nullptr, bytes.size(), "DNG");
    // The file has no embedded preview to fall back on, so the import has to succeed exactly when
    // the reference decode did. The sizes compare directly because both buffers hold four bytes a
    // pixel.
    if (theirs.error.empty()) {
      ASSERT_TRUE(imported) << imported.error().to_string();
      EXPECT_EQ(imported->image.data().size(), ours.display.size());
    } else {
      EXPECT_FALSE(imported);
    }
    // Removes the whole directory around the file, so `write_temp` must not place it beside
    // anything still needed.
    fs::remove_all(p.parent_path());
  }
}

}  // namespace
}  // namespace zavren::raw_io
