// The document commands this build serves: opening a photo, the preview adjustments with their
// commit, undo and redo, the quarter-turn rotation, the reset to the original and the snapshot of
// the current frame. Each runs its body as one job on the blocking pool.
#pragma once

#include "zavren/backend/dispatcher.hpp"

namespace zavren::backend {

// Adds the bodies to `handlers`.
void add_document_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
