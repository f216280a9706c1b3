// The replies of the commands that answer with the open photo's frame: the frame's reply text in
// pieces (its two pictures, nearly the whole text, moved into pieces of their own instead of being
// copied), a frame, an optional frame or a timeline state as a command's value, and a body's
// result turned into its outcome.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>

#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/bridge_records/timeline_records.hpp"

namespace zavren::backend {

// Joined, the pieces are exactly bridge_records::preview_frame_to_ipc_body(frame).
TextPieces preview_frame_pieces(PreviewFrame frame);
// The same for a frame whose pictures are shared texts: they go into the pieces uncopied.
TextPieces preview_frame_pieces(SharedPicturesFrame frame);

// The frame as the answer (the other windows are sent it too).
CommandValue frame_value(PreviewFrame frame);
CommandValue frame_value(SharedPicturesFrame frame);
// The frame, or the JSON literal null without one (and then no event).
CommandValue optional_frame_value(std::optional<PreviewFrame> frame);
// The timeline state; its rendered frame goes to the other windows.
CommandValue timeline_value(const bridge_records::TimelineState& state);

CommandOutcome frame_outcome(Result<PreviewFrame, std::string> frame);
CommandOutcome frame_outcome(Result<SharedPicturesFrame, std::string> frame);
CommandOutcome timeline_outcome(Result<bridge_records::TimelineState, std::string> timeline);

}  // namespace zavren::backend
