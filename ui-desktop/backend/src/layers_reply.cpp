/*
 * Builds the reply to layer commands in three stages: refresh the preview, gather the layers,
 * strokes, selection and brushes around that frame, then turn the result into JSON. Each stage
 * that reads shared state takes its lock for a short scope only.
 */
#include "zavren/backend/layers_reply.hpp"

#include <utility>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::backend {

// No open photo is not an error here: the result is an empty optional, and a reply can still be
// built without a frame.
Result<std::optional<bridge_records::PreviewFrame>, std::string> render_frame_for_ui(
    const AppEngineState& state) {
  {
    auto l = state->document.lock();
    if (!l) return Err(std::string(kLockText));
    if (!(*l)->source || !*(*l)->source) return std::optional<bridge_records::PreviewFrame>{};
  }
  // The scope above has ended, so this function no longer holds the document lock while the
  // preview is refreshed.
  auto frame = ZAVREN_TRY(refresh_open_preview(state));
  return std::optional<bridge_records::PreviewFrame>(std::move(frame));
}

Result<bridge_records::LayersState, std::string> build_layers_state(
    const AppEngineState& state, std::optional<bridge_records::PreviewFrame> frame) {
  bridge_records::LayersState out;
  {
    // The layers, strokes and selection of one photo. Without a document the reply has no
    // layers, no active layer and the size 0 × 0.
    auto l = state->document.lock();
    if (!l) return Err(std::string("Layer lock"));
    if (const auto& doc = (*l)->layers) {
      out.width = doc->width;
      out.height = doc->height;
      out.active_layer_id = doc->active_layer_id;
      out.layers = doc->summaries();
    }
    out.brush_strokes = (*l)->brush_strokes;
    // An empty coverage counts as no selection and leaves the percentage unset.
    if ((*l)->selection && !(*l)->selection->coverage.empty()) {
      out.selection_coverage_pct =
          bridge_records::selection_coverage_pct((*l)->selection->coverage);
    }
    out.show_selection_overlay = (*l)->selection_overlay;
  }
  {
    // The custom brushes have a lock of their own, taken after the document's is released, so the
    // two are not held together here.
    auto l = state->custom_brushes.lock();
    if (!l) return Err(std::string("Custom brush lock"));
    out.custom_brushes = **l;
  }
  out.rendered_frame = std::move(frame);
  return out;
}

CommandOutcome layers_state_value(Result<bridge_records::LayersState, std::string> state) {
  if (!state) return Err(std::move(state).error());
  CommandValue value = CommandValue::of_json(bridge_records::layers_state_to_ipc_body(*state));
  if (state->rendered_frame) {
    // The frame also goes into a field of its own beside the main JSON body.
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
