// The selection commands: draw a shape and combine it with the current selection, and invert,
// feather, expand, contract, refine, clear or show and hide the selection. Both re-render the
// preview and answer with the layers state.
//
// Thread safety: selection_apply builds the mask without a lock and stores it afterwards (the
// later store wins); selection_modify holds the document lock for its whole operation and takes the
// Sel overlay lock inside it.
#pragma once

#include "zavren/backend/dispatcher.hpp"

namespace zavren::backend {

// Adds the command bodies to `handlers`.
void add_selection_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
