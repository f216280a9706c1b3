// The commands of the AI Module Manager: the runtime status with the module list, clearing the
// mask cache, and the six module commands (install one, install all, import a file, verify,
// enable or disable, uninstall). Each runs one provider operation as a blocking job and answers
// with the runtime status read afterwards (never starting the worker for it) and the module
// list. The six module commands also send the refreshed status to every window as
// "zavren://ai-modules-updated", before the answer; a failed command sends nothing.
//
// Thread safety: the bodies hold no application-state lock while they work; the provider guards
// itself.
#pragma once

#include <string_view>

#include "zavren/backend/dispatcher.hpp"

namespace zavren::backend {

inline constexpr std::string_view kAiModulesUpdatedEvent = "zavren://ai-modules-updated";

void add_ai_module_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
