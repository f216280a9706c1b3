#include "zavren/contracts/preview_adjustments.hpp"

#include <cmath>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

namespace {

// Sliders count as no change below this magnitude (strictly). Compared in float, so that a
// slider stored as the float nearest 0.0001 counts as a change.
constexpr float kSliderNeutral = 0.0001f;

bool slider_is_neutral(float v) {
  return std::fabs(v) < kSliderNeutral;
}

}  // namespace

PreviewAdjustments PreviewAdjustments::sanitized() const {
  PreviewAdjustments out;
  clamp_ranges(out, *this);
  out.black_and_white = black_and_white;

  out.tone_curves = tone_curves.sanitized();
  out.hsl = hsl.clamped();
  out.color_wheels = color_wheels.sanitized();
  out.optics = optics.clamped();
  out.color_match = color_match.sanitized();
  out.freq_sep = freq_sep.clamped();
  out.skin_lab = skin_lab.clamped();
  out.manual_masks = manual_masks.sanitized();
  out.dodge_burn = dodge_burn.sanitized();
  out.heal_clone = heal_clone.sanitized();
  out.manual_liquify = manual_liquify.sanitized();
  out.denoise = denoise.clamped();
  out.edge_expand = edge_expand.clamped();
  out.ai_portrait = ai_portrait.sanitized();
  out.ai_posture_clothes = ai_posture_clothes.sanitized();
  out.ai_scene = ai_scene.sanitized();
  out.optics_profile = optics_profile.sanitized();
  out.filters_fx = filters_fx.sanitized();
  return out;
}

bool PreviewAdjustments::is_neutral() const {
  for (float v : {exposure, warmth, tint, contrast, highlights, shadows, whites, blacks, vibrance,
                  saturation, clarity, texture, dehaze, vignette, grain}) {
    if (!slider_is_neutral(v)) return false;
  }
  if (black_and_white) return false;
  if (!tone_curves.is_identity()) return false;
  if (!hsl.is_neutral() || !color_wheels.is_neutral()) return false;
  if (!optics.is_neutral()) return false;
  if (color_match.is_active()) return false;
  if (freq_sep.is_active() || skin_lab.is_active()) return false;
  // A mask overlay that is only shown does not change the image.
  if (manual_masks.has_local_edits()) return false;
  if (dodge_burn.is_active()) return false;
  if (heal_clone.is_active()) return false;
  // Freeze strokes and their overlay only mark the preview; the warp is what counts.
  if (manual_liquify.is_active()) return false;
  if (denoise.is_active() || edge_expand.is_active()) return false;
  if (ai_portrait.is_active() || ai_posture_clothes.is_active() || ai_scene.is_active()) {
    return false;
  }
  if (optics_profile.is_active()) return false;
  if (filters_fx.is_active()) return false;
  return true;
}

PreviewAdjustments PreviewAdjustments::clone_copy() const {
  // Every member is a value (lists and texts included), so a copy shares nothing.
  return *this;
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<PreviewAdjustments>;

}  // namespace zavren::contracts::json
