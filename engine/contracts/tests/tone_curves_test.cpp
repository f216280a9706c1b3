#include "zavren/contracts/tone_curves.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "record_test_support.hpp"
#include "zavren/contracts/tone_curves_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_read_errors;
using test::expect_reads;
using test::expect_round_trip;
using test::FailsWith;
using test::ReadsAs;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

ToneCurveLut diagonal_lut() {
  ToneCurveLut lut{};
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<float>(i) / 255.0f;
  return lut;
}

float level(int i) {
  return static_cast<float>(i) / 255.0f;
}

// ---- lookup table ----------------------------------------------------------------------------

TEST(ToneCurveLut, DiagonalCurvesGiveExactlyTheInputLevels) {
  const std::vector<CurvePoints> diagonal_cases = {
      {},                                    // too few points: the default diagonal
      {{0.3f, 0.7f}},                        // likewise
      {{0.0f, 0.0f}, {1.0f, 1.0f}},          // the default itself
      {{1.0f, 1.0f}, {0.0f, 0.0f}},          // sorted first
      {{0.00005f, 0.0f}, {1.0f, 0.99995f}},  // within the identity shortcut's tolerance
      {{-0.5f, -2.0f}, {3.0f, 1.0f}},        // clamped onto the diagonal
  };
  for (const CurvePoints& points : diagonal_cases) {
    SCOPED_TRACE(::testing::PrintToString(points));
    EXPECT_EQ(build_tone_curve_lut(points), diagonal_lut());
  }
}

TEST(ToneCurveLut, NearlyDiagonalPairOutsideTheShortcutIsInterpolated) {
  // x0 = 0.0002 is outside the 1e-4 shortcut tolerance: the Hermite path draws the straight
  // line from (0.0002, 0) to (1, 1), which is not the diagonal.
  const ToneCurveLut lut = build_tone_curve_lut(CurvePoints{{0.0002f, 0.0f}, {1.0f, 1.0f}});
  EXPECT_EQ(lut[0], 0.0f);
  EXPECT_EQ(lut[255], 1.0f);
  EXPECT_NE(lut, diagonal_lut());
  for (int i = 1; i < 255; ++i) {
    EXPECT_NEAR(lut[i], (level(i) - 0.0002f) / 0.9998f, 1e-6f) << i;
  }
}

TEST(ToneCurveLut, FlatOutsideThePointsAndStraightBetweenTwo) {
  const ToneCurveLut lut = build_tone_curve_lut(CurvePoints{{0.25f, 0.1f}, {0.75f, 0.9f}});
  for (int i = 0; i < 256; ++i) {
    const float t = level(i);
    if (t <= 0.25f) {
      EXPECT_EQ(lut[i], 0.1f) << i;
    } else if (t >= 0.75f) {
      EXPECT_EQ(lut[i], 0.9f) << i;
    } else {
      EXPECT_NEAR(lut[i], 0.1f + (t - 0.25f) * 1.6f, 1e-6f) << i;
    }
  }
}

TEST(ToneCurveLut, EqualXPointsSplitTheCurveAtThatX) {
  // Inputs up to 0.5 follow the segment ending at (0.5, 0.2); inputs above it the segment
  // starting at (0.5, 0.8).
  const ToneCurveLut lut =
      build_tone_curve_lut(CurvePoints{{0.0f, 0.0f}, {0.5f, 0.2f}, {0.5f, 0.8f}, {1.0f, 1.0f}});
  EXPECT_EQ(lut[0], 0.0f);
  EXPECT_EQ(lut[255], 1.0f);
  for (int i = 1; i < 256; ++i) {
    SCOPED_TRACE(i);
    if (level(i) <= 0.5f) {
      EXPECT_GE(lut[i], 0.0f);
      EXPECT_LE(lut[i], 0.2f);
    } else {
      EXPECT_GE(lut[i], 0.8f);
      EXPECT_LE(lut[i], 1.0f);
    }
    if (i != 128) {
      EXPECT_GE(lut[i], lut[i - 1]);  // monotone within each segment
    }
  }
  EXPECT_GT(lut[128] - lut[127], 0.5f);  // the jump between the two segments

  // Only the two equal-x points: a step at 0.5.
  const ToneCurveLut step = build_tone_curve_lut(CurvePoints{{0.5f, 0.2f}, {0.5f, 0.8f}});
  for (int i = 0; i < 256; ++i) EXPECT_EQ(step[i], level(i) <= 0.5f ? 0.2f : 0.8f) << i;
}

TEST(ToneCurveLut, EachSegmentStaysBetweenItsEndLevels) {
  // The limited tangents keep every segment monotone: no entry overshoots the levels of the
  // two points around its input, so steep curves, peaks and zig-zags stay inside 0..1 and
  // rising points give a rising table.
  const std::vector<CurvePoints> cases = {
      {{0.0f, 0.0f}, {0.1f, 0.9f}, {1.0f, 1.0f}},
      {{0.0f, 0.0f}, {0.1f, 0.5f}, {1.0f, 0.6f}},
      {{0.0f, 0.2f}, {0.9f, 0.3f}, {1.0f, 0.9f}},
      {{0.0f, 0.0f}, {0.3f, 0.1f}, {0.35f, 0.7f}, {0.4f, 0.72f}, {1.0f, 0.8f}},
      {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}},
      {{0.0f, 0.0f}, {0.5f, 0.8f}, {0.7f, 0.2f}, {1.0f, 1.0f}},
      {{0.0f, 1.0f}, {0.02f, 0.0f}, {0.04f, 1.0f}, {1.0f, 0.0f}},
      {{0.0f, 0.0f}, {0.45f, 0.0f}, {0.5f, 1.0f}, {0.55f, 1.0f}, {1.0f, 1.0f}},
  };
  for (const CurvePoints& points : cases) {
    SCOPED_TRACE(::testing::PrintToString(points));
    const ToneCurveLut lut = build_tone_curve_lut(points);
    EXPECT_EQ(lut[0], points.front()[1]);
    EXPECT_EQ(lut[255], points.back()[1]);
    std::size_t k = 1;
    for (int i = 1; i < 255; ++i) {
      while (level(i) > points[k][0]) ++k;
      const float lo = std::min(points[k - 1][1], points[k][1]);
      const float hi = std::max(points[k - 1][1], points[k][1]);
      EXPECT_GE(lut[i], lo) << i;
      EXPECT_LE(lut[i], hi) << i;
    }
  }
}

TEST(ToneCurveLut, HermiteValuesAtSegmentMidpoints) {
  // Inputs 51/255 = 0.2 and 153/255 = 0.6 sit in the middle of segments 0.4 wide, where the
  // Hermite weights are h00 = h01 = 1/2, h10 = 1/8, h11 = -1/8, so an entry is
  // (y0 + y1) / 2 + 0.05 * (m0 - m1) with the tangents m0, m1 of the segment's ends.
  struct Case {
    CurvePoints points;
    int input;
    float expected;
  };
  const std::vector<Case> cases = {
      // Secants 0.5 and 4/3: the inner tangent is their mean, 11/12.
      {{{0.0f, 0.0f}, {0.4f, 0.2f}, {1.0f, 1.0f}}, 51, 0.1f + 0.05f * (0.5f - 11.0f / 12.0f)},
      // The curve turns at (0.4, 0.8): its tangent there is 0.
      {{{0.0f, 0.0f}, {0.4f, 0.8f}, {1.0f, 0.0f}}, 51, 0.4f + 0.05f * 2.0f},
      // Secants 2.25, 0.125, 0.25: the middle segment's tangents (1.1875, 0.1875) are limited
      // to a circle of radius 3 in units of its secant, which lowers the tangent at (0.4, 0.9)
      // to 0.37041 for the first segment as well.
      {{{0.0f, 0.0f}, {0.4f, 0.9f}, {0.8f, 0.95f}, {1.0f, 1.0f}}, 51, 0.5439794f},
      {{{0.0f, 0.0f}, {0.4f, 0.9f}, {0.8f, 0.95f}, {1.0f, 1.0f}}, 153, 0.9405963f},
      // Secants 0.125 and 0.7: the first segment's tangents (0.125, 0.4125) are 1 and 3.3 of its
      // secant, a square sum of 11.89, just past the limit of 9, so both shrink by 3 / sqrt(11.89)
      // (to 0.1087 and 0.3589; unlimited the entry would be 0.010625).
      {{{0.0f, 0.0f}, {0.4f, 0.05f}, {1.0f, 0.47f}}, 51, 0.0124934f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.points));
    EXPECT_NEAR(build_tone_curve_lut(c.points)[c.input], c.expected, 1e-6f);
  }
}

TEST(ToneCurveLut, PointsWithNaNAreLeftOutAndInfinitiesClamped) {
  EXPECT_EQ(build_tone_curve_lut(CurvePoints{{kNaN, 0.5f}, {0.0f, 0.0f}, {1.0f, 1.0f}}),
            diagonal_lut());
  EXPECT_EQ(build_tone_curve_lut(CurvePoints{{0.5f, kNaN}, {0.25f, 0.1f}}), diagonal_lut());
  EXPECT_EQ(build_tone_curve_lut(CurvePoints{{-kInf, -kInf}, {kInf, kInf}}), diagonal_lut());
}

// The tone curve of a real camera profile: 8192 rising points. Its table must rise as well and
// follow the points closely, since the raw decoder renders with it.
std::vector<float> dcp_profile_tone_curve(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at))) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + 1))) << 8;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (bytes.size() < 8 || bytes.compare(0, 4, "IIRC") != 0) return {};
  const std::size_t ifd = u32(4);
  const std::uint32_t entries = u16(ifd);
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::size_t entry = ifd + 2 + 12 * e;
    constexpr std::uint32_t kProfileToneCurve = 50940;
    constexpr std::uint32_t kFloatType = 11;
    if (u16(entry) != kProfileToneCurve || u16(entry + 2) != kFloatType) continue;
    const std::uint32_t count = u32(entry + 4);
    const std::size_t offset = u32(entry + 8);
    std::vector<float> values(count);
    if (offset + 4 * std::size_t{count} > bytes.size()) return {};
    std::memcpy(values.data(), bytes.data() + offset, 4 * std::size_t{count});
    return values;
  }
  return {};
}

TEST(ToneCurveLut, CameraProfileToneCurveGivesARisingCloseTable) {
  const std::vector<float> flat =
      dcp_profile_tone_curve(std::string(ZAVREN_FIXTURES_DIR) + "/dcp/canon_eos_20d.dcp");
  ASSERT_EQ(flat.size(), 16384u);
  CurvePoints points;
  for (std::size_t k = 0; k + 1 < flat.size(); k += 2) points.push_back({flat[k], flat[k + 1]});

  const ToneCurveLut lut = build_tone_curve_lut(points);
  EXPECT_EQ(lut[0], points.front()[1]);
  EXPECT_EQ(lut[255], points.back()[1]);
  for (int i = 1; i < 256; ++i) {
    EXPECT_GE(lut[i], lut[i - 1]) << i;
    // Nearest profile point at or above the input level; the points are 1/8191 apart.
    const float t = level(i);
    std::size_t k = 0;
    while (k + 1 < points.size() && points[k][0] < t) ++k;
    EXPECT_NEAR(lut[i], points[k][1], 2e-3f) << i;
  }
}

// The curve sampled anywhere is the table's curve: the same values at the table's levels, and
// in between within the levels of its neighbours (the curve is monotone). NaN counts as 0.
TEST(ToneCurveLut, SamplesAnywhereFollowTheTable) {
  const CurvePoints s_curve = {{0, 0}, {0.25f, 0.15f}, {0.5f, 0.5f}, {0.75f, 0.86f}, {1, 1}};
  for (const CurvePoints& points : {s_curve, identity_curve_points()}) {
    const ToneCurveLut lut = build_tone_curve_lut(points);
    std::vector<float> levels;
    for (int i = 0; i < 256; ++i) levels.push_back(level(i));
    EXPECT_EQ(sample_tone_curve(points, levels), std::vector<float>(lut.begin(), lut.end()));
    for (int i = 0; i < 255; ++i) {
      const float between = (level(i) + level(i + 1)) / 2;
      const float v = sample_tone_curve(points, std::vector<float>{between})[0];
      EXPECT_GE(v, lut[i]) << i;
      EXPECT_LE(v, lut[i + 1]) << i;
    }
    EXPECT_EQ(sample_tone_curve(points, std::vector<float>{std::nanf(""), -1, 2}),
              (std::vector<float>{lut[0], lut[0], lut[255]}));
  }
}

// ---- point preparation and the record operations ----------------------------------------------

TEST(PrepareCurvePoints, ClampsSortsStablyAndCompletesShortLists) {
  struct Case {
    CurvePoints input;
    CurvePoints expected;
  };
  const std::vector<Case> cases = {
      {{}, {{0.0f, 0.0f}, {1.0f, 1.0f}}},
      {{{0.4f, 0.6f}}, {{0.0f, 0.0f}, {1.0f, 1.0f}}},
      {{{-0.5f, 2.0f}, {0.5f, 0.5f}}, {{0.0f, 1.0f}, {0.5f, 0.5f}}},
      // Only x is compared; equal x keep their input order.
      {{{0.5f, 0.9f}, {0.2f, 0.1f}, {0.5f, 0.1f}, {0.0f, 0.3f}},
       {{0.0f, 0.3f}, {0.2f, 0.1f}, {0.5f, 0.9f}, {0.5f, 0.1f}}},
      {{{kInf, -kInf}, {0.5f, 0.5f}}, {{0.5f, 0.5f}, {1.0f, 0.0f}}},
      // A point with a NaN coordinate is dropped before the count is taken.
      {{{0.2f, kNaN}, {0.8f, 0.3f}, {0.1f, 0.6f}}, {{0.1f, 0.6f}, {0.8f, 0.3f}}},
      {{{kNaN, 0.5f}, {0.3f, 0.3f}}, {{0.0f, 0.0f}, {1.0f, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(prepare_curve_points(c.input), c.expected);
  }
}

TEST(ToneCurves, DefaultIsTheDiagonalAndIdentity) {
  const ToneCurves d{};
  for (const CurvePoints* curve : {&d.rgb, &d.red, &d.green, &d.blue}) {
    EXPECT_EQ(*curve, (CurvePoints{{0.0f, 0.0f}, {1.0f, 1.0f}}));
  }
  EXPECT_TRUE(d.is_identity());
  EXPECT_EQ(d.sanitized(), d);
}

TEST(ToneCurves, IdentityTestLooksAtTheStoredPoints) {
  struct Case {
    CurvePoints green;
    bool identity;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{{0.2f, 0.2f}, {0.8f, 0.8f}}, true},  // flat ends in the table, yet identity
      {{{0.5f, 0.5009f}}, true},
      {{{0.5f, 0.502f}}, false},
      {{{1.0f, 1.0f}, {0.0f, 0.0f}, {0.3f, 0.3f}}, true},
      {{{0.0f, 0.0f}, {0.5f, 0.6f}, {1.0f, 1.0f}}, false},
      {{{0.5f, kNaN}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.green));
    ToneCurves curves{};
    curves.green = c.green;
    EXPECT_EQ(curves.is_identity(), c.identity);
  }
}

TEST(ToneCurves, SanitizedPreparesEachCurve) {
  const ToneCurves messy{
      .rgb = {},
      .red = {{0.9f, 1.5f}, {0.1f, -0.2f}},
      .green = {{0.5f, kNaN}, {0.2f, 0.3f}, {0.7f, 0.6f}},
      .blue = {{0.6f, 0.4f}},
  };
  const ToneCurves expected{
      .rgb = {{0.0f, 0.0f}, {1.0f, 1.0f}},
      .red = {{0.1f, 0.0f}, {0.9f, 1.0f}},
      .green = {{0.2f, 0.3f}, {0.7f, 0.6f}},
      .blue = {{0.0f, 0.0f}, {1.0f, 1.0f}},
  };
  EXPECT_EQ(messy.sanitized(), expected);
}

TEST(ToneCurves, ScaledMovesEachPointTowardTheDiagonal) {
  ToneCurves inverted{};
  inverted.rgb = {{1.0f, 0.0f}, {0.0f, 1.0f}};  // prepared (sorted) before scaling
  inverted.blue = {{0.25f, 0.75f}, {0.5f, 0.5f}, {2.0f, 0.0f}};

  const ToneCurves half = inverted.scaled(0.5f);
  EXPECT_EQ(half.rgb, (CurvePoints{{0.0f, 0.5f}, {1.0f, 0.5f}}));
  EXPECT_EQ(half.blue, (CurvePoints{{0.25f, 0.5f}, {0.5f, 0.5f}, {1.0f, 0.5f}}));
  EXPECT_EQ(half.red, ToneCurves{}.red);

  const ToneCurves none = inverted.scaled(0.0f);
  EXPECT_EQ(none.rgb, (CurvePoints{{0.0f, 0.0f}, {1.0f, 1.0f}}));
  EXPECT_EQ(none.blue, (CurvePoints{{0.25f, 0.25f}, {0.5f, 0.5f}, {1.0f, 1.0f}}));
  EXPECT_TRUE(none.is_identity());

  EXPECT_EQ(inverted.scaled(1.0f), inverted.sanitized());
  // Out-of-range factors are bounded: never past the given curve or the diagonal, never NaN.
  EXPECT_EQ(inverted.scaled(3.0f), inverted.sanitized());
  EXPECT_EQ(inverted.scaled(-1.0f), none);
  EXPECT_EQ(inverted.scaled(kNaN), none);
}

// ---- JSON form ---------------------------------------------------------------------------------

ToneCurves with_rgb(CurvePoints rgb) {
  ToneCurves c{};
  c.rgb = std::move(rgb);
  return c;
}

TEST(ToneCurvesJson, ReadsPointsExactlyAsGiven) {
  expect_reads<ToneCurves>({
      {"{}", ToneCurves{}},
      {"[]", ToneCurves{}},
      {R"({"rgb": []})", with_rgb({})},
      {R"({"rgb": [[1, 0], [0, 1]]})", with_rgb({{1.0f, 0.0f}, {0.0f, 1.0f}})},
      {R"({"rgb": [[2.5, -1e3]]})", with_rgb({{2.5f, -1000.0f}})},
      {R"([[[0.5, 0.25]]])", with_rgb({{0.5f, 0.25f}})},
      {R"({"blue": [[0.1, 0.2]], "rgb": [[0.3, 0.4]], "other": {"rgb": null}})",
       ToneCurves{.rgb = {{0.3f, 0.4f}},
                  .red = identity_curve_points(),
                  .green = identity_curve_points(),
                  .blue = {{0.1f, 0.2f}}}},
      {R"([[], [], [], []])", ToneCurves{{}, {}, {}, {}}},
  });
}

// A curve of more points than the editor places (a sidecar once held a million, and every render
// then took seconds) reads as 16 of its prepared points, in every reader; 16 read as given.
TEST(ToneCurvesJson, LongCurvesAreThinnedToTheEditorsPoints) {
  auto curve_text = [](std::size_t n) {
    std::string text = R"({"red": [)";
    for (std::size_t i = 0; i < n; ++i) {
      const float x = static_cast<float>(n - 1 - i) / static_cast<float>(n - 1);  // descending
      text += (i ? "," : "") + ("[" + std::to_string(x) + "," + std::to_string(x * x) + "]");
    }
    return text + "]}";
  };
  const std::string sixteen = curve_text(16);
  auto as_given = json::read_json_text<ToneCurves>(sixteen);
  ASSERT_TRUE(as_given.has_value());
  ASSERT_EQ(as_given->red.size(), 16u);
  EXPECT_EQ(as_given->red.front()[0], 1.0f);  // not sorted

  const std::string many = curve_text(1'000'000);
  auto from_text = json::read_json_text<ToneCurves>(many);
  auto from_args = test::read_arg<ToneCurves>(many);
  ASSERT_TRUE(from_text.has_value());
  ASSERT_TRUE(from_args.has_value());
  EXPECT_EQ(*from_text, *from_args);
  const CurvePoints& red = from_text->red;
  ASSERT_EQ(red.size(), kMaxCurvePoints);
  EXPECT_EQ(red.front(), (CurvePoint{0.0f, 0.0f}));
  EXPECT_EQ(red.back(), (CurvePoint{1.0f, 1.0f}));
  EXPECT_TRUE(std::is_sorted(red.begin(), red.end()));
  EXPECT_NEAR(red[5][0], 1.0f / 3.0f, 1e-5f);  // evenly spaced between the ends
  EXPECT_EQ(from_text->rgb, identity_curve_points());
}

TEST(ToneCurvesJson, RefusesMalformedCurvesAndPoints) {
  expect_read_errors<ToneCurves>({
      {R"({"red": null})", "invalid type: null, expected a sequence"},
      {R"({"red": {}})", "invalid type: map, expected a sequence"},
      {R"({"rgb": [5]})", "invalid type: integer `5`, expected an array of length 2"},
      {R"({"rgb": [[0.5]]})", "invalid length 1, expected an array of length 2"},
      {R"({"rgb": [[0.5, 0.5, 0.5]]})", "trailing characters"},
      {R"({"rgb": [[0.5, null]]})", "invalid type: null, expected f32"},
      {R"({"rgb": [[0.5, "1"]]})", "invalid type: string \"1\", expected f32"},
      {R"({"rgb": [], "rgb": []})", "duplicate field `rgb`"},
      {R"([[], [], [], [], []])", "trailing characters"},
      {"null", "invalid type: null, expected struct ToneCurves"},
      {"true", "invalid type: boolean `true`, expected struct ToneCurves"},
  });
}

TEST(ToneCurvesJson, WritesEveryCurveInDeclaredOrder) {
  EXPECT_EQ(json::to_json_text(ToneCurves{}),
            R"({"rgb":[[0.0,0.0],[1.0,1.0]],"red":[[0.0,0.0],[1.0,1.0]],)"
            R"("green":[[0.0,0.0],[1.0,1.0]],"blue":[[0.0,0.0],[1.0,1.0]]})");

  const ToneCurves c{.rgb = {{0.25f, 0.1f}}, .red = {}, .green = {}, .blue = {}};
  EXPECT_EQ(json::to_json_text(c), R"({"rgb":[[0.25,0.1]],"red":[],"green":[],"blue":[]})");
  EXPECT_EQ(json::to_json_text_pretty(c, "  "),
            "{\n"
            "  \"rgb\": [\n"
            "    [\n"
            "      0.25,\n"
            "      0.1\n"
            "    ]\n"
            "  ],\n"
            "  \"red\": [],\n"
            "  \"green\": [],\n"
            "  \"blue\": []\n"
            "}");
  expect_round_trip(c);
  expect_round_trip(ToneCurves{.rgb = {{1.0f / 3.0f, 1e-7f}, {0.5f, 0.5f}},
                               .red = {{-0.0f, 2.0f}},
                               .green = {},
                               .blue = identity_curve_points()});
}

TEST(ToneCurvesJson, SanitizedCurvesWithNonFiniteInputReadBack) {
  const ToneCurves broken{.rgb = {{kNaN, 0.5f}, {0.2f, kInf}, {-kInf, 0.1f}},
                          .red = {{0.5f, kNaN}},
                          .green = {{kNaN, kNaN}, {kNaN, 0.0f}},
                          .blue = {}};
  const ToneCurves clean = broken.sanitized();
  EXPECT_EQ(clean.rgb, (CurvePoints{{0.0f, 0.1f}, {0.2f, 1.0f}}));
  expect_round_trip(clean);
}

}  // namespace
}  // namespace zavren::contracts
