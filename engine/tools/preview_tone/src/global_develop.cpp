#include "zavren/preview_tone/global_develop.hpp"

namespace zavren::preview_tone {

CurveTable build_curve_table(const contracts::ToneCurves& curves) {
  const contracts::ToneCurveLut master = contracts::build_tone_curve_lut(curves.rgb);
  const contracts::ToneCurveLut red = contracts::build_tone_curve_lut(curves.red);
  const contracts::ToneCurveLut green = contracts::build_tone_curve_lut(curves.green);
  const contracts::ToneCurveLut blue = contracts::build_tone_curve_lut(curves.blue);
  CurveTable table{};
  for (std::size_t i = 0; i < 256; ++i) table[i] = {master[i], red[i], green[i], blue[i]};
  return table;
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

  p.exposure_gain = std::exp2(a.exposure);
  const float w = a.warmth / 100.0f;
  const float t = a.tint / 100.0f;
  p.white_balance = {std::max(1.0f + 0.22f * w + 0.11f * t, 0.1f),
                     std::max(1.0f + 0.04f * w - 0.22f * t, 0.1f),
                     std::max(1.0f - 0.20f * w + 0.11f * t, 0.1f)};
  p.contrast_power = 1.0f + (a.contrast / 100.0f) * 0.65f;

  const contracts::ColorWheel* wheels[3] = {&a.color_wheels.shadows, &a.color_wheels.midtones,
                                            &a.color_wheels.highlights};
  for (int i = 0; i < 3; ++i) {
    p.wheel_tint[i] = wheel_tint(wheels[i]->hue, wheels[i]->saturation);
    p.wheel_luminance[i] = wheels[i]->luminance;
  }
  const contracts::HslBand* bands[8] = {&a.hsl.red,  &a.hsl.orange, &a.hsl.yellow, &a.hsl.green,
                                        &a.hsl.aqua, &a.hsl.blue,   &a.hsl.purple, &a.hsl.magenta};
  for (int i = 0; i < 8; ++i) p.hsl[i] = {bands[i]->hue, bands[i]->saturation, bands[i]->luminance};

  p.zones = a.highlights != 0.0f || a.shadows != 0.0f || a.whites != 0.0f || a.blacks != 0.0f;
  p.neighbourhood = std::abs(a.clarity) > 0.001f || std::abs(a.texture) > 0.001f;
  p.wheels = !a.color_wheels.is_neutral();
  p.hsl_mixer = !a.hsl.is_neutral();
  p.curves = !a.tone_curves.is_identity();
  if (p.curves) {
    const contracts::CurvePoints* curves[4] = {&a.tone_curves.rgb, &a.tone_curves.red,
                                               &a.tone_curves.green, &a.tone_curves.blue};
    for (int k = 0; k < 4; ++k) {
      const contracts::ToneCurveLut lut = contracts::build_tone_curve_lut(*curves[k]);
      bool diagonal = true;
      for (int i = 0; i < 256; ++i) diagonal = diagonal && lut[i] == static_cast<float>(i) / 255.0f;
      p.curve_diagonal[k] = diagonal;
    }
  }
  const auto& cm = a.color_match;
  p.colour_match = cm.enabled && cm.reference_name.has_value() && cm.strength > 0.5f;
  p.match_weight = std::min(cm.strength / 100.0f, 1.0f);
  p.match_luminance = cm.match_luminance;
  p.source = source;
  p.target = {cm.target_mean_lab, cm.target_std_lab};
  return p;
}

bool encoded_steps_idle(const GlobalDevelopParams& p) {
  return !p.hsl_mixer && !p.black_and_white && !p.curves && !p.colour_match &&
         !(std::abs(p.vignette) > 1e-3f) && !(p.grain > 1e-3f);
}

}  // namespace zavren::preview_tone
