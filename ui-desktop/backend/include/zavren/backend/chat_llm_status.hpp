// The local chat model as the chat commands and the chat turn see it: the catalogue of models
// with what is installed, the model a server should serve, and the status record.
//
// Thread safety: pure functions over the file system's answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "zavren/bridge_records/chat_records.hpp"
#include "zavren/chat_assistant/server_slot_status.hpp"
#include "zavren/contracts/style_memory.hpp"

namespace zavren::backend {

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
