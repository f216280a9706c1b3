/*
 * Reports which chat server runs in a slot, or nullopt if the lock fails, the slot is empty or the
 * process has exited.
 */
#include "zavren/chat_assistant/server_slot_status.hpp"

#include "zavren/chat_assistant/local_chat_server.hpp"

namespace zavren::chat_assistant {

std::optional<RunningChatServer> observe_running_server(LlmSlot& slot) {
  auto locked = slot.server().lock();
  if (!locked) return std::nullopt;
  std::optional<LocalLlmServer>& server = locked.value().get();
  if (!server) return std::nullopt;
  if (server->process.has_exited()) {
    // The query also tidies up: later calls find the slot empty.
    server.reset();
    return std::nullopt;
  }
  return RunningChatServer{server->model_id, server->model_name};
}

}  // namespace zavren::chat_assistant
