// The creative-filter catalogue that `filters_fx_list_catalog` lists: colour looks and optical
// effects with their names in English, Spanish and Polish.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/recipes_engine/localized_text.hpp"

namespace zavren::bridge_records {

using Swatch = std::array<std::uint8_t, 3>;

// Names in the studio's three languages.
using recipes_engine::LocalizedText;

struct ColorLookSummary {
  std::string id;
  std::string category;
  LocalizedText name;
  std::string tags;  // search words as one text
  Swatch swatch_a{};
  Swatch swatch_b{};
  float default_intensity = 0.0f;
  bool operator==(const ColorLookSummary&) const = default;
};

struct FxOverlaySummary {
  std::string id;
  std::string category;
  LocalizedText name;
  std::string tags;
  Swatch swatch_a{};
  Swatch swatch_b{};
  float default_intensity = 0.0f;
  float default_pos_x = 0.0f;
  float default_pos_y = 0.0f;
  float default_scale = 1.0f;
  float default_angle_deg = 0.0f;
  std::uint32_t default_seed = 0;
  bool has_position = false;
  bool has_angle = false;
  bool operator==(const FxOverlaySummary&) const = default;
};

// The reply of `filters_fx_list_catalog`.
struct FiltersFxCatalog {
  std::vector<ColorLookSummary> filters;
  std::vector<FxOverlaySummary> effects;
  bool operator==(const FiltersFxCatalog&) const = default;
};

}  // namespace zavren::bridge_records

namespace zavren::contracts::json {

template <>
struct RecordJson<bridge_records::ColorLookSummary> {
  using R = bridge_records::ColorLookSummary;
  static constexpr std::string_view name = "ColorLookSummary";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::category>("category"),
      field<&R::name>("name"),
      field<&R::tags>("tags"),
      field<&R::swatch_a>("swatchA"),
      field<&R::swatch_b>("swatchB"),
      field<&R::default_intensity>("defaultIntensity"),
  };
};

template <>
struct RecordJson<bridge_records::FxOverlaySummary> {
  using R = bridge_records::FxOverlaySummary;
  static constexpr std::string_view name = "FxOverlaySummary";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::category>("category"),
      field<&R::name>("name"),
      field<&R::tags>("tags"),
      field<&R::swatch_a>("swatchA"),
      field<&R::swatch_b>("swatchB"),
      field<&R::default_intensity>("defaultIntensity"),
      field<&R::default_pos_x>("defaultPosX"),
      field<&R::default_pos_y>("defaultPosY"),
      field<&R::default_scale>("defaultScale"),
      field<&R::default_angle_deg>("defaultAngleDeg"),
      field<&R::default_seed>("defaultSeed"),
      field<&R::has_position>("hasPosition"),
      field<&R::has_angle>("hasAngle"),
  };
};

template <>
struct RecordJson<bridge_records::FiltersFxCatalog> {
  using R = bridge_records::FiltersFxCatalog;
  static constexpr std::string_view name = "FiltersFxCatalog";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::filters>("filters"),
                                        field<&R::effects>("effects")};
};

}  // namespace zavren::contracts::json
