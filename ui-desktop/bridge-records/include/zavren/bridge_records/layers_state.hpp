// The layers state: the reply of the layer, selection and brush commands. A copy of the layer
// summaries, the brush strokes and presets, the selection coverage and the frame the command
// rendered (null when it rendered none).
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/brush_engine/brush_records.hpp"
#include "zavren/layers_engine/layer_records.hpp"

namespace zavren::bridge_records {

struct LayersState {
  std::uint32_t width = 0;  // 0 without a document
  std::uint32_t height = 0;
  std::optional<std::string> active_layer_id;
  std::vector<layers_engine::LayerSummaryDto> layers;  // stack order
  std::vector<brush_engine::UniversalBrushStroke> brush_strokes;
  std::vector<brush_engine::CustomBrushPreset> custom_brushes;
  float selection_coverage_pct = 0.0f;
  bool show_selection_overlay = false;
  std::optional<PreviewFrame> rendered_frame;
};

// 100 × (sum of the mask's bytes) ÷ (255 × bytes), in double precision; 0 for an empty mask.
float selection_coverage_pct(std::span<const std::uint8_t> mask);

// The reply text of a state, sized up front for its frame's images.
std::string layers_state_to_ipc_body(const LayersState& state);

}  // namespace zavren::bridge_records
