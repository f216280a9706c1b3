/*
 * Clamps, tests and scales the frequency separation and skin lab settings. Scaling bounds the
 * intensity, multiplies the amounts by it, drops the enabled switch at very low intensity and ends
 * in clamped(), so the result is back in range.
 */
#include "zavren/contracts/skin_retouch.hpp"

#include <cmath>

#include "section_scaling.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"
#include "zavren/contracts/skin_retouch_json.hpp"

namespace zavren::contracts {

FreqSeparationSettings FreqSeparationSettings::clamped() const {
  FreqSeparationSettings out = *this;
  clamp_ranges(out, *this);
  return out;
}

// Texture detail counts in both directions: -20 is active, while a low_smooth of exactly 0.5 is
// not.
bool FreqSeparationSettings::is_active() const {
  return enabled && (low_smooth > 0.5f || std::fabs(texture_detail) > 0.5f);
}

FreqSeparationSettings FreqSeparationSettings::scaled(float intensity) const {
  const float t = detail::section_intensity(intensity);
  FreqSeparationSettings out = *this;
  out.low_smooth = low_smooth * t;
  out.texture_detail = texture_detail * t;
  out.enabled = enabled && detail::intensity_keeps_switches(t);
  return out.clamped();
}

SkinLabSettings SkinLabSettings::clamped() const {
  SkinLabSettings out = *this;
  clamp_ranges(out, *this);
  return out;
}

bool SkinLabSettings::is_active() const {
  return enabled && (redness_reduce > 0.5f || jaundice_reduce > 0.5f || green_bounce_fix > 0.5f ||
                     shine_reduce > 0.5f || tone_unify > 0.5f || std::fabs(skin_warmth) > 0.5f);
}

SkinLabSettings SkinLabSettings::scaled(float intensity) const {
  const float t = detail::section_intensity(intensity);
  // Built from a default record, not a copy: a member added to SkinLabSettings must be assigned
  // here too, or scaling resets it.
  SkinLabSettings out;
  out.enabled = enabled && detail::intensity_keeps_switches(t);
  // At intensity 0.5 an amount of 0.8 becomes 0.4, too small for is_active() although enabled
  // stays true.
  out.redness_reduce = redness_reduce * t;
  out.jaundice_reduce = jaundice_reduce * t;
  out.green_bounce_fix = green_bounce_fix * t;
  out.shine_reduce = shine_reduce * t;
  out.tone_unify = tone_unify * t;
  out.skin_warmth = skin_warmth * t;
  return out.clamped();
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<FreqSeparationSettings>;
template struct RecordIo<SkinLabSettings>;

}  // namespace zavren::contracts::json
