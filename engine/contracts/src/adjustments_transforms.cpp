// Derived forms of the adjustments record: one develop section reset, and the record applied at
// a reduced intensity.
#include "section_scaling.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::contracts {

PreviewAdjustments PreviewAdjustments::reset_section(DevelopSection section) const {
  if (section == DevelopSection::All) return PreviewAdjustments{};

  const PreviewAdjustments defaults;
  PreviewAdjustments out = clone_copy();
  switch (section) {
    case DevelopSection::All:
      break;
    case DevelopSection::LightTone:
      out.exposure = defaults.exposure;
      out.contrast = defaults.contrast;
      out.highlights = defaults.highlights;
      out.shadows = defaults.shadows;
      out.whites = defaults.whites;
      out.blacks = defaults.blacks;
      break;
    case DevelopSection::WhiteBalance:
      out.warmth = defaults.warmth;
      out.tint = defaults.tint;
      out.vibrance = defaults.vibrance;
      out.saturation = defaults.saturation;
      out.black_and_white = defaults.black_and_white;
      break;
    case DevelopSection::ToneCurve:
      out.tone_curves = defaults.tone_curves;
      break;
    case DevelopSection::HslMixer:
      out.hsl = defaults.hsl;
      break;
    case DevelopSection::ColorWheels:
      out.color_wheels = defaults.color_wheels;
      break;
    case DevelopSection::PresenceFinish:
      out.clarity = defaults.clarity;
      out.texture = defaults.texture;
      out.dehaze = defaults.dehaze;
      out.vignette = defaults.vignette;
      out.grain = defaults.grain;
      break;
    case DevelopSection::OpticsCrop:
      out.optics = defaults.optics;
      break;
    case DevelopSection::ColorMatch:
      out.color_match = defaults.color_match;
      break;
    case DevelopSection::FreqSeparation:
      out.freq_sep = defaults.freq_sep;
      break;
    case DevelopSection::SkinLab:
      out.skin_lab = defaults.skin_lab;
      break;
    case DevelopSection::ManualMasks:
      out.manual_masks = defaults.manual_masks;
      break;
    case DevelopSection::DodgeBurn:
      out.dodge_burn = defaults.dodge_burn;
      break;
    case DevelopSection::HealClone:
      out.heal_clone = defaults.heal_clone;
      break;
    case DevelopSection::ManualLiquify:
      out.manual_liquify = defaults.manual_liquify;
      break;
    case DevelopSection::Denoise:
      out.denoise = defaults.denoise;
      break;
    case DevelopSection::EdgeExpand:
      out.edge_expand = defaults.edge_expand;
      break;
    case DevelopSection::AiPortrait:
      out.ai_portrait = defaults.ai_portrait;
      break;
    case DevelopSection::AiPostureClothes:
      out.ai_posture_clothes = defaults.ai_posture_clothes;
      break;
    case DevelopSection::AiSceneRescue:
      out.ai_scene = defaults.ai_scene;
      break;
    case DevelopSection::OpticsProfile:
      out.optics_profile = defaults.optics_profile;
      break;
    case DevelopSection::FiltersFx:
      out.filters_fx = defaults.filters_fx;
      break;
  }
  return out;
}

PreviewAdjustments PreviewAdjustments::scaled(float intensity) const {
  // A NaN intensity counts as 0: it would otherwise turn every scaled amount into NaN.
  const float t = detail::section_intensity(intensity);
  const bool on = detail::intensity_keeps_switches(t);

  // Geometry, lens profile, colour match, canvas expansion, masks, strokes and spots belong to
  // this photo alone: they stay at their defaults.
  PreviewAdjustments out;
  out.exposure = exposure * t;
  out.warmth = warmth * t;
  out.tint = tint * t;
  out.contrast = contrast * t;
  out.highlights = highlights * t;
  out.shadows = shadows * t;
  out.whites = whites * t;
  out.blacks = blacks * t;
  out.vibrance = vibrance * t;
  out.saturation = saturation * t;
  out.clarity = clarity * t;
  out.texture = texture * t;
  out.dehaze = dehaze * t;
  out.vignette = vignette * t;
  out.grain = grain * t;
  out.black_and_white = on && black_and_white;

  out.tone_curves = tone_curves.scaled(t);
  out.hsl = hsl.scaled(t);
  out.color_wheels = color_wheels.scaled(t);
  out.freq_sep = freq_sep.scaled(t);
  out.skin_lab = skin_lab.scaled(t);
  out.denoise = denoise.scaled(t);
  out.ai_portrait = ai_portrait.scaled(t);
  out.ai_posture_clothes = ai_posture_clothes.scaled(t);
  out.ai_scene = ai_scene.scaled(t);
  out.filters_fx = filters_fx.scaled(t);
  return out.sanitized();
}

}  // namespace zavren::contracts
