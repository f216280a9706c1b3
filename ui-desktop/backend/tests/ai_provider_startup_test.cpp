// The AI provider as the studio program starts it: its folders in the data folder, its modules
// in the diagnostics report, the engine mode switch that stops it, and the start-up that ends
// when its folders cannot be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "bridge_test_client.hpp"
#include "studio_process.hpp"
#include "zavren/backend/bridge_security.hpp"
#include "zavren/backend/studio_app.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using testing::StudioProcess;
using testing::TempDir;

std::unique_ptr<testing::WsClient> connect(const StudioProcess& studio, const fs::path& home) {
  testing::LaunchLink link;
  if (!testing::read_launch_link(home, link)) {
    ADD_FAILURE() << "no launch page\n" << studio.output;
    return nullptr;
  }
  auto client = testing::WsClient::connect(testing::window_connection(link));
  if (!client) {
    ADD_FAILURE() << client.error();
    return nullptr;
  }
  return std::move(*client);
}

TEST(AiProviderStartup, FoldersModulesAndModeSwitch) {
  TempDir home;
  const fs::path data = home.path() / ".local/share/ZavrenStudio";
  // An imported model from an earlier run, with its manifest record.
  fs::create_directories(data / "models/lama_inpaint");
  std::ofstream(data / "models/lama_inpaint/lama_inpaint.onnx") << std::string(100, 'm');
  std::ofstream(data / "models/modules_manifest.json")
      << R"({"records":{"lama_inpaint":{"sha256":")" << std::string(64, 'a')
      << R"(","enabled":true,"isBuiltinPack":false}}})";
  StudioProcess studio(home.path());
  ASSERT_TRUE(studio.read_until("in a browser to start.\n")) << studio.output;
  EXPECT_TRUE(fs::is_directory(data / "models"));
  EXPECT_TRUE(fs::is_directory(data / "ai_mask_cache"));
  auto client = connect(studio, home.path());
  ASSERT_TRUE(client);

  auto report = client->call("get_diagnostics", "{}");
  ASSERT_TRUE(report) << report.error();
  const std::string text = *report;
  EXPECT_NE(
      text.find(
          R"({"id":"lama_inpaint","nameKey":"aiModules.lamaName","category":"retouch","requiresAi":true,"installed":true,"enabled":true,"license":"Apache-2.0","diskSizeMb":88})"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("id":"nafnet_denoise")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("workerRunning":false)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("modelsDir":")" + (data / "models").string() + "\""), std::string::npos)
      << text;

  // pure_math stops the AI runtime and the report leaves the AI modules out.
  auto pure = client->call("set_engine_mode", R"({"mode":"pure_math"})");
  ASSERT_TRUE(pure) << pure.error();
  EXPECT_NE(pure->find(R"("ok":true)"), std::string::npos) << *pure;
  EXPECT_EQ(pure->find(R"("id":"lama_inpaint")"), std::string::npos) << *pure;
  EXPECT_EQ(studio.stop(), 0);
}

TEST(AiProviderStartup, ModelsFolderThatCannotBeMadeEndsStartUp) {
  TempDir home;
  const fs::path data = home.path() / ".local/share/ZavrenStudio";
  fs::create_directories(data);
  std::ofstream(data / "models") << "a file in the folder's place";
  StudioProcess studio(home.path());
  EXPECT_FALSE(studio.read_until("in a browser to start.\n", std::chrono::seconds(5)))
      << studio.output;
  EXPECT_EQ(studio.stop(), kFatalExitStatus);
}

}  // namespace
}  // namespace zavren::backend
