// The global develop's parameters: everything the fifteen sliders, the colour wheels, the HSL
// mixer, the tone curves and the colour match of an adjustments record ask of every pixel,
// prepared once per develop. The CPU develop (preview_tone) and the Vulkan develop (gpu_core)
// read the same prepared record, so a slider reaches both through one conversion.
//
//   const PreviewAdjustments a = adjustments.sanitized();
//   const GlobalDevelop develop = prepare_global_develop(a, stats);  // stats: colour match only
//   develop_global_cpu(src, develop.params, develop.curves, dst);
//
// Thread safety: pure functions of their arguments; safe on any thread.
#pragma once

#include <array>

#include "zavren/color_mgmt/lab.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::develop_params {

using Rgb = std::array<float, 3>;

// 256 entries of (master, red, green, blue): the four tone-curve tables interleaved. This is
// also the GPU's curve buffer (4096 bytes).
using CurveTable = std::array<std::array<float, 4>, 256>;

CurveTable build_curve_table(const contracts::ToneCurves& curves);

// Everything one develop needs per pixel, computed once from the sanitized adjustments.
struct GlobalDevelopParams {
  // The fifteen sliders as stored (mostly −100..100, exposure in EV).
  float exposure = 0, warmth = 0, tint = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0,
        blacks = 0, vibrance = 0, saturation = 0, clarity = 0, texture = 0, dehaze = 0,
        vignette = 0, grain = 0;
  bool black_and_white = false;
  // The shadows, midtones and highlights wheels as stored: hue (degrees), saturation, luminance.
  std::array<Rgb, 3> wheel_settings{};

  // Derived once per develop.
  float exposure_gain = 1;          // 2^exposure
  Rgb white_balance = {1, 1, 1};    // step 2 channel factors
  float contrast_power = 1;         // step 6 exponent
  std::array<Rgb, 3> wheel_tint{};  // shadows, midtones, highlights
  std::array<float, 3> wheel_luminance{};
  std::array<std::array<float, 3>, 8> hsl{};  // hue, saturation, luminance per band

  // Which optional steps run (the CPU develop's gates).
  bool zones = false;          // highlights, shadows, whites or blacks not 0
  bool neighbourhood = false;  // clarity or texture in use
  bool wheels = false;
  bool hsl_mixer = false;
  bool curves = false;
  // Per tone curve (master, red, green, blue): its table is exactly the diagonal (entry i is
  // i/255), so the step passes values through it unchanged instead of adding the rounding of
  // an interpolation.
  std::array<bool, 4> curve_diagonal{};
  bool colour_match = false;

  // Colour match.
  float match_weight = 0;  // strength / 100, at most 1
  bool match_luminance = true;
  color_mgmt::LabStats source;
  color_mgmt::LabStats target;
};

// Colour match is active: switched on, a reference name present and strength above 0.5. Only
// then does a develop need the statistics of the picture it develops.
bool colour_match_active(const contracts::ColorMatchState& match);

// The tint a colour wheel adds per channel: its hue turned to an angle, its saturation to an
// amplitude of at most 0.24.
Rgb wheel_tint(float hue_deg, float saturation);

// The parameters of `adjustments` (already sanitized) with the colour-match source statistics
// (read only when colour match is active).
GlobalDevelopParams make_global_develop_params(const contracts::PreviewAdjustments& adjustments,
                                               const color_mgmt::LabStats& source);

// The parameters and the curve table of one develop.
struct GlobalDevelop {
  GlobalDevelopParams params;
  CurveTable curves{};
};
GlobalDevelop prepare_global_develop(const contracts::PreviewAdjustments& sanitized,
                                     const color_mgmt::LabStats& source);

}  // namespace zavren::develop_params
