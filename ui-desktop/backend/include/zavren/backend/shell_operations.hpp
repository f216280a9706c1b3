// What a page asks of its own window and of the native dialogs. The page sends these over its
// bridge like commands, with names beginning "shell:"; they act on the window the connection is
// bound to, never on a window the page names.
//
//   shell:window.minimize, shell:window.toggle_maximize, shell:window.close,
//   shell:window.start_dragging                                          -> null
//   shell:window.is_maximized                                            -> bool
//   shell:dialog.available  (whether a chooser is shown to a person)     -> bool
//   shell:dialog.open    {title?, multiple?, directory?, defaultPath?,
//                         filters?: [{name, extensions: ["jpg", ...]}]}  -> [path, ...] | null
//   shell:dialog.save    {title?, defaultPath?, filters?}                -> path | null
//   shell:dialog.message {title?, message, kind?: "info"|"warning"|"error",
//                         buttons?: "ok"|"okCancel"|"yesNo"}             -> bool
//
// A cancelled dialog answers null. Failures answer the host's error text.
//
// Thread safety: run_shell_operation blocks while a dialog is open; run it off the bridge's
// network thread and off the delivery thread.
#pragma once

#include <string_view>

#include "zavren/backend/bridge_types.hpp"

namespace zavren::backend {

class WindowShell;

bool is_shell_operation(std::string_view command);

// Answers the call.
void run_shell_operation(WindowShell& shell, BridgeCall& call);

}  // namespace zavren::backend
