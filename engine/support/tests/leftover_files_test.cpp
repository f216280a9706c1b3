#include "zavren/support/leftover_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "killed_writes.hpp"

namespace zavren::support {
namespace {

namespace fs = std::filesystem;

using testing::dead_pid;

class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zavren-leftovers-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  static void put(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  fs::path folder;
};

TEST_F(Leftovers, OnlyOurNamesOfDeadProcessesAreRemoved) {
  const std::string dead = std::to_string(dead_pid());
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  const std::string tag = "0123456789abcdef";
  struct Case {
    std::string name;
    bool removed;         // in a folder of the photographer's
    bool removed_studio;  // in a folder of the studio's own
  };
  const std::vector<Case> cases = {
      {".a.jpg.sidecar.json.zavren-tmp-" + dead + "-" + tag, true, true},
      {".a.jpg.zavren-tmp-" + dead + "-7", true, true},  // an export of an earlier version
      {"a.jpg.sidecar.json.tmp." + dead + "-ab12cd", true, true},
      {".a.jpg.zavren-tmp-" + alive + "-" + tag, false, false},  // a running studio's save
      {".a.jpg.zavren-tmp-" + self + "-" + tag, false, false},   // this process's own
      {"a.jpg.sidecar.json.tmp." + alive + "-ab12cd", false, false},
      {"a.jpg.sidecar.json.tmp.ab12cd", false, false},  // no process id in it
      {"a.jpg.sidecar.json.tmp." + dead + "-ab12cd.bak", false, false},
      {"a.jpg.sidecar.json.tmp." + dead + "-AB12CD", false, false},
      {"a.jpg.zavren-tmp-" + dead + "-7", false, false},  // the writer's names start with a dot
      {".zavren-tmp-" + dead + "-7", false, false},       // and name a file
      {".a.jpg.zavren-tmp-" + dead + "-x", false, false},
      {".a.jpg.zavren-tmp-" + dead + "-" + tag + "0123a", false, false},
      {".a.jpg.zavren-tmp-" + dead, false, false},
      {"a.jpg.sidecar.json", false, false},
      {"a.jpg", false, false},
      {"bridge_port.tmp." + dead + "-0a1b2c", false, true},  // an earlier version's, known there
      {"bridge_port.tmp." + dead + "-0A1B2C", false, false},
  };
  for (const bool studio : {false, true}) {
    SCOPED_TRACE(studio ? "studio folder" : "shared folder");
    const fs::path at = folder / (studio ? "studio" : "shared");
    std::size_t expected = 0;
    for (const Case& c : cases) {
      put(at / c.name);
      expected += (studio ? c.removed_studio : c.removed) ? 1 : 0;
    }
    EXPECT_EQ(remove_own_leftovers(at, studio ? SweptFolder::Studio : SweptFolder::Shared),
              expected);
    for (const Case& c : cases) {
      EXPECT_EQ(!fs::exists(at / c.name), studio ? c.removed_studio : c.removed) << c.name;
    }
  }
}

// Nothing goes that is not the studio's own leftover, whatever its name: a link (nor what it
// points to), a file with a second name, another user's file.
TEST_F(Leftovers, OnlyTheStudiosOwnFilesGo) {
  const std::string dead = std::to_string(dead_pid());
  const fs::path photo = folder / "keep.jpg";
  put(photo, "photo");
  const fs::path link = folder / (".b.jpg.zavren-tmp-" + dead + "-00000000000000aa");
  fs::create_symlink(photo, link);
  const fs::path second_name = folder / (".c.jpg.zavren-tmp-" + dead + "-00000000000000bb");
  fs::create_hard_link(photo, second_name);
  const fs::path theirs = folder / (".d.jpg.zavren-tmp-" + dead + "-00000000000000cc");
  put(theirs);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
  }
  const fs::path below = folder / "sub" / "deeper" / (".e.jpg.zavren-tmp-" + dead + "-1");
  put(below);

  EXPECT_EQ(remove_own_leftovers(folder), root ? 0u : 1u);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(second_name));
  EXPECT_EQ(fs::exists(theirs), root);
  EXPECT_TRUE(fs::exists(below));  // only the folder itself is swept
  std::ifstream in(photo);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "photo");
}

// A save killed between writing its temporary file and the rename: what it left is found by
// the next sweep of the folder.
TEST_F(Leftovers, WhatAKilledWriterLeftIsSwept) {
  const fs::path left = testing::write_killed_before_rename(folder / "gallery.html", "<html>half");
  ASSERT_TRUE(fs::exists(left));

  EXPECT_EQ(remove_own_leftovers(folder), 1u);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(folder / "gallery.html"));
}

TEST_F(Leftovers, TheStartUpSweepReachesTheFoldersInsideTheDataFolder) {
  const std::string dead = std::to_string(dead_pid());
  const std::string alive = std::to_string(::getppid());
  put(folder / ("bridge_port.tmp." + dead + "-0a1b2c"));
  put(folder / "models" / (".m.json.zavren-tmp-" + dead + "-1"));
  put(folder / "models" / ("manifest.json.tmp." + alive + "-0a1b2c"));
  put(folder / "models" / "lama" / (".lama.onnx.zavren-tmp-" + dead + "-1"));
  // A link to a folder elsewhere is not swept through.
  put(folder / "elsewhere" / "x" / (".y.zavren-tmp-" + dead + "-1"));
  fs::create_directory_symlink(folder / "elsewhere" / "x", folder / "linked");

  EXPECT_EQ(remove_own_leftovers_in_data_folder(folder), 2u);
  EXPECT_FALSE(fs::exists(folder / ("bridge_port.tmp." + dead + "-0a1b2c")));
  EXPECT_TRUE(fs::exists(folder / "models" / ("manifest.json.tmp." + alive + "-0a1b2c")));
  EXPECT_TRUE(fs::exists(folder / "models" / "lama" / (".lama.onnx.zavren-tmp-" + dead + "-1")));
  EXPECT_TRUE(fs::exists(folder / "elsewhere" / "x" / (".y.zavren-tmp-" + dead + "-1")));
}

TEST_F(Leftovers, LayerFileTemporariesOfEarlierVersionsGoOnlyOnceNothingHasWrittenThemForLong) {
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".work.zavren.1a2b3c4d.tmp", true, true},
      {".Shoot Final.PSD.0000abcd.tmp", true, true},
      {".work.zavren.1a2b3c4d.tmp", false, false},  // a save that may still be running
      {".notes.txt.1a2b3c4d.tmp", true, false},     // not a layer file of ours
      {"work.zavren.1a2b3c4d.tmp", true, false},
      {".work.zavren.1A2B3C4D.tmp", true, false},
      {".work.zavren.1a2b3c4.tmp", true, false},
      {".work.zavren.1a2b3c4d.tmp.bak", true, false},
      {"..1a2b3c4d.tmp", true, false},
  };
  const auto now = std::chrono::system_clock::now();
  int i = 0;
  for (const Case& c : cases) {
    const fs::path sub = folder / std::to_string(i++);
    put(sub / c.name);
    if (c.old) {
      fs::last_write_time(sub / c.name, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
  }
  i = 0;
  for (const Case& c : cases) {
    const fs::path sub = folder / std::to_string(i++);
    EXPECT_EQ(remove_own_leftovers(sub, SweptFolder::Shared, now), c.removed ? 1u : 0u) << c.name;
    EXPECT_EQ(!fs::exists(sub / c.name), c.removed) << c.name;
  }
  // The fresh one goes once it has been left alone for the quiet time.
  EXPECT_EQ(remove_own_leftovers(folder / "2", SweptFolder::Shared,
                                 now + kLeftoverQuietTime + std::chrono::minutes(1)),
            1u);
}

}  // namespace
}  // namespace zavren::support
