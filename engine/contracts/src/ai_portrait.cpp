/*
 * Limits, judges and scales the portrait retouch amounts. The kAmounts table drives both sanitized
 * and scaled, while is_active reads the shorter kRetouchAmounts list, so a new amount has to be
 * entered in each table that should know it. scaled multiplies first and hands its result to
 * sanitized, which applies the child-safe limits; is_active looks at the values as stored and
 * clamps nothing.
 */
#include "zavren/contracts/ai_portrait.hpp"

#include "section_scaling.hpp"
#include "zavren/contracts/ai_portrait_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {
namespace {

using Amount = float AiPortraitSettings::*;

// The child-safe range of one retouch amount; outside child-safe mode every amount is 0..100.
struct ChildSafeRange {
  Amount member;
  float lo;
  float hi;
};

// The array size must equal the number of rows: with a larger size the remaining rows would hold
// null member pointers, which the loops below dereference. preserve_pores is the one row with a
// raised lower bound, so in child-safe mode a stored 40 becomes 75.
constexpr std::array<ChildSafeRange, 17> kAmounts = {{
    {&AiPortraitSettings::blemish_remove, 0.0f, 45.0f},
    {&AiPortraitSettings::skin_smooth, 0.0f, 35.0f},
    {&AiPortraitSettings::preserve_pores, 75.0f, 100.0f},
    {&AiPortraitSettings::auto_dodge_burn, 0.0f, 30.0f},
    {&AiPortraitSettings::unify_face_neck, 0.0f, 45.0f},
    {&AiPortraitSettings::redness_reduce, 0.0f, 100.0f},
    {&AiPortraitSettings::shine_remove, 0.0f, 100.0f},
    {&AiPortraitSettings::glasses_glare_remove, 0.0f, 100.0f},
    {&AiPortraitSettings::eye_brighten, 0.0f, 35.0f},
    {&AiPortraitSettings::eye_catchlights, 0.0f, 35.0f},
    {&AiPortraitSettings::red_vein_remove, 0.0f, 100.0f},
    {&AiPortraitSettings::dark_circles_reduce, 0.0f, 40.0f},
    {&AiPortraitSettings::eye_sharpen, 0.0f, 100.0f},
    {&AiPortraitSettings::teeth_whiten, 0.0f, 25.0f},
    {&AiPortraitSettings::lip_enhance, 0.0f, 20.0f},
    {&AiPortraitSettings::flyaway_hair_reduce, 0.0f, 100.0f},
    {&AiPortraitSettings::subtle_makeup, 0.0f, 0.0f},
}};

// The amounts that make the section active whatever the child-safe switch says (makeup is
// judged on its own, pore preservation never counts).
constexpr std::array<Amount, 15> kRetouchAmounts = {
    &AiPortraitSettings::blemish_remove,       &AiPortraitSettings::skin_smooth,
    &AiPortraitSettings::auto_dodge_burn,      &AiPortraitSettings::unify_face_neck,
    &AiPortraitSettings::redness_reduce,       &AiPortraitSettings::shine_remove,
    &AiPortraitSettings::glasses_glare_remove, &AiPortraitSettings::eye_brighten,
    &AiPortraitSettings::eye_catchlights,      &AiPortraitSettings::red_vein_remove,
    &AiPortraitSettings::dark_circles_reduce,  &AiPortraitSettings::eye_sharpen,
    &AiPortraitSettings::teeth_whiten,         &AiPortraitSettings::lip_enhance,
    &AiPortraitSettings::flyaway_hair_reduce,
};

constexpr float kActiveAbove = 0.5f;

}  // namespace

AiPortraitSettings AiPortraitSettings::sanitized() const {
  static const AiPortraitSettings kDefault{};
  AiPortraitSettings out = *this;
  for (const ChildSafeRange& a : kAmounts) {
    const float lo = child_safe_mode ? a.lo : 0.0f;
    const float hi = child_safe_mode ? a.hi : 100.0f;
    out.*a.member = clamp_or_default(this->*a.member, lo, hi, kDefault.*a.member);
  }
  if (child_safe_mode) {
    // The makeup row already has the range 0 to 0; the freckle flag has no row, so it can only be
    // forced here.
    out.subtle_makeup = 0.0f;
    out.protect_freckles = true;
  }
  return out;
}

bool AiPortraitSettings::is_active() const {
  if (!enabled) return false;
  for (Amount a : kRetouchAmounts) {
    if (this->*a > kActiveAbove) return true;
  }
  // Stored makeup of 60 does not count in child-safe mode, because sanitized would remove it.
  return !child_safe_mode && subtle_makeup > kActiveAbove;
}

AiPortraitSettings AiPortraitSettings::scaled(float t) const {
  const float k = detail::section_intensity(t);
  AiPortraitSettings out = *this;
  for (const ChildSafeRange& a : kAmounts) {
    // Pore preservation protects the skin, so a weaker intensity must not lower it: 88 stays 88.
    // Scaling comes before clamping: child-safe skin_smooth 80 at 0.5 gives 40, then 35, whereas
    // clamping first would give 17.5.
    if (a.member != &AiPortraitSettings::preserve_pores) out.*a.member = this->*a.member * k;
  }
  out.enabled = enabled && detail::intensity_keeps_switches(k);
  return out.sanitized();
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<AiPortraitSettings>;

}  // namespace zavren::contracts::json
