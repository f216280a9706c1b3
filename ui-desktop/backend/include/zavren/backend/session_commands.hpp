// The session commands: opening a session folder (its listing with previews, culling marks and
// stored-edit marks), syncing one look onto many photos and exporting many photos at once.
//
//   auto scan = open_session_folder_blocking(state, "/shoots/2026-05-smith");
//   if (scan) { /* scan->items in name order */ }
//
// Thread safety: the blocking bodies run on the runtime's pool; the per-photo work runs on the
// data-parallel pool and meets only in the engines, which guard themselves. The Session lock is
// taken last and only to swap or mark the listing.
#pragma once

#include <string>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/dispatcher.hpp"

namespace zavren::backend {

inline constexpr std::string_view kSessionUpdatedEvent = "zavren://session-updated";
inline constexpr std::uint32_t kSessionPreviewEdge = 300;
// The most photos one listing holds; the rest of a larger folder is counted as omitted.
inline constexpr std::size_t kSessionMaxPhotos = 10000;

// Lists the folder's photos (non-empty regular files under a photo's name; at most
// kSessionMaxPhotos of them, the first in name order), builds the items in parallel, reads each
// photo's stored edit, records the folder among the recent ones and makes the listing the current
// session. Errors: "I/O error: Folder does not exist or is not a directory: <path>", "I/O error:
// <system text>".
Result<SessionFolderScan, std::string> open_session_folder_blocking(const AppEngineState& state,
                                                                    const std::string& folder);

void add_session_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
