// What the studio knows about local chat models without running them: the folder they live in,
// the fixed catalogue of three downloadable models (an imported model is the fourth), the model
// to recommend for the GPU memory, and the test that decides whether a model file is installed.
//
// Nothing is cached: every call looks at the file system afresh and nothing here fails (a
// missing folder or an unreadable file is "not installed").
//
// Thread safety: plain functions of their arguments and the file system.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zavren::chat_assistant {

// A downloadable model of the fixed catalogue.
struct ChatCatalogueModel {
  std::string_view id;
  std::string_view name;
  std::string_view filename;
  float size_gb;
  std::uint32_t min_vram_gb;
  std::string_view description;
  std::uint64_t expected_bytes;  // the download's size when the server announces none
};

inline constexpr std::array<ChatCatalogueModel, 3> kChatModelCatalogue = {{
    {"qwen25_3b", "Qwen2.5 3B Instruct (Q4_K_M)", "qwen2.5-3b-instruct-q4_k_m.gguf", 1.93f, 4,
     "Fast trilingual ES/PL/EN Studio Chat · Fits 4 GB+ GPUs & Laptops (Apache-2.0)",
     2'104'932'736},
    {"qwen25_7b", "Qwen2.5 7B Instruct (Q4_K_M)", "qwen2.5-7b-instruct-q4_k_m.gguf", 4.4f, 8,
     "Studio Pro conversational reasoning · Ideal for 8 GB GPUs (RTX / Radeon / Arc)",
     4'683'073'952},
    {"qwen25_14b", "Qwen2.5 14B Instruct (Q4_K_M)", "qwen2.5-14b-instruct-q4_k_m.gguf", 8.5f, 12,
     "Workstation master assistant · Ideal for 12–24+ GB GPUs", 8'988'124'064},
}};

// The imported model: one at a time, under this name in the chat model folder.
inline constexpr std::string_view kCustomModelId = "custom_gguf";
inline constexpr std::string_view kCustomModelFile = "custom_studio_llm.gguf";

// A model file counts as installed above this size.
inline constexpr std::uintmax_t kMinInstalledModelBytes = 20'000'000;

// The catalogue model with this id (exact match), or none.
const ChatCatalogueModel* find_catalogue_model(std::string_view id);

// "chat_llm" under the studio's data folder; creates nothing.
std::filesystem::path chat_models_dir();

// From the GPU memory in MB (0: not known): "qwen25_3b" below 7000, "qwen25_7b" below 11000,
// else "qwen25_14b".
std::string_view recommended_chat_model_id(std::uint64_t gpu_memory_mb);

// A regular file (not a folder, not a link) of more than 20,000,000 bytes.
bool is_model_file_present(const std::filesystem::path& path);

}  // namespace zavren::chat_assistant
