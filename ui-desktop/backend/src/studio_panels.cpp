#include "zavren/backend/studio_panels.hpp"

#include <algorithm>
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

Result<bridge_records::LayersState, std::string> save_custom_brush(
    const AppEngineState& state, brush_engine::CustomBrushPreset preset) {
  {
    auto l = state->editing.custom_brushes.lock();
    if (!l) return Err(std::string(kLockText));
    std::erase_if(**l, [&](const brush_engine::CustomBrushPreset& p) { return p.id == preset.id; });
    (*l)->push_back(std::move(preset));
  }
  return build_layers_state(state, std::nullopt);
}

namespace {

CommandOutcome layers_answer(Result<bridge_records::LayersState, std::string> state) {
  if (!state) return Err(std::move(state).error());
  return CommandValue::of_json(bridge_records::layers_state_to_ipc_body(*state));
}

CommandOutcome layers_get_state(const CommandContext& ctx, const CommandArgs&) {
  return layers_answer(build_layers_state(ctx.state, std::nullopt));
}

CommandOutcome layers_select(const CommandContext& ctx, const CommandArgs& args) {
  const std::string layer_id = ZAVREN_TRY(args.required<std::string>("layerId"));
  {
    // The id is kept as sent, whether or not a layer has it; without a document nothing changes.
    auto l = ctx.state->editing.layers.lock();
    if (!l) return Err(std::string(kLockText));
    if (**l) (**l)->active_layer_id = layer_id;
  }
  return layers_answer(build_layers_state(ctx.state, std::nullopt));
}

CommandOutcome brush_save_custom_preset(const CommandContext& ctx, const CommandArgs& args) {
  auto preset = ZAVREN_TRY(args.required<brush_engine::CustomBrushPreset>("preset"));
  return layers_answer(save_custom_brush(ctx.state, std::move(preset)));
}

}  // namespace

void add_studio_panel_commands(CommandHandlers& h) {
  h.set_sync("layers_get_state", &layers_get_state);
  h.set_sync("layers_select", &layers_select);
  h.set_sync("brush_save_custom_preset", &brush_save_custom_preset);
}

}  // namespace zavren::backend
