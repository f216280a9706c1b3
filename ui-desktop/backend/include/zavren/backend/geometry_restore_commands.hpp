// The geometry commands (puppet warp, guided upright) and the print rescue commands (finding the
// print's corners, the multi-shot glare-free scan, the album rescue).
//
// Thread safety: the handlers run on the dispatcher's threads; each takes one lock of the
// application state at a time, never during the pixel work.
#pragma once

namespace zavren::backend {

class CommandHandlers;

void add_geometry_restore_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
