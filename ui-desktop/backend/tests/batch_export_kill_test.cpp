// A studio killed with SIGKILL in the middle of a batch export: every file under an output name
// is whole (the exporter writes a temporary name and renames it), and the temporary files the
// killed run left are swept as its leftovers.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_test_client.hpp"
#include "studio_process.hpp"
#include "zavren/backend/bridge_security.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/support/leftover_files.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using testing::StudioProcess;
using testing::TempDir;

const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A whole baseline or progressive JPEG: starts with SOI and ends with EOI.
bool whole_jpeg(const fs::path& p) {
  const std::string bytes = read_all(p);
  return bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 &&
         static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF &&
         static_cast<unsigned char>(bytes[bytes.size() - 1]) == 0xD9;
}

TEST(BatchExportKill, KilledMidBatchLeavesOnlyWholeOutputFiles) {
  constexpr int kPhotos = 12;
  TempDir home;
  const fs::path shoot = home.path() / "shoot";
  const fs::path out = home.path() / "delivered";
  fs::create_directories(shoot);
  std::string targets = "[";
  for (int i = 0; i < kPhotos; ++i) {
    const fs::path copy = shoot / ("IMG_" + std::to_string(1000 + i) + ".CR2");
    fs::copy_file(kFixtures / "raw/canon_eos30d.cr2", copy);
    targets += (i ? "," : "") + contracts::json::Value(copy.string()).to_compact();
  }
  targets += "]";

  StudioProcess studio(home.path());
  ASSERT_TRUE(studio.read_until("in a browser to start.\n")) << studio.output;
  testing::LaunchLink link;
  ASSERT_TRUE(testing::read_launch_link(home.path(), link));
  auto client = testing::WsClient::connect(testing::window_connection(link));
  ASSERT_TRUE(client) << client.error();

  const std::string settings =
      R"({"outputPath":"","format":"jpg","jpegQuality":94,"iccProfile":"srgb",)"
      R"("maxLongEdgePx":null,"dpi":300,"upscaleFactor":1,"watermarkText":null,)"
      R"("watermarkOpacity":0.52,"watermarkLogoPath":null,"watermarkPosition":"bottom_right",)"
      R"("watermarkScale":0.16,"preserveExif":true})";
  (*client)->send_text(R"({"id":1,"cmd":"batch_export_session_photos","args":{"targetPaths":)" +
                       targets + R"(,"outputDir":)" +
                       contracts::json::Value(out.string()).to_compact() +
                       R"(,"settingsTemplate":)" + settings + "}}");

  // Wait until one photo is written and another is being written, then kill. A write takes only
  // a few milliseconds now, so a poll may never see its temporary file: by half the batch, kill
  // anyway, still in the middle of the run.
  auto count = [&](bool temporary) {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
      const bool hidden = it->path().filename().string().rfind('.', 0) == 0;
      if (hidden == temporary) ++n;
    }
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (std::chrono::steady_clock::now() < deadline) {
    const int written = count(false);
    if (written > 0 && (count(true) > 0 || written >= kPhotos / 2)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(count(false), 0) << "no photo was exported in time";
  EXPECT_EQ(studio.stop(SIGKILL), -SIGKILL);

  int whole = 0;
  int temporary = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind('.', 0) == 0) {
      ++temporary;
      EXPECT_NE(name.find(".zavren-tmp-"), std::string::npos) << name;
      continue;
    }
    EXPECT_TRUE(whole_jpeg(entry.path())) << name << " is cut short";
    EXPECT_NE(name.find("_zavren.jpg"), std::string::npos) << name;
    ++whole;
  }
  EXPECT_LT(whole, kPhotos) << "the batch had finished before the kill";
  // The killed run's temporary files are leftovers the next start sweeps; nothing else goes.
  EXPECT_EQ(support::remove_own_leftovers(out), static_cast<std::size_t>(temporary));
  int after = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0u);
    ++after;
  }
  EXPECT_EQ(after, whole);
}

}  // namespace
}  // namespace zavren::backend
