/*
 * Clamps, judges and scales the scene effects and their magic-erase strokes, and checks the size
 * of the strokes for the JSON form. Strokes follow rules of their own: they make the section
 * active even when it is switched off, and a scaled copy drops them. The remaining effects depend
 * on the enabled switch.
 */
#include "zavren/contracts/ai_scene.hpp"

#include <cmath>

#include "section_scaling.hpp"
#include "stroke_points.hpp"
#include "zavren/contracts/ai_scene_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {
namespace {

constexpr float kActiveAbove = 0.5f;
// Background exposure has a finer threshold: 0.1 is active here but would not pass kActiveAbove.
constexpr float kBgExposureActiveAbove = 0.02f;

using Number = float AiSceneSettings::*;

// The members that intensity scaling multiplies; the others only shape them and stay.
constexpr std::array<Number, 8> kScaledMembers = {
    &AiSceneSettings::bokeh_strength,
    &AiSceneSettings::bg_exposure,
    &AiSceneSettings::bg_warmth,
    &AiSceneSettings::bg_saturation,
    &AiSceneSettings::bg_backdrop_smooth,
    &AiSceneSettings::relight_strength,
    &AiSceneSettings::night_rescue_strength,
    &AiSceneSettings::deblur_strength,
};

}  // namespace

MagicEraseStroke MagicEraseStroke::sanitized() const {
  MagicEraseStroke out;
  out.id = id;
  out.points = detail::sanitized_path(points);
  // out started from defaults, so the clamped numbers reach it only through this call; a new
  // member without a range needs its own copy line above.
  clamp_ranges(out, *this);
  return out;
}

AiSceneSettings AiSceneSettings::sanitized() const {
  AiSceneSettings out = *this;
  clamp_ranges(out, *this);
  for (MagicEraseStroke& stroke : out.magic_erase_strokes) stroke = stroke.sanitized();
  return out;
}

bool AiSceneSettings::is_active() const {
  if (!magic_erase_strokes.empty()) return true;
  if (!enabled) return false;
  return bokeh_strength > kActiveAbove || std::fabs(bg_exposure) > kBgExposureActiveAbove ||
         std::fabs(bg_warmth) > kActiveAbove || std::fabs(bg_saturation) > kActiveAbove ||
         bg_backdrop_smooth > kActiveAbove || bg_replace_preset != BgReplacePreset::None ||
         relight_strength > kActiveAbove || night_rescue_strength > kActiveAbove ||
         deblur_strength > kActiveAbove;
}

AiSceneSettings AiSceneSettings::scaled(float t) const {
  const float k = detail::section_intensity(t);
  const bool on = detail::intensity_keeps_switches(k);
  AiSceneSettings out = *this;
  out.enabled = enabled && on;
  // A preset cannot be multiplied, so it is kept whole or, once the intensity is too low to keep
  // switches, dropped.
  if (!on) out.bg_replace_preset = BgReplacePreset::None;
  for (Number m : kScaledMembers) out.*m = this->*m * k;
  // Strokes belong to one photo's content and never carry over to a scaled copy.
  out.magic_erase_strokes.clear();
  return out.sanitized();
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

std::optional<std::string> RecordJson<AiSceneSettings>::admit(AiSceneSettings& r) {
  // Passes the stroke count and the points of their paths; a returned text refuses the record, and
  // nullopt admits it.
  return section_size_refusal("magic-erase strokes", r.magic_erase_strokes.size(),
                              path_points(r.magic_erase_strokes));
}

template struct RecordIo<MagicEraseStroke>;
template struct RecordIo<AiSceneSettings>;

}  // namespace zavren::contracts::json
