// The chat assistant's message command: one call is one assistant turn on the open photo. The
// message is understood by a quick backdrop and rotation rule, then (in the local_ai_offline
// mode) by the local chat model, else by the built-in rules; the chosen actions run as a chat
// turn, the final preview is rendered and the photo saved, and the reply lists what was done
// with the timeline step the interface jumps back to for undoing the whole turn.
//
// Thread safety: the body runs on one blocking-pool thread and takes the state's locks one at a
// time; no lock is held while the chat model starts or answers.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "zavren/backend/dispatcher.hpp"
#include "zavren/bridge_records/chat_records.hpp"
#include "zavren/chat_assistant/local_chat_server.hpp"

namespace zavren::backend {

void add_chat_commands(CommandHandlers& handlers);

// The body of chat_studio_send_message (`app` may be null: no events).
Result<bridge_records::ChatStudioReply, std::string> chat_studio_send_message_blocking(
    const AppHandle* app, std::string_view message, std::string_view language,
    const std::vector<bridge_records::ChatTurnInput>& history, const AppEngineState& state);

// What starting the chat-model server needs from the chat model folder: the server program
// (`locate_llama_server`) and the preferred installed model of the catalogue
// (`pick_model_to_serve`): the imported "custom_studio_llm.gguf", else the largest installed
// catalogue model (a model file counts as installed when it is a regular file of more than
// 20,000,000 bytes).
chat_assistant::ServerStart chat_server_start(const std::filesystem::path& folder,
                                              std::uint64_t gpu_memory_mb);

}  // namespace zavren::backend
