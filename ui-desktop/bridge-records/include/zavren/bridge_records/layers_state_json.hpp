// The JSON form of the records of layers_state.hpp: their member tables. Included by the files that
// read or write them and by the tables of records that hold them, not by the record header,
// so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/bridge_records/layers_state.hpp"
#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<bridge_records::LayersState> {
  using R = bridge_records::LayersState;
  static constexpr std::string_view name = "LayersState";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::width>("width"),
      field<&R::height>("height"),
      field<&R::active_layer_id>("activeLayerId"),
      field<&R::layers>("layers"),
      field<&R::brush_strokes>("brushStrokes"),
      field<&R::custom_brushes>("customBrushes"),
      field<&R::selection_coverage_pct>("selectionCoveragePct"),
      field<&R::show_selection_overlay>("showSelectionOverlay"),
      field<&R::rendered_frame>("renderedFrame"),
  };
};

}  // namespace zavren::contracts::json
