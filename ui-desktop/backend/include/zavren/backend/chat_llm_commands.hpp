// The chat assistant's model commands: the status of the local chat model (`chat_get_status`),
// the style-memory commands that answer with it, installing a catalogue model with the server
// program (`chat_install_model`) and importing a GGUF file (`chat_import_gguf`). Downloads send
// "zavren://chat-llm-progress" to every window. Both installs stop the running chat-model server
// once the new file is in place, so the next chat turn starts one with the new model.
//
// Thread safety: the status reads the AI runtime status, then the chat-model server slot, then
// the catalogue, one lock at a time; installs and imports run one at a time on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "zavren/backend/chat_llm_status.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/bridge_records/chat_records.hpp"
#include "zavren/chat_assistant/llama_runtime.hpp"
#include "zavren/chat_assistant/llm_downloads.hpp"
#include "zavren/chat_assistant/server_slot_status.hpp"
#include "zavren/contracts/style_memory.hpp"

namespace zavren::chat_assistant {
class LlmSlot;
}

namespace zavren::backend {

inline constexpr std::string_view kChatLlmProgressEvent = "zavren://chat-llm-progress";

// Where the commands find and fetch things.
struct ChatLlmSettings {
  chat_assistant::ChatDownloadSources sources;
  std::optional<std::filesystem::path> models_dir;  // none: chat_models_dir()
  chat_assistant::RuntimeSearch search;

  // The public sources, the studio's chat folder and this process's program folder.
  static ChatLlmSettings defaults();
  std::filesystem::path folder() const;
};

void add_chat_llm_commands(CommandHandlers& handlers,
                           ChatLlmSettings settings = ChatLlmSettings::defaults());

// The studio's chat-model server slot.
chat_assistant::LlmSlot* llm_slot_of(const AppEngineState& state);

// The status as `chat_get_status` answers it; never fails.
bridge_records::ChatLlmStatus chat_llm_status(const AppEngineState& state,
                                              const ChatLlmSettings& settings);

}  // namespace zavren::backend
