// The JSON form of the records of heal_clone.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/heal_clone.hpp"
#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::json {

template <>
struct EnumJson<HealMode> {
  static constexpr std::string_view name = "HealMode";
  static constexpr std::array<std::string_view, 2> names = {"heal", "clone"};
};

template <>
struct RecordJson<HealSpot> {
  using R = HealSpot;
  static constexpr std::string_view name = "HealSpot";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::mode>("mode"),
      field<&R::target_x>("targetX").range(0.0f, 1.0f),
      field<&R::target_y>("targetY").range(0.0f, 1.0f),
      // The optional source position is clamped by hand: absent stays absent, NaN becomes absent.
      field<&R::source_x>("sourceX"),
      field<&R::source_y>("sourceY"),
      field<&R::radius>("radius").range(0.004f, 0.2f),
      field<&R::feather>("feather").slider("retouch.feather", 0, 1, 0.01f),
      field<&R::opacity>("opacity").range(5.0f, 100.0f),
  };
};

template <>
struct RecordJson<HealCloneState> {
  using R = HealCloneState;
  static constexpr std::string_view name = "HealCloneState";
  static constexpr bool has_record_default = true;
  // A section beyond kMaxHealSpots or kMaxHealSpotArea is refused.
  static std::optional<std::string> admit(R& r);
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::spots>("spots"),
  };
};

// Compiled once, in heal_clone.cpp.
extern template struct RecordIo<HealSpot>;
extern template struct RecordIo<HealCloneState>;

}  // namespace zavren::contracts::json
