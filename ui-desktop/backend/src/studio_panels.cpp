#include "zavren/backend/studio_panels.hpp"

#include <algorithm>
#include <utility>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/layers_reply.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::backend {

Result<bridge_records::LayersState, std::string> save_custom_brush(
    const AppEngineState& state, brush_engine::CustomBrushPreset preset) {
  {
    auto l = state->custom_brushes.lock();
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
    auto l = ctx.state->document.lock();
    if (!l) return Err(std::string(kLockText));
    if ((*l)->layers) ((*l)->layers)->active_layer_id = layer_id;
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
