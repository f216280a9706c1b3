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

// The catalogue for `models_dir` and the GPU memory in MB (0: not known): the three catalogue
// models in order, each installed when its file is present, then the imported model when its
// file is present (its size in GiB to two decimals). Exactly one catalogue model is recommended.
std::vector<bridge_records::ChatModelInfo> list_chat_models(const std::filesystem::path& models_dir,
                                                            std::uint64_t gpu_memory_mb);

// The model a server should serve: the last installed entry with a path (an imported model
// first, then the largest installed catalogue model), or none.
const bridge_records::ChatModelInfo* pick_model_to_serve(
    const std::vector<bridge_records::ChatModelInfo>& models);

// "Local LLM (CPU)" / "Local LLM (Vulkan GPU)" for a running server below / from 2500 MB,
// "Local LLM Ready (Auto-Starts on Chat)" when a server could start (program and a model
// installed), else "Instant Studio Brain (Optional Local LLM Available)".
std::string_view chat_backend_label(bool running, bool ready, std::uint64_t gpu_memory_mb);

// What the status is made of; each part is looked up by the caller.
struct ChatStatusInputs {
  std::filesystem::path models_dir;
  std::uint64_t gpu_memory_mb = 0;  // 0: not known
  bool runtime_installed = false;
  std::optional<chat_assistant::RunningChatServer> running;
  contracts::UserStyleMemoryProfile style_memory;
};

bridge_records::ChatLlmStatus make_chat_status(ChatStatusInputs inputs);

}  // namespace zavren::backend
