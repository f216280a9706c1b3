// The JSON form of the records of ai_posture_clothes.hpp: their member tables (keys, ranges,
// sliders). Included by the files that read, write or sanitize them and by the tables of records
// that hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/ai_posture_clothes.hpp"
#include "zavren/contracts/json/tables.hpp"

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
