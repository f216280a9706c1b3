// The develop shader's uniform record, filled from the develop's prepared parameters: each member
// holds the settings the shader's table gives it, as stored (the shader does the scaling).
#include "shader_uniforms.hpp"

#include <gtest/gtest.h>

namespace zavren::gpu_core::detail {
namespace {

using contracts::PreviewAdjustments;

develop_params::GlobalDevelopParams params_of(const PreviewAdjustments& a,
                                              const color_mgmt::LabStats& stats = {}) {
  return develop_params::make_global_develop_params(a.sanitized(), stats);
}

TEST(DevelopUniforms, EveryMemberFromTheSettingsAsStored) {
  PreviewAdjustments a;
  a.exposure = 1.5f;
  a.contrast = 10;
  a.highlights = -20;
  a.shadows = 30;
  a.whites = 5;
  a.blacks = -6;
  a.warmth = 12;
  a.tint = -13;
  a.vibrance = 14;
  a.saturation = -15;
  a.clarity = 16;
  a.texture = -17;
  a.dehaze = 18;
  a.vignette = -19;
  a.grain = 21;
  a.black_and_white = true;
  a.color_wheels.shadows = {200, 11, -3};
  a.color_wheels.midtones = {40, 22, 4};
  a.color_wheels.highlights = {60, 33, 5};
  a.hsl.red = {1, 2, 3};
  a.hsl.magenta = {-4, -5, -6};
  const DevelopUniforms u = make_develop_uniforms(params_of(a));
  EXPECT_EQ(u.tone0, (Vec4{1.5f, 10, -20, 30}));
  EXPECT_EQ(u.tone1, (Vec4{5, -6, 12, -13}));
  EXPECT_EQ(u.color0, (Vec4{14, -15, 16, -17}));
  EXPECT_EQ(u.finish0, (Vec4{18, -19, 21, 1}));
  EXPECT_EQ(u.wheel_sh, (Vec4{200, 11, -3, 0}));
  EXPECT_EQ(u.wheel_mid, (Vec4{40, 22, 4, 0}));
  EXPECT_EQ(u.wheel_hi, (Vec4{60, 33, 5, 0}));
  EXPECT_EQ(u.hsl[0], (Vec4{1, 2, 3, 0}));
  EXPECT_EQ(u.hsl[1], (Vec4{0, 0, 0, 0}));
  EXPECT_EQ(u.hsl[7], (Vec4{-4, -5, -6, 0}));
}

TEST(DevelopUniforms, ColourMatchStatisticsOnlyWhenActive) {
  PreviewAdjustments a;
  a.color_match = {true, {}, "ref", {62, 12, 18}, {18, 14, 9}, 85, false};
  const color_mgmt::LabStats stats{{41, 2, 3}, {12, 6, 7}};
  DevelopUniforms u = make_develop_uniforms(params_of(a, stats));
  EXPECT_EQ(u.cm_src_mean, (Vec4{41, 2, 3, 0.85f}));
  EXPECT_EQ(u.cm_src_std, (Vec4{12, 6, 7, 0}));
  EXPECT_EQ(u.cm_tgt_mean, (Vec4{62, 12, 18, 0}));
  EXPECT_EQ(u.cm_tgt_std, (Vec4{18, 14, 9, 0}));
  // Strength 0.5 is off: the neutral statistics, so the shader skips the step; the luminance
  // flag and the target are filled either way.
  a.color_match.strength = 0.5f;
  a.color_match.match_luminance = true;
  u = make_develop_uniforms(params_of(a, stats));
  EXPECT_EQ(u.cm_src_mean, (Vec4{50, 0, 0, 0}));
  EXPECT_EQ(u.cm_src_std, (Vec4{20, 10, 10, 1}));
  EXPECT_EQ(u.cm_tgt_mean, (Vec4{62, 12, 18, 0}));
}

}  // namespace
}  // namespace zavren::gpu_core::detail
