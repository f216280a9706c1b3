/*
 * Looks up chat models by id, picks one to suit the GPU memory and checks whether a model file is
 * on disk.
 */
#include "zavren/chat_assistant/chat_models.hpp"

#include <system_error>

#include "zavren/support/data_dir.hpp"

namespace zavren::chat_assistant {

namespace fs = std::filesystem;

const ChatCatalogueModel* find_catalogue_model(std::string_view id) {
  for (const ChatCatalogueModel& m : kChatModelCatalogue) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

fs::path chat_models_dir() {
  return support::data_dir() / "chat_llm";
}

std::string_view recommended_chat_model_id(std::uint64_t gpu_memory_mb) {
  if (gpu_memory_mb < 7000) return "qwen25_3b";
  if (gpu_memory_mb < 11000) return "qwen25_7b";
  return "qwen25_14b";
}

// symlink_status does not follow links, so a symbolic link is refused even if its target is a
// complete file. File system errors count as absent.
bool is_model_file_present(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const std::uintmax_t size = fs::file_size(path, ec);
  return !ec && size > kMinInstalledModelBytes;
}

}  // namespace zavren::chat_assistant
