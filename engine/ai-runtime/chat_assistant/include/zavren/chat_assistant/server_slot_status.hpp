// What the chat status shows of the chat-model server slot: the model of the server that runs.
//
// Thread safety: takes the slot's lock alone and only to look at the slot (and to empty it when
// its process has exited).
#pragma once

#include <optional>
#include <string>

namespace zavren::chat_assistant {

class LlmSlot;

// The model a running server serves.
struct RunningChatServer {
  std::string model_id;
  std::string model_name;
};

// The server in the slot while its process lives. A server whose process has exited is dropped
// and the slot left empty; a slot whose lock is poisoned counts as no server.
std::optional<RunningChatServer> observe_running_server(LlmSlot& slot);

}  // namespace zavren::chat_assistant
