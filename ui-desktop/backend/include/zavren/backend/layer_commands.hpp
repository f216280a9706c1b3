// The layer stack commands of the layers panel: add, move, remove and update a layer, and give a
// layer a mask from the AI subject, the background, the selection, everything or nothing. Each
// runs as a blocking job, changes the document under its lock, re-renders the preview and
// answers with the layers state (frame included, sent on to the other windows).
//
// Thread safety: the jobs take the state's locks one after another, never two at once.
#pragma once

#include "zavren/backend/dispatcher.hpp"

namespace zavren::backend {

// Adds the command bodies to `handlers`.
void add_layer_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
