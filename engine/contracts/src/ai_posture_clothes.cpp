/*
 * Clamps, judges and scales the posture and clothing amounts. Child-safe mode takes the body and
 * jaw amounts out of use in two places that must agree: sanitized sets them to zero, and is_active
 * skips them on the stored values.
 */
#include "zavren/contracts/ai_posture_clothes.hpp"

#include <cmath>

#include "section_scaling.hpp"
#include "zavren/contracts/ai_posture_clothes_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {
namespace {

constexpr float kActiveAbove = 0.5f;

}  // namespace

AiPostureClothesSettings AiPostureClothesSettings::sanitized() const {
  AiPostureClothesSettings out = *this;
  clamp_ranges(out, *this);
  if (child_safe_mode) {
    out.waist_sculpt = 0.0f;
    out.arms_sculpt = 0.0f;
    out.hips_sculpt = 0.0f;
    out.height_stretch = 0.0f;
    out.jawline_sculpt = 0.0f;
  }
  return out;
}

bool AiPostureClothesSettings::is_active() const {
  if (!enabled) return false;
  // These corrections are signed, so the magnitude counts: -3 is active. They stay available in
  // child-safe mode.
  if (std::fabs(level_shoulders) > kActiveAbove || std::fabs(straighten_head) > kActiveAbove) {
    return true;
  }
  if (!child_safe_mode) {
    for (float two_sided : {waist_sculpt, arms_sculpt, hips_sculpt, height_stretch}) {
      if (std::fabs(two_sided) > kActiveAbove) return true;
    }
    // The jawline contour only works one way: a negative value does nothing.
    if (jawline_sculpt > kActiveAbove) return true;
  }
  return dewrinkle_clothes > kActiveAbove;
}

// Scales the stored amounts before sanitized clamps them, so an out-of-range amount may still end
// at its limit. Each amount is listed by name, so a new one left out here would keep its full
// strength.
AiPostureClothesSettings AiPostureClothesSettings::scaled(float t) const {
  const float k = detail::section_intensity(t);
  AiPostureClothesSettings out = *this;
  out.enabled = enabled && detail::intensity_keeps_switches(k);
  out.level_shoulders = level_shoulders * k;
  out.straighten_head = straighten_head * k;
  out.waist_sculpt = waist_sculpt * k;
  out.arms_sculpt = arms_sculpt * k;
  out.hips_sculpt = hips_sculpt * k;
  out.height_stretch = height_stretch * k;
  out.jawline_sculpt = jawline_sculpt * k;
  out.dewrinkle_clothes = dewrinkle_clothes * k;
  return out.sanitized();
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<AiPostureClothesSettings>;

}  // namespace zavren::contracts::json
