// The light commands that answer with the panels' reply (layers_reply.hpp): layers_get_state,
// layers_select and brush_save_custom_preset.
//
// Thread safety: the helpers take the state's locks one after the other, never two at once.
#pragma once

#include <optional>
#include <string>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/bridge_records/layers_state.hpp"

namespace zavren::backend {

// Adds the command bodies to `handlers`.
void add_studio_panel_commands(CommandHandlers& handlers);

// Keeps `preset`, replacing every saved preset with its id; the new one comes last.
Result<bridge_records::LayersState, std::string> save_custom_brush(
    const AppEngineState& state, brush_engine::CustomBrushPreset preset);

}  // namespace zavren::backend
