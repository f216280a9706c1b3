// The prompt edit of the open photo: a typed request in English, Spanish or Polish becomes an
// automatic correction, a scene relight or parsed edits, recorded as timeline steps.
//
// Thread safety: the command's job takes the state's locks one at a time.
#pragma once

#include <string>
#include <string_view>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/dispatcher.hpp"

namespace zavren::backend {

// The reply of `apply_prompt_edit`: {"result", "frame", "analysis", "runtime"}, with the frame
// for the frame event when one was rendered.
CommandOutcome apply_prompt_edit_blocking(const AppEngineState& state, std::string_view prompt);

void add_prompt_edit_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
