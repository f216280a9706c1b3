// The reply that the layer, brush and selection panels share: the layer stack, the brush
// strokes, the saved custom brushes, the selection coverage and the frame a command rendered.
//
// Thread safety: the helpers take the state's locks one after the other, never two at once.
#pragma once

#include <optional>
#include <string>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/bridge_records/layers_state.hpp"

namespace zavren::backend {

// A fresh frame of the open photo with the current settings; none when no photo is open.
// Errors: "Lock" or the render's text.
Result<std::optional<bridge_records::PreviewFrame>, std::string> render_frame_for_ui(
    const AppEngineState& state);

// The panels' reply with `frame` as its rendered frame. Errors name the poisoned lock: "Layer
// lock", "Brush lock", "Custom brush lock", "Sel lock", "Sel overlay lock".
Result<bridge_records::LayersState, std::string> build_layers_state(
    const AppEngineState& state, std::optional<bridge_records::PreviewFrame> frame);

// The answer of a command that replies with the layers state: the reply text, and the frame for
// the other windows when the state carries one.
CommandOutcome layers_state_value(Result<bridge_records::LayersState, std::string> state);

// Re-renders the open photo and answers with the layers state holding the fresh frame.
Result<bridge_records::LayersState, std::string> rerender_layers_state(const AppEngineState& state);

}  // namespace zavren::backend
