// Saves against the studio program when the disk is full or the program is killed halfway: every
// save that cannot be finished is answered as failed, and what stood at the target before stays
// whole; a killed save leaves at most a temporary file, which the next save in that folder sweeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "studio_process.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/layers_engine/layer_document.hpp"
#include "zavren/layers_engine/project_file.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StudioProcess;
using testing::TempDir;

// A file that cannot be opened reads as an empty string. A target that vanished therefore differs
// from its expected content and fails the comparison.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_jpeg(const fs::path& p, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  // A fixed pattern, the same on each run; for example byte 36 is 252 % 251 = 1.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const auto bytes = raw_io::encode_jpeg_rgb(rgb, w, h, 85).value();
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A layered document of one noisy pixel layer, saved as a project.
void write_project(const fs::path& p, std::uint32_t w, std::uint32_t h) {
  // Noise barely compresses, so the saved project stays about as large as its pixels: 600 × 400
  // gives 960,000 bytes. The fixed seed makes the same picture each time, and the top byte is
  // taken because the low bits of such a generator repeat quickly.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  std::uint32_t x = 12345;
  for (auto& b : px) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_TRUE(layers_engine::write_zavren_project(
                  layers_engine::LayerDocument::from_image(
                      std::move(contracts::ImageRgba8::from_raw(w, h, std::move(px))).value()),
                  p.string())
                  .has_value());
}

// Adds the quotes and escapes nothing, so the path must hold no quote or backslash.
std::string quoted(const fs::path& p) {
  return "\"" + p.string() + "\"";
}

// A directory is listed in no fixed order, hence the sort. Temporary files are listed too, which
// is how the tests notice what a save left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class OutsideAttack : public ::testing::Test {
 protected:
  // The launch link is read after the studio has printed its start line. A failed ASSERT returns
  // from here with `client_` still null, which is why callers assert `client_` next.
  void start() {
    studio_ = std::make_unique<StudioProcess>(home_.path());
    ASSERT_TRUE(studio_->read_until("in a browser to start.\n")) << studio_->output;
    testing::LaunchLink link;
    ASSERT_TRUE(testing::read_launch_link(home_.path(), link));
    auto client = testing::WsClient::connect(testing::window_connection(link));
    ASSERT_TRUE(client) << client.error();
    client_ = std::move(*client);
  }
  // A lost connection or a timeout becomes a text without "ok":true, so it counts as a failed
  // command wherever the tests look for that mark.
  std::string answer(const std::string& command, const std::string& args) {
    auto reply = client_->call(command, args, 60s);
    return reply ? *reply : "no answer: " + reply.error();
  }
  void TearDown() override {
    // The studio is stopped before the small disk is unmounted. MNT_DETACH takes the mount out of
    // the tree even while something still uses it, and this happens before `home_` is destroyed
    // with the mount point inside it.
    client_.reset();
    if (studio_) studio_->stop();
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
  }

  TempDir home_;
  // Set once a mount has succeeded. While it is empty, as after a skipped test, TearDown unmounts
  // nothing.
  fs::path mounted_;
  std::unique_ptr<StudioProcess> studio_;
  std::unique_ptr<testing::WsClient> client_;
};

TEST_F(OutsideAttack, AFullDiskFailsEverySaveAndKeepsWhatStoodThere) {
  const fs::path disk = home_.path() / "card";
  fs::create_directories(disk);
  // Mounting needs root, so without it the test is skipped before the call is tried. The size
  // limit is 4 MiB, or 4,194,304 bytes.
  if (::geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "this machine cannot mount a small disk";
  }
  mounted_ = disk;
  write_jpeg(disk / "photo.jpg", 900, 600);
  // These are the targets of the saves below. Their three bytes make a truncated or partly written
  // file easy to tell from an untouched one.
  for (const char* old : {"old.zavren", "old.psd", "old.jpg"}) std::ofstream(disk / old) << "old";
  // The project lies outside the small disk, so loading it does not depend on the space there.
  write_project(home_.path() / "doc.zavren", 600, 400);
  start();
  ASSERT_TRUE(client_);
  ASSERT_NE(answer("layers_load_zavren", R"({"path":)" + quoted(home_.path() / "doc.zavren") + "}")
                .find(R"("ok":true)"),
            std::string::npos);
  // The rest of the disk taken.
  {
    // Writes blocks of 4096 bytes until one fails, at most 1024 of them on 4 MiB. The scope closes
    // the file before the first save is tried.
    std::ofstream fill(disk / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), block.size())) {
    }
  }
  struct Save {
    const char* command;
    std::string args;
    const char* target;
  };
  exporter::ExportSettings exported;
  exported.output_path = (disk / "old.jpg").string();
  const Save saves[] = {
      {"layers_save_zavren", R"({"path":)" + quoted(disk / "old.zavren") + "}", "old.zavren"},
      {"layers_export_psd", R"({"path":)" + quoted(disk / "old.psd") + "}", "old.psd"},
      {"export_current_photo",
       R"({"adjustments":{},"settings":)" + contracts::json::to_json_text(exported) + "}",
       "old.jpg"},
  };
  for (const Save& s : saves) {
    SCOPED_TRACE(s.command);
    const std::string a = answer(s.command, s.args);
    // A refusal and a missing answer both pass here; what must not come back is a claim of
    // success.
    EXPECT_EQ(a.find(R"("ok":true)"), std::string::npos) << a.substr(0, 300);
    EXPECT_EQ(read_all(disk / s.target), "old");
  }
  // An edit is kept in the catalogue; the sidecar that cannot be written is not left half done.
  ASSERT_NE(answer("open_image_file", R"({"path":)" + quoted(disk / "photo.jpg") + "}")
                .find(R"("ok":true)"),
            std::string::npos);
  const std::string edited = answer("apply_preview_adjustments",
                                    R"({"adjustments":{"exposure":0.4},"commitLabel":"Exposure"})");
  EXPECT_NE(edited.find(R"("ok":true)"), std::string::npos) << edited.substr(0, 300);
  // The exact listing shows that neither a sidecar nor a temporary file stayed behind, from the
  // edit or from the three failed saves.
  EXPECT_EQ(names_in(disk),
            (std::vector<std::string>{"filler", "old.jpg", "old.psd", "old.zavren", "photo.jpg"}));
}

TEST_F(OutsideAttack, AKillDuringALayeredSaveLeavesTheOldFileWhole) {
  const fs::path folder = home_.path() / "shoot";
  fs::create_directories(folder);
  // 6000 × 4000 pixels are 96,000,000 bytes of noise, which makes a save long enough for a kill to
  // land inside it.
  write_project(home_.path() / "large.zavren", 6000, 4000);
  const std::string load = R"({"path":)" + quoted(home_.path() / "large.zavren") + "}";
  start();
  ASSERT_TRUE(client_);
  ASSERT_NE(answer("layers_load_zavren", load).find(R"("ok":true)"), std::string::npos);
  ASSERT_NE(answer("layers_export_psd", R"({"path":)" + quoted(folder / "old.psd") + "}")
                .find(R"("ok":true)"),
            std::string::npos);
  ASSERT_NE(answer("layers_save_zavren", R"({"path":)" + quoted(folder / "old.zavren") + "}")
                .find(R"("ok":true)"),
            std::string::npos);
  // The reference bytes come from the studio's own finished saves. Later rounds save the same
  // document again, so a target may only ever hold these bytes.
  const std::string psd = read_all(folder / "old.psd");
  const std::string project = read_all(folder / "old.zavren");
  ASSERT_GT(psd.size(), std::size_t{4} << 20);
  // Rounds 0 and 2 kill a PSD export, rounds 1 and 3 a project save. The waits are 150, 350, 550
  // and 750 ms, so the kills fall at different points of the work.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (!studio_) start();
    ASSERT_TRUE(client_);
    // Round 0 still has the document loaded above. Each later round runs in a new process, which
    // has to load it first.
    if (round > 0) {
      ASSERT_NE(answer("layers_load_zavren", load).find(R"("ok":true)"), std::string::npos);
    }
    const char* command = round % 2 == 0 ? "layers_export_psd" : "layers_save_zavren";
    const fs::path target = folder / (round % 2 == 0 ? "old.psd" : "old.zavren");
    // Sent without waiting for the reply, unlike `answer`, because the process must die while the
    // command is at work.
    client_->send_text(std::string(R"({"id":7,"cmd":")") + command + R"(","args":{"path":)" +
                       quoted(target) + "}}");
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 200 * round));
    // SIGKILL cannot be caught, so no cleanup runs in the studio. Both pointers are reset
    // afterwards, and the null `studio_` makes the next round start a new one.
    studio_->stop(SIGKILL);
    client_.reset();
    studio_.reset();
    const std::string now = read_all(target);
    // A save that finished before the kill passes as well, since the same document writes the same
    // bytes.
    EXPECT_EQ(now, round % 2 == 0 ? psd : project) << "the target changed under a killed save";
  }
  // The next save in the folder sweeps what the killed ones left.
  start();
  ASSERT_TRUE(client_);
  ASSERT_NE(answer("layers_load_zavren", load).find(R"("ok":true)"), std::string::npos);
  ASSERT_NE(answer("layers_export_psd", R"({"path":)" + quoted(folder / "old.psd") + "}")
                .find(R"("ok":true)"),
            std::string::npos);
  // A single PSD export clears the leftovers of both kinds of save, those of the project file
  // included.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"old.psd", "old.zavren"}));
  EXPECT_EQ(read_all(folder / "old.psd"), psd);
}

}  // namespace
}  // namespace zavren::backend
