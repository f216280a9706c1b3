/*
 * Bounds the lens and colour profile settings and decides whether they count as active. Sanitizing
 * starts from a copy, lets clamp_ranges handle the ranged members, then treats the two optional
 * overrides separately, because for them absence is a valid state that must survive.
 */
#include "zavren/contracts/optics_profile.hpp"

#include <cmath>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/optics_profile_json.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

namespace {

// An override in its range; a NaN override has no usable value and becomes absent, which is
// its default.
std::optional<float> clamp_override(std::optional<float> v, float lo, float hi) {
  if (!v || std::isnan(*v)) return std::nullopt;
  // NaN has already returned above, so the fallback argument is never used; an aperture of 0.3
  // becomes 0.7.
  return clamp_or_default(*v, lo, hi, lo);
}

}  // namespace

OpticsProfileSettings OpticsProfileSettings::sanitized() const {
  OpticsProfileSettings out = *this;
  clamp_ranges(out, *this);
  out.focal_length_override_mm = clamp_override(focal_length_override_mm, 4.0f, 2000.0f);
  out.aperture_override_f = clamp_override(aperture_override_f, 0.7f, 64.0f);
  return out;
}

bool OpticsProfileSettings::is_active() const {
  if (!enabled) return false;
  // Strengths count only with a selected lens: distortion_strength 80 without a lens id leaves
  // this false, though defringing can still activate the section.
  const bool lens_correction =
      selected_lens_id.has_value() &&
      (distortion_strength > 0.5f || tca_enabled || vignetting_strength > 0.5f);
  return lens_correction || defringe_purple > 0.5f || defringe_green > 0.5f ||
         raw_highlight_recovery > 0.5f || camera_profile != CameraColorProfile::Standard ||
         (custom_lut_path.has_value() && custom_lut_strength > 0.5f);
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<OpticsProfileSettings>;

}  // namespace zavren::contracts::json
