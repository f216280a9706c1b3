/*
 * Checks where chat models are kept, which one is recommended for a given amount of GPU memory,
 * and when a model file counts as present. File checks use temporary folders and files that have a
 * size but no real content, while the catalogue checks look at fixed entries by id and position.
 */
#include "zavren/chat_assistant/chat_models.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "standin_server.hpp"
#include "zavren/chat_assistant/local_chat_server.hpp"
#include "zavren/support/data_dir.hpp"

namespace zavren::chat_assistant {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// A sparse file of `bytes`: only its size matters to the catalogue.
void make_file(const fs::path& path, std::uintmax_t bytes) {
  // The file has to exist before resize_file can change its length.
  testing::write_text(path, "");
  fs::resize_file(path, bytes);
}

TEST(ChatModels, TheFolderIsChatLlmInTheDataFolder) {
  EXPECT_EQ(chat_models_dir(), support::data_dir() / "chat_llm");
  EXPECT_EQ(chat_model_folder(), chat_models_dir());
}

TEST(ChatModels, TheRecommendationFollowsTheGpuMemory) {
  // Each pair of neighbours brackets a limit, which belongs to the larger model: 6999 MB still
  // gets the 3B model and 7000 MB gets the 7B one. Zero gets the smallest model.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "qwen25_3b"},     {6999, "qwen25_3b"},   {7000, "qwen25_7b"},
      {10999, "qwen25_7b"}, {11000, "qwen25_14b"}, {24576, "qwen25_14b"},
  };
  for (const auto& [mb, id] : cases) EXPECT_EQ(recommended_chat_model_id(mb), id) << mb;
}

TEST(ChatModels, OnlyRegularFilesAboveTwentyMillionBytesArePresent) {
  TestFolder folder;
  // The link case points at this file, which is large enough to count by itself, so its expected
  // false can come only from the path being a link.
  const fs::path big = folder.path() / "elsewhere.gguf";
  make_file(big, 20'000'001);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool present;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, false},
      {"exactly 20,000,000 bytes", [](const fs::path& p) { make_file(p, 20'000'000); }, false},
      {"20,000,001 bytes", [](const fs::path& p) { make_file(p, 20'000'001); }, true},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, false},
      {"a link to a large file", [&](const fs::path& p) { fs::create_symlink(big, p); }, false},
  };
  for (const Case& c : cases) {
    // A new folder for each case lets the same file name be a file, a folder or a link in turn.
    TestFolder models;
    const fs::path path = models.path() / "qwen2.5-7b-instruct-q4_k_m.gguf";
    c.make(path);
    EXPECT_EQ(is_model_file_present(path), c.present) << c.what;
  }
}

TEST(ChatModels, TheCatalogueIsTheFixedThreeModels) {
  // The lookup returns a pointer into the catalogue itself, so addresses are compared. Unknown ids
  // give a null pointer, and so does a known id in capitals.
  ASSERT_EQ(find_catalogue_model("qwen25_7b"), &kChatModelCatalogue[1]);
  EXPECT_EQ(find_catalogue_model("custom_gguf"), nullptr);
  EXPECT_EQ(find_catalogue_model("QWEN25_7B"), nullptr);
  EXPECT_EQ(kChatModelCatalogue[0].expected_bytes, 2'104'932'736u);
  EXPECT_EQ(kChatModelCatalogue[2].filename, "qwen2.5-14b-instruct-q4_k_m.gguf");
}

}  // namespace
}  // namespace zavren::chat_assistant
