#include "zavren/contracts/skin_retouch.hpp"

#include <cmath>

#include "section_scaling.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

FreqSeparationSettings FreqSeparationSettings::clamped() const {
  const FreqSeparationSettings d{};
  FreqSeparationSettings out = *this;
  out.low_smooth = clamp_or_default(low_smooth, 0.0f, 100.0f, d.low_smooth);
  out.pore_preserve = clamp_or_default(pore_preserve, 0.0f, 100.0f, d.pore_preserve);
  out.texture_detail = clamp_or_default(texture_detail, -50.0f, 50.0f, d.texture_detail);
  out.radius = clamp_or_default(radius, 2.0f, 18.0f, d.radius);
  return out;
}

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
  out.redness_reduce = clamp_or_default(redness_reduce, 0.0f, 100.0f, 0.0f);
  out.jaundice_reduce = clamp_or_default(jaundice_reduce, 0.0f, 100.0f, 0.0f);
  out.green_bounce_fix = clamp_or_default(green_bounce_fix, 0.0f, 100.0f, 0.0f);
  out.shine_reduce = clamp_or_default(shine_reduce, 0.0f, 100.0f, 0.0f);
  out.tone_unify = clamp_or_default(tone_unify, 0.0f, 100.0f, 0.0f);
  out.skin_warmth = clamp_or_default(skin_warmth, -30.0f, 30.0f, 0.0f);
  return out;
}

bool SkinLabSettings::is_active() const {
  return enabled && (redness_reduce > 0.5f || jaundice_reduce > 0.5f || green_bounce_fix > 0.5f ||
                     shine_reduce > 0.5f || tone_unify > 0.5f || std::fabs(skin_warmth) > 0.5f);
}

SkinLabSettings SkinLabSettings::scaled(float intensity) const {
  const float t = detail::section_intensity(intensity);
  SkinLabSettings out;
  out.enabled = enabled && detail::intensity_keeps_switches(t);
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
