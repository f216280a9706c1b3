// A saved layout of the panels (the workspaces file holds a list of them).
//
// All nine members are required in both record forms; the record is written with all nine, f64
// members in the shortest float form. Reading a stored workspaces file refuses a repeated key
// ("duplicate field `id`"), as every record read from text does.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::bridge_records {

struct WorkspacePreset {
  std::string id;
  std::string name;
  double left_width = 0.0;
  double right_width = 0.0;
  double bottom_height = 0.0;
  bool left_collapsed = false;
  bool right_collapsed = false;
  bool bottom_collapsed = false;
  double glass_opacity = 0.0;

  bool operator==(const WorkspacePreset&) const = default;
};

}  // namespace zavren::bridge_records

namespace zavren::contracts::json {

template <>
struct RecordJson<bridge_records::WorkspacePreset> {
  using R = bridge_records::WorkspacePreset;
  static constexpr std::string_view name = "WorkspacePreset";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::id>("id", Presence::Required),
      field<&R::name>("name", Presence::Required),
      field<&R::left_width>("leftWidth", Presence::Required),
      field<&R::right_width>("rightWidth", Presence::Required),
      field<&R::bottom_height>("bottomHeight", Presence::Required),
      field<&R::left_collapsed>("leftCollapsed", Presence::Required),
      field<&R::right_collapsed>("rightCollapsed", Presence::Required),
      field<&R::bottom_collapsed>("bottomCollapsed", Presence::Required),
      field<&R::glass_opacity>("glassOpacity", Presence::Required),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<bridge_records::WorkspacePreset>;

}  // namespace zavren::contracts::json
