// The workflow commands: Lightroom preset import and action macros on the open photo
// (`xmp_import_lightroom_preset`, `actions_run_macro_on_current`), the client proofing round trip
// (`proofing_generate_html_gallery`, `proofing_import_client_picks`) and the offline session index
// (`semantic_index_current_session` with "zavren://semantic-index-progress" events to the calling
// window, `semantic_search_session`, `semantic_group_bursts`).
//
// Thread safety: each lock of the state is taken alone, only for a copy, a replacement or a push.
#pragma once

namespace zavren::backend {

class CommandHandlers;

void add_workflow_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
