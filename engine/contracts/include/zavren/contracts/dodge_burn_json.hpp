// The JSON form of the records of dodge_burn.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/dodge_burn.hpp"
#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::json {

template <>
struct EnumJson<DodgeBurnMode> {
  static constexpr std::string_view name = "DodgeBurnMode";
  static constexpr std::array<std::string_view, 2> names = {"dodge", "burn"};
};

template <>
struct EnumJson<TonalRange> {
  static constexpr std::string_view name = "TonalRange";
  static constexpr std::array<std::string_view, 3> names = {"shadows", "midtones", "highlights"};
};

template <>
struct RecordJson<DodgeBurnStroke> {
  using R = DodgeBurnStroke;
  static constexpr std::string_view name = "DodgeBurnStroke";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::mode>("mode"),
      field<&R::range>("range"),
      field<&R::points>("points"),
      field<&R::radius>("radius").range(0.005f, 0.3f),
      field<&R::feather>("feather").slider("retouch.feather", 0, 1, 0.01f),
      field<&R::flow>("flow").slider("retouch.flow", 1, 100),
  };
};

template <>
struct RecordJson<DodgeBurnState> {
  using R = DodgeBurnState;
  static constexpr std::string_view name = "DodgeBurnState";
  static constexpr bool has_record_default = true;
  // A section beyond the list limits of sanitize.hpp is refused.
  static std::optional<std::string> admit(R& r);
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::global_opacity>("globalOpacity").slider("retouch.layerOpacity", 0, 100),
      field<&R::strokes>("strokes"),
  };
};

// Compiled once, in dodge_burn.cpp.
extern template struct RecordIo<DodgeBurnStroke>;
extern template struct RecordIo<DodgeBurnState>;

}  // namespace zavren::contracts::json
