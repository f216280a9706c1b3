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

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/sanitize.hpp"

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

namespace zavren::contracts::json {

template <>
struct RecordJson<AiPostureClothesSettings> {
  using R = AiPostureClothesSettings;
  static constexpr std::string_view name = "AiPostureClothesSettings";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::target_person_index>("targetPersonIndex"),
      field<&R::child_safe_mode>("childSafeMode"),
      field<&R::bg_repair_enabled>("bgRepairEnabled"),
      // In child-safe mode the body sculpting amounts are 0 whatever they hold (set after the
      // bounds).
      field<&R::level_shoulders>("levelShoulders").slider("aiPosture.levelShoulders", -100, 100),
      field<&R::straighten_head>("straightenHead").slider("aiPosture.straightenHead", -100, 100),
      field<&R::waist_sculpt>("waistSculpt").slider("aiPosture.waist", -100, 100),
      field<&R::arms_sculpt>("armsSculpt").slider("aiPosture.arms", -100, 100),
      field<&R::hips_sculpt>("hipsSculpt").slider("aiPosture.hips", -100, 100),
      field<&R::height_stretch>("heightStretch").slider("aiPosture.height", -50, 50),
      field<&R::jawline_sculpt>("jawlineSculpt").slider("aiPosture.jawline", 0, 100),
      field<&R::dewrinkle_clothes>("dewrinkleClothes").slider("aiPosture.dewrinkle", 0, 100),
      field<&R::dewrinkle_preserve_lace>("dewrinklePreserveLace")
          .slider("aiPosture.preserveLace", 0, 100),
  };
};

// Compiled once, in ai_posture_clothes.cpp.
extern template struct RecordIo<AiPostureClothesSettings>;

}  // namespace zavren::contracts::json
