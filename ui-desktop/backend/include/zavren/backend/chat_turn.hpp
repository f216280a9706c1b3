// One turn of the chat assistant on the open photo: the snapshot of the photo and the studio the
// turn starts from, the progress events the interface shows while the turn runs, and the
// execution of a list of assistant actions through the same state, timeline, history and render
// functions the interface's commands use.
//
//   ChatTurnOutcome done = ZAVREN_TRY(run_chat_turn(state, app, "es", message, actions));
//
// The turn neither renders the final preview nor persists the photo (the chat command does, from
// the outcome); `reset_original` persists through the reset itself.
//
// Thread safety: runs on the chat command's blocking-pool thread. It takes the state's locks one
// at a time, holds none while it analyses, develops, composites or renders, and never holds two
// at once. Other commands may run between two actions and see the turn's intermediate state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/chat_assistant/chat_action.hpp"
#include "zavren/chat_assistant/photo_context.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"

namespace zavren::backend {

inline constexpr std::string_view kChatProgressEvent = "zavren://chat-progress";

// Sends one ChatProgress to every window; the percent is sent as at most 100. Without an
// application handle nothing is sent. A failed send is ignored.
void emit_chat_progress(const AppHandle* app, unsigned percent, std::string_view step_label,
                        std::optional<std::string> completed_step, std::uint64_t step_index,
                        std::uint64_t total_steps);

// The snapshot of the photo (`source`: the open photo's picture, or null without one) and of the
// studio. A poisoned lock reads as the neutral value of what it guards. Never fails.
chat_assistant::ChatPhotoContext build_chat_photo_context(const SharedImage& source,
                                                          const AppEngineState& state);

// The analysis of the open photo as framed by `adjustments` (cached in the state for the
// render): its masks and the analysis record. Both empty without a photo, without the AI
// provider, or when the analysis fails.
struct ChatAnalysis {
  SharedMaskPack pack;
  std::optional<provider_onnx_local::AiPhotoAnalysisResult> analysis;
};
ChatAnalysis analyze_current_image(const AppEngineState& state,
                                   const contracts::PreviewAdjustments& adjustments);

struct ChatTurnOutcome {
  std::vector<std::string> applied_actions;
  std::vector<std::string> diagnostic_notes;
  std::optional<provider_onnx_local::AiPhotoAnalysisResult> analysis;
  bool offers_backdrop_picker = false;
  bool preview_changed = false;
  bool no_active_backdrop = false;
};

// Carries out `actions` in order. Start and completion events go out per action, and with two
// or more actions an intermediate preview after each action that changed the photo. The error
// is "Lock" for a poisoned lock the change needs, else the failing operation's text; changes of
// earlier actions stay.
Result<ChatTurnOutcome, std::string> run_chat_turn(
    const AppEngineState& state, const AppHandle* app, std::string_view language,
    std::string_view message, const std::vector<chat_assistant::ChatAction>& actions);

}  // namespace zavren::backend
