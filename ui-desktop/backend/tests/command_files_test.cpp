// The command files reach what they share through services headers: none includes the header of
// another command file (only the registry of every command, builtin_commands.cpp, names them all).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;

bool is_command_file(const std::string& stem) {
  return stem.ends_with("_commands") || stem.ends_with("_command");
}

TEST(CommandFiles, IncludeNoOtherCommandFilesHeader) {
  const fs::path sources = fs::path(ZAVREN_BACKEND_SOURCE_DIR) / "src";
  const std::regex include(R"re(#include\s+"zavren/backend/([a-z_]+)\.hpp")re");
  std::vector<std::string> offending;
  std::size_t command_files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(sources)) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string stem = entry.path().stem().string();
    if (!is_command_file(stem) || stem == "builtin_commands") continue;
    ++command_files;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    for (std::sregex_iterator it(body.begin(), body.end(), include), end; it != end; ++it) {
      const std::string header = (*it)[1];
      if (is_command_file(header) && header != stem) offending.push_back(stem + " -> " + header);
    }
  }
  EXPECT_GT(command_files, 20u);
  EXPECT_EQ(offending, std::vector<std::string>{});
}

}  // namespace
}  // namespace zavren::backend
