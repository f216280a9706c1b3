/*
 * Turns one set of adjustments into the record and curve table that a develop reads per pixel.
 * Sliders are copied as stored, then gains, factors and tints are derived from them, and flags
 * record which optional steps have work to do. The flags use different thresholds, and some
 * derived values are filled in even when their step is off, so a reader must test the flag first.
 * Nothing is cached between calls.
 */
#include "zavren/develop_params/global_develop_params.hpp"

#include <algorithm>
#include <cmath>

namespace zavren::develop_params {

CurveTable build_curve_table(const contracts::ToneCurves& curves) {
  const contracts::ToneCurveLut master = contracts::build_tone_curve_lut(curves.rgb);
  const contracts::ToneCurveLut red = contracts::build_tone_curve_lut(curves.red);
  const contracts::ToneCurveLut green = contracts::build_tone_curve_lut(curves.green);
  const contracts::ToneCurveLut blue = contracts::build_tone_curve_lut(curves.blue);
  CurveTable table{};
  for (std::size_t i = 0; i < 256; ++i) table[i] = {master[i], red[i], green[i], blue[i]};
  return table;
}

bool colour_match_active(const contracts::ColorMatchState& match) {
  return match.enabled && match.reference_name.has_value() && match.strength > 0.5f;
}

// The three cosines are 120 degrees apart (2.0943952 radians), so they sum to zero up to rounding:
// the tint shifts colour without changing the channel total. Hue 0 at saturation 100 gives about
// (0.24, -0.12, -0.12); hue 120 peaks in green and 240 in blue.
Rgb wheel_tint(float hue_deg, float saturation) {
  const float angle = hue_deg * 0.0174532925f;
  const float amplitude = (saturation / 100.0f) * 0.24f;
  return {std::cos(angle) * amplitude, std::cos(angle - 2.0943952f) * amplitude,
          std::cos(angle + 2.0943952f) * amplitude};
}

GlobalDevelopParams make_global_develop_params(const contracts::PreviewAdjustments& a,
                                               const color_mgmt::LabStats& source) {
  GlobalDevelopParams p;
  p.exposure = a.exposure;
  p.warmth = a.warmth;
  p.tint = a.tint;
  p.contrast = a.contrast;
  p.highlights = a.highlights;
  p.shadows = a.shadows;
  p.whites = a.whites;
  p.blacks = a.blacks;
  p.vibrance = a.vibrance;
  p.saturation = a.saturation;
  p.clarity = a.clarity;
  p.texture = a.texture;
  p.dehaze = a.dehaze;
  p.vignette = a.vignette;
  p.grain = a.grain;
  p.black_and_white = a.black_and_white;

  // One EV is a factor of two: +1 gives 2, -1 gives 0.5.
  p.exposure_gain = std::exp2(a.exposure);
  const float w = a.warmth / 100.0f;
  const float t = a.tint / 100.0f;
  // Warmth raises red and lowers blue; positive tint lowers green and raises the other two. Warmth
  // 100 with tint -100 gives 1.11, 1.26 and 0.69. The floor keeps a factor positive if larger
  // values arrive.
  p.white_balance = {std::max(1.0f + 0.22f * w + 0.11f * t, 0.1f),
                     std::max(1.0f + 0.04f * w - 0.22f * t, 0.1f),
                     std::max(1.0f - 0.20f * w + 0.11f * t, 0.1f)};
  // Contrast -100, 0 and 100 give exponents 0.35, 1 and 1.65.
  p.contrast_power = 1.0f + (a.contrast / 100.0f) * 0.65f;

  // This order sets the index in all three wheel arrays: 0 shadows, 1 midtones, 2 highlights.
  const contracts::ColorWheel* wheels[3] = {&a.color_wheels.shadows, &a.color_wheels.midtones,
                                            &a.color_wheels.highlights};
  for (int i = 0; i < 3; ++i) {
    p.wheel_settings[i] = {wheels[i]->hue, wheels[i]->saturation, wheels[i]->luminance};
    p.wheel_tint[i] = wheel_tint(wheels[i]->hue, wheels[i]->saturation);
    p.wheel_luminance[i] = wheels[i]->luminance;
  }
  const contracts::HslBand* bands[8] = {&a.hsl.red,  &a.hsl.orange, &a.hsl.yellow, &a.hsl.green,
                                        &a.hsl.aqua, &a.hsl.blue,   &a.hsl.purple, &a.hsl.magenta};
  for (int i = 0; i < 8; ++i) p.hsl[i] = {bands[i]->hue, bands[i]->saturation, bands[i]->luminance};

  // Any nonzero zone slider counts, whereas clarity and texture must exceed 0.001 in magnitude.
  p.zones = a.highlights != 0.0f || a.shadows != 0.0f || a.whites != 0.0f || a.blacks != 0.0f;
  p.neighbourhood = std::abs(a.clarity) > 0.001f || std::abs(a.texture) > 0.001f;
  p.wheels = !a.color_wheels.is_neutral();
  p.hsl_mixer = !a.hsl.is_neutral();
  p.curves = !a.tone_curves.is_identity();
  // With the curves step off, the diagonal flags all stay false, so false means "not diagonal"
  // only when curves is true.
  if (p.curves) {
    const contracts::CurvePoints* curves[4] = {&a.tone_curves.rgb, &a.tone_curves.red,
                                               &a.tone_curves.green, &a.tone_curves.blue};
    for (int k = 0; k < 4; ++k) {
      const contracts::ToneCurveLut lut = contracts::build_tone_curve_lut(*curves[k]);
      bool diagonal = true;
      // The comparison is exact: a single entry off by one rounding step clears the flag, and that
      // curve is then interpolated.
      for (int i = 0; i < 256; ++i) diagonal = diagonal && lut[i] == static_cast<float>(i) / 255.0f;
      p.curve_diagonal[k] = diagonal;
    }
  }
  const auto& cm = a.color_match;
  p.colour_match = colour_match_active(cm);
  // The weight is set even when colour match is inactive, so it can't stand in for the flag.
  // Strength 70 gives 0.7.
  p.match_weight = std::min(cm.strength / 100.0f, 1.0f);
  p.match_luminance = cm.match_luminance;
  p.source = source;
  p.target = {cm.target_mean_lab, cm.target_std_lab};
  return p;
}

// Both halves must come from the same settings, because the curve flags in the parameters describe
// the table beside them.
GlobalDevelop prepare_global_develop(const contracts::PreviewAdjustments& sanitized,
                                     const color_mgmt::LabStats& source) {
  return GlobalDevelop{make_global_develop_params(sanitized, source),
                       build_curve_table(sanitized.tone_curves)};
}

}  // namespace zavren::develop_params
