#include "zavren/backend/workspace_presets.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using bridge_records::WorkspacePreset;

class WorkspacePresets : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-workspaces-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = root_ / "config" / "zavren-studio";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string file_text() const {
    std::ifstream in(dir_ / "workspaces.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write_file(const std::string& text) const {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "workspaces.json", std::ios::binary) << text;
  }
  static WorkspacePreset preset(std::string id, std::string name = "Layout") {
    return WorkspacePreset{std::move(id), std::move(name), 282, 340.5, 180, false,
                           true,          false,           0.78};
  }
  static std::vector<std::string> ids(const std::vector<WorkspacePreset>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id);
    return out;
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(WorkspacePresets, LoadBeforeFirstSaveIsEmptyAndWritesNoFile) {
  auto loaded = load_workspace_presets(dir_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->empty());
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_FALSE(fs::exists(dir_ / "workspaces.json"));
}

TEST_F(WorkspacePresets, ResavedIdMovesToTheEndAndTheFileReadsBack) {
  ASSERT_TRUE(save_workspace_preset(dir_, preset("a")));
  ASSERT_TRUE(save_workspace_preset(dir_, preset("b", "Retusz zdjęć ślubnych")));
  auto saved = save_workspace_preset(dir_, preset("a", "Again"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(ids(*saved), (std::vector<std::string>{"b", "a"}));
  auto loaded = load_workspace_presets(dir_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, *saved);
  EXPECT_EQ((*loaded)[0].name, "Retusz zdjęć ślubnych");

  // The user's own settings: readable by this user only.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "workspaces.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = file_text();
  EXPECT_EQ(text.substr(0, 4), "[\n  ");
  EXPECT_NE(text.find("\"leftWidth\": 282.0"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
}

TEST_F(WorkspacePresets, StoredFilesAsOthersLeftThem) {
  const std::string two_same =
      R"([{"id":"x","name":"1","leftWidth":1,"rightWidth":2,"bottomHeight":3,"leftCollapsed":false,)"
      R"("rightCollapsed":false,"bottomCollapsed":false,"glassOpacity":0.5,"notes":"extra"},)"
      R"({"id":"x","name":"2","leftWidth":1,"rightWidth":2,"bottomHeight":3,"leftCollapsed":false,)"
      R"("rightCollapsed":false,"bottomCollapsed":false,"glassOpacity":0.5}])";
  write_file(two_same);
  auto loaded = load_workspace_presets(dir_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"x", "x"}));
  auto saved = save_workspace_preset(dir_, preset("x"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(ids(*saved), std::vector<std::string>{"x"});
  EXPECT_EQ(file_text().find("notes"), std::string::npos);
}

TEST_F(WorkspacePresets, DamagedFileLoadsEmptyAndIsKeptAsideWhenReplaced) {
  const std::string missing_member =
      R"([{"id":"x","name":"1","leftWidth":1,"rightWidth":2,"bottomHeight":3,"leftCollapsed":false,)"
      R"("rightCollapsed":false,"bottomCollapsed":false}])";
  const std::string damaged_files[] = {missing_member, "[{", "{}"};
  const char* kept_names[] = {"workspaces.json.damaged", "workspaces.json.damaged-2",
                              "workspaces.json.damaged-3"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string& damaged = damaged_files[i];
    write_file(damaged);
    auto loaded = load_workspace_presets(dir_);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty()) << damaged;
    EXPECT_EQ(file_text(), damaged);  // a load never touches the file

    auto saved = save_workspace_preset(dir_, preset("new"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(ids(*saved), std::vector<std::string>{"new"});
  }
  // Every damaged version is still there, none overwritten by a later one.
  for (std::size_t i = 0; i < 3; ++i) {
    std::ifstream kept(dir_ / kept_names[i], std::ios::binary);
    std::stringstream s;
    s << kept.rdbuf();
    EXPECT_EQ(s.str(), damaged_files[i]) << kept_names[i];
  }
}

// Something other than a file the studio wrote in the file's place: a FIFO would block the
// command thread on open, a huge file would be read whole. Each is refused with the file's name,
// and a save keeps it aside rather than lose it.
TEST_F(WorkspacePresets, FifoOrHugeFileIsRefusedWithoutBlocking) {
  fs::create_directories(dir_);
  const fs::path file = dir_ / "workspaces.json";
  for (const bool fifo : {true, false}) {
    std::error_code ec;
    fs::remove(file, ec);
    if (fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      // Sparse: 64 MiB declared, nothing written.
      std::ofstream(file, std::ios::binary).put('[');
      fs::resize_file(file, std::uintmax_t{64} << 20);
    }
    auto loading = std::async(std::launch::async, [this] { return load_workspace_presets(dir_); });
    if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Free the blocked reader so the test can end, then fail.
      const int w = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      FAIL() << "loading blocked on " << (fifo ? "a FIFO" : "a huge file");
    }
    auto loaded = loading.get();
    ASSERT_FALSE(loaded) << (fifo ? "FIFO" : "huge file");
    EXPECT_NE(loaded.error().find(file.string()), std::string::npos) << loaded.error();

    auto saved = save_workspace_preset(dir_, preset("after"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(ids(*saved), std::vector<std::string>{"after"});
    const fs::path aside = dir_ / (fifo ? "workspaces.json.damaged" : "workspaces.json.damaged-2");
    EXPECT_EQ(fs::is_fifo(aside), fifo);
    EXPECT_TRUE(fs::exists(aside));
  }
}

// A studio killed while saving leaves the previous file or the new one, whole: never a part
// that the next start would take for damage.
TEST_F(WorkspacePresets, KillDuringSaveLeavesAWholeFile) {
  ASSERT_TRUE(save_workspace_preset(dir_, preset("first")));
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Large presets make each write take long enough to be cut short somewhere.
      for (int i = 0;; ++i) {
        (void)save_workspace_preset(
            dir_, preset("p" + std::to_string(i % 50), std::string(20000, 'a' + (i % 26))));
      }
    }
    ASSERT_GT(child, 0);
    ::usleep(static_cast<useconds_t>(3000 + round * 1700));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    auto loaded = load_workspace_presets(dir_);
    ASSERT_TRUE(loaded);
    ASSERT_FALSE(loaded->empty()) << "round " << round << ": the file was left cut short";
    EXPECT_EQ(loaded->front().id, "first");
  }
  // The next save finds nothing damaged to keep aside.
  ASSERT_TRUE(save_workspace_preset(dir_, preset("last")));
  EXPECT_FALSE(fs::exists(dir_ / "workspaces.json.damaged"));
}

TEST_F(WorkspacePresets, UnusableFolderIsAnErrorAndWritesNothing) {
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "zavren-studio") << "a file where the folder belongs";
  EXPECT_FALSE(load_workspace_presets(dir_));
  EXPECT_FALSE(save_workspace_preset(dir_, preset("a")));
}

}  // namespace
}  // namespace zavren::backend
