#include "zavren/preview_tone/white_balance_pick.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "zavren/preview_tone/global_develop.hpp"

namespace zavren::preview_tone {
namespace {

// The sample as the develop renders it under the picked sliders, in 0..255.
Rgb rendered_under_pick(Rgb rgb) {
  const auto [warmth, tint] = estimate_white_balance(rgb);
  contracts::PreviewAdjustments a;
  a.warmth = warmth;
  a.tint = tint;
  const GlobalDevelopParams p = make_global_develop_params(a.sanitized(), color_mgmt::LabStats{});
  const CurveTable curves = build_curve_table(a.tone_curves);
  const float luma = rec709_luma(rgb);
  const Rgb out = develop_pixel(rgb, luma, luma, 0, 0, 1, 1, p, curves);
  return {out[0] * 255.0f, out[1] * 255.0f, out[2] * 255.0f};
}

TEST(WhiteBalanceEstimate, CastsTurnGreyAndTheSignsFollowTheCast) {
  struct Case {
    const char* name;
    Rgb rgb;
    int warmth_sign;
    int tint_sign;
  };
  constexpr float k = 1.0f / 255.0f;
  const Case cases[] = {
      {"grey", {0.5f, 0.5f, 0.5f}, 0, 0},
      {"black counts as a 0.01 grey", {0.0f, 0.0f, 0.0f}, 0, 0},
      {"white", {1.0f, 1.0f, 1.0f}, 0, 0},
      {"warm", {140 * k, 128 * k, 112 * k}, -1, 0},
      {"light warm", {235 * k, 220 * k, 196 * k}, -1, 0},
      {"cool", {110 * k, 125 * k, 145 * k}, 1, 0},
      {"dark cool", {40 * k, 44 * k, 52 * k}, 1, 0},
      {"green", {110 * k, 140 * k, 112 * k}, 0, 1},
      {"magenta", {140 * k, 124 * k, 138 * k}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [warmth, tint] = estimate_white_balance(c.rgb);
    EXPECT_EQ(warmth, std::round(warmth));
    EXPECT_EQ(tint, std::round(tint));
    if (c.warmth_sign == 0 && c.tint_sign == 0) {
      EXPECT_EQ(warmth, 0.0f);
      EXPECT_EQ(tint, 0.0f);
      EXPECT_FALSE(std::signbit(warmth) || std::signbit(tint));
    }
    if (c.warmth_sign != 0) {
      EXPECT_EQ(warmth > 0 ? 1 : -1, c.warmth_sign) << warmth;
    }
    if (c.tint_sign != 0) {
      EXPECT_EQ(tint > 0 ? 1 : -1, c.tint_sign) << tint;
    }
    const Rgb out = rendered_under_pick(c.rgb);
    EXPECT_NEAR(out[0], out[1], 1.0f) << out[0] << "," << out[1] << "," << out[2];
    EXPECT_NEAR(out[2], out[1], 1.0f) << out[0] << "," << out[1] << "," << out[2];
  }
}

TEST(WhiteBalanceEstimate, CastsBeyondTheSlidersGetTheNearestReachableValues) {
  // Pure blue and pure green cannot become grey; the pick stops at the sliders' bounds.
  const auto blue = estimate_white_balance({0.0f, 0.0f, 1.0f});
  EXPECT_EQ(blue[0], 100.0f);
  const auto green = estimate_white_balance({0.0f, 1.0f, 0.0f});
  EXPECT_EQ(green[1], 100.0f);
  // A strong warm cast: full cooling, and a tint that takes no magenta into the picture.
  const Rgb warm = {150 / 255.0f, 128 / 255.0f, 100 / 255.0f};
  EXPECT_EQ(estimate_white_balance(warm)[0], -100.0f);
  const Rgb out = rendered_under_pick(warm);
  EXPECT_GT(out[1], out[2]);
  EXPECT_LT(out[0] - out[2], 20.0f);
  // NaN counts as black.
  const auto nan = estimate_white_balance({NAN, NAN, NAN});
  EXPECT_EQ(nan[0], 0.0f);
  EXPECT_EQ(nan[1], 0.0f);
}

}  // namespace
}  // namespace zavren::preview_tone
