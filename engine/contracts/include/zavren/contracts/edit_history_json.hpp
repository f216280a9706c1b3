// The JSON form of the records of edit_history.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/edit_history.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/photo_culling_json.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<EditCommand> {
  static constexpr std::string_view name = "EditCommand";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&EditCommand::label>("label", Presence::Required),
      field<&EditCommand::adjustments>("adjustments", Presence::Required),
      field<&EditCommand::rotation_deg>("rotationDeg", Presence::Defaulted),
  };
};

// Compiled once, in edit_history.cpp.
extern template struct RecordIo<EditCommand>;

}  // namespace zavren::contracts::json
