// The merge commands: `merge_hdr_files` (exposure fusion of a bracket), `merge_panorama_files`
// (photos taken left to right stitched into one row) and `merge_focus_stack_files` (a focus
// series blended where each frame is sharpest). Each loads the chosen photos at the merge's
// edge limit, merges them and opens the result as a new document, answering with its first
// frame; nothing is written to disk.
//
// Thread safety: each runs as one job on the blocking pool; the state is touched only when the
// result is opened (merge_documents.hpp).
#pragma once

namespace zavren::backend {

class CommandHandlers;

void add_merge_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
