// The AI posture and clothes section of the develop settings: the person it applies to, the
// child-safe lock on body sculpting, background repair, two posture alignments, five body-sculpt
// amounts and garment de-wrinkling.
//
// The record holds whatever it was given; consumers read `sanitized()`.
//
// Thread safety: a plain value; every operation is a pure const function.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zavren::contracts {

struct AiPostureClothesSettings {
  bool enabled = false;
  // Index into the person list of the photo analysis; none, or an index past the end, selects
  // the first person.
  std::optional<std::uint64_t> target_person_index;
  // Child-safe lock: body sculpting is forced off.
  bool child_safe_mode = false;
  // Rebuild the real background wherever the correction moves the body.
  bool bg_repair_enabled = true;
  float level_shoulders = 0.0f;           // -100..100
  float straighten_head = 0.0f;           // -100..100
  float waist_sculpt = 0.0f;              // -100..100
  float arms_sculpt = 0.0f;               // -100..100
  float hips_sculpt = 0.0f;               // -100..100
  float height_stretch = 0.0f;            // -50..50
  float jawline_sculpt = 0.0f;            // 0..100, one-sided
  float dewrinkle_clothes = 0.0f;         // 0..100
  float dewrinkle_preserve_lace = 84.0f;  // 0..100

  // Every amount in its range; with the lock on, the five sculpt amounts become 0. A NaN amount
  // becomes the member's default. Idempotent.
  AiPostureClothesSettings sanitized() const;

  // Whether the section changes the image, judged on the values as stored: enabled and an
  // alignment, an unlocked sculpt amount or the de-wrinkling beyond 0.5.
  bool is_active() const;

  // The section applied at intensity `t` (clamped to 0..1; NaN counts as 0): alignments, sculpt
  // amounts and `dewrinkle_clothes` multiplied by t, `enabled` kept only above 0.01, the rest
  // kept; the result is sanitized.
  AiPostureClothesSettings scaled(float t) const;

  bool operator==(const AiPostureClothesSettings&) const = default;
};

}  // namespace zavren::contracts
