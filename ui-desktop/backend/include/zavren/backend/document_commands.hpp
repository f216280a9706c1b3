// The document commands this build serves: opening a photo, the preview adjustments with their
// commit, undo and redo, the quarter-turn rotation, the reset to the original and the snapshot of
// the current frame. Each runs its body as one job on the blocking pool.
#pragma once

#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/preview_render.hpp"

namespace zavren::backend {

// Adds the bodies to `handlers`.
void add_document_commands(CommandHandlers& handlers);

// The reply text of a frame in pieces: the two data URLs, nearly the whole text, are moved into
// pieces of their own instead of being copied into it. Joined, the pieces are exactly
// bridge_records::preview_frame_to_ipc_body(frame).
TextPieces preview_frame_pieces(PreviewFrame frame);
// The same for a frame whose pictures are shared texts: they go into the pieces uncopied.
TextPieces preview_frame_pieces(SharedPicturesFrame frame);

}  // namespace zavren::backend
