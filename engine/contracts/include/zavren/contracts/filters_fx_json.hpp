// The JSON form of the records of filters_fx.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/filters_fx.hpp"
#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<ActiveFilterState> {
  using R = ActiveFilterState;
  static constexpr std::string_view name = "ActiveFilterState";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::filter_id>("filterId"),
      field<&R::intensity>("intensity").slider("filtersFx.intensity", 0, 100),
  };
};

template <>
struct RecordJson<ActiveEffectLayer> {
  using R = ActiveEffectLayer;
  static constexpr std::string_view name = "ActiveEffectLayer";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::uid>("uid"),
      field<&R::effect_id>("effectId"),
      field<&R::enabled>("enabled"),
      field<&R::intensity>("intensity").slider("filtersFx.intensity", 0, 100),
      field<&R::pos_x>("posX").slider("filtersFx.posX", 0, 1, 0.01f),
      field<&R::pos_y>("posY").slider("filtersFx.posY", 0, 1, 0.01f),
      field<&R::scale>("scale").slider("filtersFx.scale", 0.2f, 2.5f, 0.05f),
      field<&R::angle_deg>("angleDeg").slider("filtersFx.angle", -180, 180),
      field<&R::warmth>("warmth").slider("filtersFx.warmth", -100, 100),
      field<&R::seed>("seed"),
  };
};

template <>
struct RecordJson<FiltersFxSettings> {
  using R = FiltersFxSettings;
  static constexpr std::string_view name = "FiltersFxSettings";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::filter>("filter"),
      field<&R::effects>("effects"),
  };
};

// Compiled once, in filters_fx.cpp.
extern template struct RecordIo<ActiveFilterState>;
extern template struct RecordIo<ActiveEffectLayer>;
extern template struct RecordIo<FiltersFxSettings>;

}  // namespace zavren::contracts::json
