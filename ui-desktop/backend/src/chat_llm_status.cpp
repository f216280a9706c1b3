// The chat status record: the catalogue as the chat-model drawer shows it, the backend label and
// the record itself.
#include "zavren/backend/chat_llm_status.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "zavren/chat_assistant/chat_models.hpp"
#include "zavren/contracts/utf8.hpp"

namespace zavren::backend {

namespace fs = std::filesystem;
namespace ca = chat_assistant;
using bridge_records::ChatModelInfo;

std::vector<ChatModelInfo> list_chat_models(const fs::path& models_dir,
                                            std::uint64_t gpu_memory_mb) {
  const std::string_view recommended = ca::recommended_chat_model_id(gpu_memory_mb);
  std::vector<ChatModelInfo> models;
  for (const ca::ChatCatalogueModel& m : ca::kChatModelCatalogue) {
    ChatModelInfo info;
    info.id = m.id;
    info.name = m.name;
    info.filename = m.filename;
    info.size_gb = m.size_gb;
    info.min_vram_gb = m.min_vram_gb;
    info.recommended = m.id == recommended;
    const fs::path path = models_dir / m.filename;
    info.installed = ca::is_model_file_present(path);
    if (info.installed) info.installed_path = path.string();
    info.description = m.description;
    models.push_back(std::move(info));
  }
  const fs::path custom = models_dir / ca::kCustomModelFile;
  if (ca::is_model_file_present(custom)) {
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(custom, ec);
    ChatModelInfo info;
    info.id = ca::kCustomModelId;
    info.name = "Custom Local GGUF Model";
    info.filename = ca::kCustomModelFile;
    info.size_gb =
        ec ? 0.0f : std::round(static_cast<float>(bytes) / 1073741824.0f * 100.0f) / 100.0f;
    info.min_vram_gb = 4;
    info.recommended = false;
    info.installed = true;
    info.installed_path = custom.string();
    info.description = "User-imported local GGUF language model";
    models.push_back(std::move(info));
  }
  return models;
}

const ChatModelInfo* pick_model_to_serve(const std::vector<ChatModelInfo>& models) {
  for (auto it = models.rbegin(); it != models.rend(); ++it) {
    if (it->installed && it->installed_path) return &*it;
  }
  return nullptr;
}

std::string_view chat_backend_label(bool running, bool ready, std::uint64_t gpu_memory_mb) {
  if (running) return gpu_memory_mb < 2500 ? "Local LLM (CPU)" : "Local LLM (Vulkan GPU)";
  if (ready) return "Local LLM Ready (Auto-Starts on Chat)";
  return "Instant Studio Brain (Optional Local LLM Available)";
}

bridge_records::ChatLlmStatus make_chat_status(ChatStatusInputs inputs) {
  bridge_records::ChatLlmStatus status;
  status.runtime_installed = inputs.runtime_installed;
  status.server_running = inputs.running.has_value();
  if (inputs.running) {
    status.active_model_id = std::move(inputs.running->model_id);
    status.active_model_name = std::move(inputs.running->model_name);
  }
  status.gpu_vram_mb = inputs.gpu_memory_mb;
  status.models = list_chat_models(inputs.models_dir, inputs.gpu_memory_mb);
  const bool ready =
      status.runtime_installed && std::any_of(status.models.begin(), status.models.end(),
                                              [](const ChatModelInfo& m) { return m.installed; });
  status.backend_label = chat_backend_label(status.server_running, ready, inputs.gpu_memory_mb);
  status.recommended_model_id = ca::recommended_chat_model_id(inputs.gpu_memory_mb);
  // A folder name that is not valid text still shows, with the broken bytes replaced.
  status.models_dir = contracts::utf8_lossy(inputs.models_dir.string());
  status.style_memory = std::move(inputs.style_memory);
  return status;
}

}  // namespace zavren::backend
