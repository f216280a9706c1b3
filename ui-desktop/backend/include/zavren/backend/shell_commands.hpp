// The bodies of the shell's own commands: engine mode and diagnostics (`get_diagnostics`,
// `set_engine_mode`) and the detached panel windows (`detach_panel`, `redock_panel`).
//
// Thread safety: the bodies run where the dispatcher runs them.
#pragma once

namespace zavren::backend {

class CommandHandlers;

void add_shell_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
