// The layer stack commands of the layers panel: add, move, remove and update a layer, and give a
// layer a mask from the AI subject, the background, the selection, everything or nothing. Each
// runs as a blocking job, changes the document under the Layer lock, re-renders the preview and
// answers with the layers state (frame included, sent on to the other windows).
//
// Thread safety: the jobs take the state's locks one after another, never two at once.
#pragma once

#include <string>

#include "zavren/backend/dispatcher.hpp"
#include "zavren/bridge_records/layers_state.hpp"

namespace zavren::backend {

// Adds the command bodies to `handlers`.
void add_layer_commands(CommandHandlers& handlers);

// The answer of a command that replies with the layers state: the reply text, and the frame for
// the other windows when the state carries one.
CommandOutcome layers_state_value(Result<bridge_records::LayersState, std::string> state);

// Re-renders the open photo and answers with the layers state holding the fresh frame.
Result<bridge_records::LayersState, std::string> rerender_layers_state(const AppEngineState& state);

}  // namespace zavren::backend
