#include "zavren/preview_tone/global_develop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zavren::preview_tone {
namespace {

using contracts::PreviewAdjustments;

GlobalDevelopParams params_of(const PreviewAdjustments& a) {
  return make_global_develop_params(a.sanitized(), color_mgmt::LabStats{});
}

TEST(DevelopSteps, GrainHashKnownValues) {
  struct Case {
    std::uint32_t x, y, low16;
  };
  for (const Case c : {Case{0, 0, 0}, Case{1, 0, 29142}, Case{0, 1, 42021}, Case{123, 456, 64066},
                       Case{4000, 3000, 52962}}) {
    EXPECT_EQ(grain_hash(c.x, c.y), static_cast<float>(c.low16) / 32767.5f - 1.0f)
        << c.x << "," << c.y;
  }
}

TEST(DevelopSteps, FloorWithoutTheLibraryCallMatchesFloor) {
  for (float v : {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, -2.0f, 2.999999f, -2.999999f, 359.99997f,
                  -1e-30f, 1e-30f, 8388607.5f, -8388607.5f, 2147483520.0f, -2147483648.0f, 3e9f,
                  -3e9f, std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(floor_float(v), std::floor(v)) << v;
  }
  EXPECT_TRUE(std::isnan(floor_float(std::numeric_limits<float>::quiet_NaN())));
}

TEST(DevelopSteps, ShoulderBoundsBrightLight) {
  EXPECT_EQ(shoulder(0.5f), 0.5f);
  EXPECT_EQ(shoulder(0.85f), 0.85f);
  EXPECT_EQ(shoulder(-0.2f), 0.0f);
  EXPECT_NEAR(shoulder(1.0f), 0.85f + 0.15f / 1.375f, 1e-6f);
  // Exposure +4 multiplies by 16: even the brightest input stays below 1.25.
  for (float v : {1.0f * 16.0f, 100.0f, 1e6f}) {
    EXPECT_LT(shoulder(v), 1.25f);
    EXPECT_GT(shoulder(v), 1.2f);
  }
}

TEST(DevelopSteps, HsvRoundTripAndHueDistance) {
  for (const Rgb c : {Rgb{1, 0, 0}, Rgb{0.2f, 0.7f, 0.4f}, Rgb{0.9f, 0.1f, 0.8f},
                      Rgb{0.5f, 0.5f, 0.5f}, Rgb{0.3f, 0.1f, 0.95f}}) {
    const Rgb back = hsv_to_rgb(rgb_to_hsv(c));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c[i], 1e-5f);
  }
  EXPECT_FLOAT_EQ(rgb_to_hsv({1, 0, 0})[0], 0.0f);
  EXPECT_FLOAT_EQ(rgb_to_hsv({0, 1, 0})[0], 120.0f);
  EXPECT_FLOAT_EQ(rgb_to_hsv({0, 0, 1})[0], 240.0f);
  EXPECT_FLOAT_EQ(rgb_to_hsv({1, 0, 0.5f})[0], 330.0f);  // the negative sextant wraps
  EXPECT_FLOAT_EQ(hue_distance(350, 10), 20);
  EXPECT_FLOAT_EQ(hue_distance(10, 350), 20);
  EXPECT_FLOAT_EQ(hue_distance(0, 180), 180);
  EXPECT_FLOAT_EQ(hue_distance(90, 90 + 720), 0);
}

TEST(DevelopSteps, CurveLookupInterpolatesAndClamps) {
  contracts::ToneCurves curves;
  curves.rgb = {{0.0f, 0.0f}, {0.5f, 0.7f}, {1.0f, 1.0f}};
  const CurveTable table = build_curve_table(curves);
  // Identity columns give i / 255 back.
  EXPECT_FLOAT_EQ(table[51][1], 51.0f / 255.0f);
  EXPECT_FLOAT_EQ(curve_lookup(table, 1, 0.2f), 0.2f);
  EXPECT_EQ(curve_lookup(table, 0, 1.0f), table[255][0]);
  EXPECT_EQ(curve_lookup(table, 0, 7.0f), table[255][0]);
  EXPECT_EQ(curve_lookup(table, 0, -1.0f), table[0][0]);
  const float mid = curve_lookup(table, 0, 100.5f / 255.0f);
  EXPECT_NEAR(mid, 0.5f * (table[100][0] + table[101][0]), 1e-6f);
}

// Vibrance boosts dull colours; a warm, skin-like order (R > G > B) gets 45 % of the boost,
// while saturation alone treats every order alike.
TEST(DevelopSteps, VibranceProtectsWarmColours) {
  PreviewAdjustments a;
  a.vibrance = 100;
  const GlobalDevelopParams p = params_of(a);
  auto factor = [&](Rgb v) {
    const float luma = ap1_luminance(v);
    const Rgb out = step_vibrance_saturation(v, p);
    return (out[0] - luma) / (v[0] - luma);
  };
  const float warm = factor({0.5f, 0.3f, 0.1f});
  const float cool = factor({0.1f, 0.3f, 0.5f});
  EXPECT_NEAR(warm - 1.0f, 0.45f * (cool - 1.0f), 1e-4f);

  PreviewAdjustments s;
  s.saturation = 60;
  const GlobalDevelopParams ps = params_of(s);
  const Rgb warm_px = {0.5f, 0.3f, 0.1f};
  const Rgb out = step_vibrance_saturation(warm_px, ps);
  const float luma = ap1_luminance(warm_px);
  EXPECT_NEAR((out[0] - luma) / (warm_px[0] - luma), 1.0f + 0.6f * 0.85f, 1e-5f);
}

TEST(DevelopPixel, NeutralSettingsKeepMidtonesAndCompressWhite) {
  const GlobalDevelopParams p = params_of(PreviewAdjustments{});
  const CurveTable curves = build_curve_table(contracts::ToneCurves{});
  for (int v = 0; v <= 200; ++v) {
    const float c = static_cast<float>(v) / 255.0f;
    const Rgb out = develop_pixel({c, c, c}, c, c, 0, 0, 1, 1, p, curves);
    for (float o : out) EXPECT_NEAR(o * 255.0f, static_cast<float>(v), 0.5f) << v;
  }
  // White is 1.0 in ACEScg; the shoulder brings it to 0.959, which encodes to byte 250.
  const Rgb white = develop_pixel({1, 1, 1}, 1, 1, 0, 0, 1, 1, p, curves);
  for (float o : white) EXPECT_NEAR(o * 255.0f, 250.36f, 0.02f);
}

TEST(DevelopPixel, ExposureDoublesLinearLight) {
  PreviewAdjustments a;
  a.exposure = 1;
  const GlobalDevelopParams p = params_of(a);
  const CurveTable curves = build_curve_table(contracts::ToneCurves{});
  // Linear 0.1 grey becomes 0.2 (both below the shoulder).
  const float in = srgb_encode(0.1f);
  const Rgb out = develop_pixel({in, in, in}, in, in, 0, 0, 1, 1, p, curves);
  for (float o : out) EXPECT_NEAR(srgb_decode(o), 0.2f, 1e-4f);
}

TEST(DevelopPixel, BlackAndWhiteAndVignette) {
  PreviewAdjustments a;
  a.black_and_white = true;
  a.vignette = -100;
  const GlobalDevelopParams p = params_of(a);
  const CurveTable curves = build_curve_table(contracts::ToneCurves{});
  const Rgb centre = develop_pixel({0.8f, 0.3f, 0.2f}, 0, 0, 50, 50, 101, 101, p, curves);
  EXPECT_EQ(centre[0], centre[1]);
  EXPECT_EQ(centre[1], centre[2]);
  const Rgb corner = develop_pixel({0.8f, 0.3f, 0.2f}, 0, 0, 0, 0, 101, 101, p, curves);
  // Corner: r2 ≈ 0.98, factor 1 − 0.85·0.98 ≈ 0.167.
  EXPECT_NEAR(corner[0] / centre[0], 1.0f - 0.85f * ((1.0f - 1.0f / 101) * (1.0f - 1.0f / 101)),
              1e-3f);
}

TEST(DevelopPixel, ColourMatchMovesOnlyChromaWithoutLuminanceFlag) {
  PreviewAdjustments a;
  a.color_match.enabled = true;
  a.color_match.reference_name = "ref.jpg";
  a.color_match.strength = 100;
  a.color_match.match_luminance = false;
  a.color_match.target_mean_lab = {70, 20, -10};
  a.color_match.target_std_lab = {20, 10, 10};
  color_mgmt::LabStats source;
  source.mean = {50, 0, 0};
  source.std = {20, 10, 10};
  GlobalDevelopParams p = make_global_develop_params(a.sanitized(), source);
  ASSERT_TRUE(p.colour_match);
  const Rgb px = {0.5f, 0.5f, 0.5f};
  const color_mgmt::Lab before = color_mgmt::srgb_to_lab(px);
  const color_mgmt::Lab after = color_mgmt::srgb_to_lab(step_color_match(px, p));
  EXPECT_NEAR(after[0], before[0], 0.3f);
  EXPECT_NEAR(after[1], 20.0f, 0.5f);
  EXPECT_NEAR(after[2], -10.0f, 0.5f);

  a.color_match.match_luminance = true;
  p = make_global_develop_params(a.sanitized(), source);
  const color_mgmt::Lab moved = color_mgmt::srgb_to_lab(step_color_match(px, p));
  EXPECT_NEAR(moved[0], 70.0f + (before[0] - 50.0f), 0.5f);
}

TEST(DevelopSteps, DiagonalCurveTablesPassValuesThrough) {
  // A master curve alone: the three channel tables are the diagonal, and the step gives the
  // master lookup itself (no second interpolation's rounding).
  PreviewAdjustments a;
  a.tone_curves.rgb = {{0, 0.05f}, {0.5f, 0.6f}, {1, 1}};
  const GlobalDevelopParams p = params_of(a);
  EXPECT_EQ(p.curve_diagonal, (std::array<bool, 4>{false, true, true, true}));
  const CurveTable table = build_curve_table(a.sanitized().tone_curves);
  for (float v : {0.0f, 0.13f, 0.5f, 0.777f, 1.0f}) {
    const Rgb out = step_curves({v, v, v}, p, table);
    for (float o : out) EXPECT_EQ(o, curve_lookup(table, 0, v)) << v;
  }
}

// With every optional step idle the encoded steps are skipped and the develop writes its bytes
// straight from the linear result.
TEST(DevelopParams, NeutralSettingsLeaveTheEncodedStepsIdle) {
  EXPECT_TRUE(encoded_steps_idle(params_of(PreviewAdjustments{})));
  PreviewAdjustments a;
  a.grain = 5;
  EXPECT_FALSE(encoded_steps_idle(params_of(a)));
}

}  // namespace
}  // namespace zavren::preview_tone
