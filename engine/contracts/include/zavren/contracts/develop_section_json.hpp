// The JSON form of the records of develop_section.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/develop_section.hpp"
#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::json {

template <>
struct EnumJson<DevelopSection> {
  static constexpr std::string_view name = "DevelopSection";
  static constexpr std::array<std::string_view, kDevelopSectionCount> names = {
      "all",
      "light_tone",
      "white_balance",
      "tone_curve",
      "hsl_mixer",
      "color_wheels",
      "presence_finish",
      "optics_crop",
      "color_match",
      "freq_separation",
      "skin_lab",
      "manual_masks",
      "dodge_burn",
      "heal_clone",
      "manual_liquify",
      "denoise",
      "edge_expand",
      "ai_portrait",
      "ai_posture_clothes",
      "ai_scene_rescue",
      "optics_profile",
      "filters_fx",
  };
};

}  // namespace zavren::contracts::json
