// Derived forms of the adjustments record: one develop section reset or taken from another
// record, and the record applied at a reduced intensity.
#include "section_scaling.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::contracts {

PreviewAdjustments PreviewAdjustments::with_section_from(const PreviewAdjustments& from,
                                                         DevelopSection section) const {
  if (section == DevelopSection::All) return from.clone_copy();
  PreviewAdjustments out = clone_copy();
  visit_section_members(section, out, from, [](auto& into, const auto& value) { into = value; });
  return out;
}

PreviewAdjustments PreviewAdjustments::reset_section(DevelopSection section) const {
  return with_section_from(PreviewAdjustments{}, section);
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
