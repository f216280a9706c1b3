#include "zavren/backend/layers_reply.hpp"

#include <utility>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::backend {

Result<std::optional<bridge_records::PreviewFrame>, std::string> render_frame_for_ui(
    const AppEngineState& state) {
  {
    auto l = state->document.source.lock();
    if (!l) return Err(std::string(kLockText));
    if (!**l || !***l) return std::optional<bridge_records::PreviewFrame>{};
  }
  contracts::PreviewAdjustments adjustments;
  {
    auto l = state->develop.adjustments.lock();
    if (!l) return Err(std::string(kLockText));
    adjustments = **l;
  }
  auto frame = ZAVREN_TRY(refresh_preview(state, adjustments));
  return std::optional<bridge_records::PreviewFrame>(std::move(frame));
}

Result<bridge_records::LayersState, std::string> build_layers_state(
    const AppEngineState& state, std::optional<bridge_records::PreviewFrame> frame) {
  bridge_records::LayersState out;
  {
    // Without a document the reply has no layers, no active layer and the size 0 × 0.
    auto l = state->editing.layers.lock();
    if (!l) return Err(std::string("Layer lock"));
    if (const auto& doc = **l) {
      out.width = doc->width;
      out.height = doc->height;
      out.active_layer_id = doc->active_layer_id;
      out.layers = doc->summaries();
    }
  }
  {
    auto l = state->editing.brush_strokes.lock();
    if (!l) return Err(std::string("Brush lock"));
    out.brush_strokes = **l;
  }
  {
    auto l = state->editing.custom_brushes.lock();
    if (!l) return Err(std::string("Custom brush lock"));
    out.custom_brushes = **l;
  }
  {
    auto l = state->editing.selection.lock();
    if (!l) return Err(std::string("Sel lock"));
    if (**l && !(**l)->coverage.empty()) {
      out.selection_coverage_pct = bridge_records::selection_coverage_pct((**l)->coverage);
    }
  }
  {
    auto l = state->editing.selection_overlay.lock();
    if (!l) return Err(std::string("Sel overlay lock"));
    out.show_selection_overlay = **l;
  }
  out.rendered_frame = std::move(frame);
  return out;
}

CommandOutcome layers_state_value(Result<bridge_records::LayersState, std::string> state) {
  if (!state) return Err(std::move(state).error());
  CommandValue value = CommandValue::of_json(bridge_records::layers_state_to_ipc_body(*state));
  if (state->rendered_frame) {
    value.frame_json = bridge_records::preview_frame_to_ipc_body(*state->rendered_frame);
  }
  return value;
}

Result<bridge_records::LayersState, std::string> rerender_layers_state(
    const AppEngineState& state) {
  auto frame = ZAVREN_TRY(render_frame_for_ui(state));
  return build_layers_state(state, std::move(frame));
}

}  // namespace zavren::backend
