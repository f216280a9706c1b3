// The reply that the layer, brush and selection panels share (the layer stack, the brush
// strokes, the saved custom brushes, the selection coverage and the frame a command rendered),
// and the light commands that answer it: layers_get_state, layers_select and
// brush_save_custom_preset.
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

// A fresh frame of the open photo with the current settings; none when no photo is open.
// Errors: "Lock" or the render's text.
Result<std::optional<bridge_records::PreviewFrame>, std::string> render_frame_for_ui(
    const AppEngineState& state);

// The panels' reply with `frame` as its rendered frame. Errors name the poisoned lock: "Layer
// lock", "Brush lock", "Custom brush lock", "Sel lock", "Sel overlay lock".
Result<bridge_records::LayersState, std::string> build_layers_state(
    const AppEngineState& state, std::optional<bridge_records::PreviewFrame> frame);

// Keeps `preset`, replacing every saved preset with its id; the new one comes last.
Result<bridge_records::LayersState, std::string> save_custom_brush(
    const AppEngineState& state, brush_engine::CustomBrushPreset preset);

}  // namespace zavren::backend
