// The JSON form of the records of timeline_records.hpp: their member tables. Included by the files
// that read or write them and by the tables of records that hold them, not by the record header, so
// that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/bridge_records/timeline_records.hpp"
#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<bridge_records::TimelineStepRow> {
  using R = bridge_records::TimelineStepRow;
  static constexpr std::string_view name = "TimelineStepRow";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),           field<&R::index>("index"),
      field<&R::label>("label"),     field<&R::category>("category"),
      field<&R::enabled>("enabled"), field<&R::active>("active"),
  };
};

template <>
struct RecordJson<bridge_records::TimelineState> {
  using R = bridge_records::TimelineState;
  static constexpr std::string_view name = "TimelineState";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::cursor>("cursor"),    field<&R::total>("total"),
      field<&R::can_undo>("canUndo"), field<&R::can_redo>("canRedo"),
      field<&R::steps>("steps"),      field<&R::rendered_frame>("renderedFrame"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<bridge_records::TimelineStepRow>;
extern template struct RecordIo<bridge_records::TimelineState>;

}  // namespace zavren::contracts::json
