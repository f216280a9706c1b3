// The AI face retouch section of the develop settings: which detected face it works on, the
// child-safe switch, seventeen retouch amounts on a 0..100 scale and the freckle protection.
//
// The record holds whatever it was given (JSON text and command arguments are never clamped);
// consumers read `sanitized()`, which applies the ranges and, in child-safe mode, the lower caps.
//
// Thread safety: a plain value; every operation is a pure const function.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zavren::contracts {

struct AiPortraitSettings {
  bool enabled = false;
  // Index into the face list of the photo analysis; none retouches every detected face, an
  // index past the end retouches none.
  std::optional<std::uint64_t> target_person_index;
  bool child_safe_mode = false;
  float blemish_remove = 0.0f;
  bool protect_freckles = true;
  float skin_smooth = 0.0f;
  float preserve_pores = 82.0f;
  float auto_dodge_burn = 0.0f;
  float unify_face_neck = 0.0f;
  float redness_reduce = 0.0f;
  float shine_remove = 0.0f;
  float glasses_glare_remove = 0.0f;
  float eye_brighten = 0.0f;
  float eye_catchlights = 0.0f;
  float red_vein_remove = 0.0f;
  float dark_circles_reduce = 0.0f;
  float eye_sharpen = 0.0f;
  float teeth_whiten = 0.0f;
  float lip_enhance = 0.0f;
  float flyaway_hair_reduce = 0.0f;
  // Adults only: forced to 0 in child-safe mode.
  float subtle_makeup = 0.0f;

  // Every amount in 0..100, or in its child-safe range when `child_safe_mode` is set (which also
  // forces makeup off and freckles protected). A NaN amount becomes the member's default.
  // Idempotent.
  AiPortraitSettings sanitized() const;

  // Whether the section changes the image, judged on the values as stored: enabled and some
  // retouch amount above 0.5 (makeup only outside child-safe mode). `preserve_pores`,
  // `protect_freckles` and `target_person_index` only shape the other amounts.
  bool is_active() const;

  // The section applied at intensity `t` (clamped to 0..1; NaN counts as 0): every retouch amount
  // but `preserve_pores` multiplied by t, `enabled` kept only above 0.01, the rest kept; the
  // result is sanitized.
  AiPortraitSettings scaled(float t) const;

  bool operator==(const AiPortraitSettings&) const = default;
};

}  // namespace zavren::contracts
