/*
 * Checks how the data and config folders are chosen from environment values, and what is done to
 * the data folder before use. The first test passes snapshots to the pure rules, and the second
 * changes the real process environment. The last two call prepare_data_dir: in a fresh temporary
 * folder, where the per-user folder is created, tightened or refused, and under a home folder,
 * where nothing may be created.
 */
#include "zavren/support/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zavren::support {
namespace {

TEST(DataDirTest, FolderRulesOverTheEnvironment) {
  struct Case {
    const char* name;
    // Values in the order LOCALAPPDATA, HOME, XDG_CONFIG_HOME, TMPDIR; nullopt means unset.
    EnvironmentSnapshot env;
    std::string data;
    const char* config;
  };
  // Without a home folder the data folder lies in this user's private temporary folder.
  const std::string own = "/zavren-studio-" + std::to_string(::geteuid()) + "/ZavrenStudio";
  using std::nullopt;
  // The two folders are resolved separately: with only XDG_CONFIG_HOME=/cfg the config folder is
  // /cfg/zavren-studio while the data folder still falls back to /tmp. Only the data fallback
  // carries the user id.
  const Case cases[] = {
      {"LOCALAPPDATA wins",
       {"/lad", "/home/u", "/cfg", "/t"},
       "/lad/ZavrenStudio",
       "/cfg/zavren-studio"},
      {"HOME without LOCALAPPDATA",
       {nullopt, "/home/u", nullopt, nullopt},
       "/home/u/.local/share/ZavrenStudio",
       "/home/u/.config/zavren-studio"},
      {"empty LOCALAPPDATA and XDG_CONFIG_HOME count as unset",
       {"", "/home/u", "", nullopt},
       "/home/u/.local/share/ZavrenStudio",
       "/home/u/.config/zavren-studio"},
      {"nothing set: the temporary folder",
       {nullopt, nullopt, nullopt, nullopt},
       "/tmp" + own,
       "/tmp/zavren-studio"},
      {"everything empty: the temporary folder",
       {"", "", "", ""},
       "/tmp" + own,
       "/tmp/zavren-studio"},
      {"TMPDIR names the temporary folder",
       {nullopt, "", nullopt, "/var/tmp"},
       "/var/tmp" + own,
       "/var/tmp/zavren-studio"},
      {"XDG_CONFIG_HOME alone",
       {nullopt, nullopt, "/cfg", nullopt},
       "/tmp" + own,
       "/cfg/zavren-studio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(data_dir_for(c.env), std::filesystem::path(c.data));
    EXPECT_EQ(app_config_dir_for(c.env), std::filesystem::path(c.config));
  }
}

// An empty LOCALAPPDATA lets HOME decide first; setting it to /lad must then change the next
// answer, so data_dir cannot keep its first result. The variables stay set after the test.
TEST(DataDirTest, ReadsTheProcessEnvironment) {
  ::setenv("LOCALAPPDATA", "", 1);
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/elsewhere", 1);
  EXPECT_EQ(data_dir(), std::filesystem::path("/home/someone/.local/share/ZavrenStudio"));
  EXPECT_EQ(app_config_dir(), std::filesystem::path("/elsewhere/zavren-studio"));
  ::setenv("LOCALAPPDATA", "/lad", 1);
  EXPECT_EQ(data_dir(), std::filesystem::path("/lad/ZavrenStudio"));
}

// Without a home folder the data folder holds programs the studio starts and models it reads:
// it is only ever used inside a private folder of this user, never one another user made first.
TEST(DataDirTest, PreparingTheDataFolderInTheTemporaryFolder) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    // Runs before prepare_data_dir and gets the path that user_temp_dir names inside the fresh
    // folder.
    std::function<void(const fs::path& own)> arrange;  // the state of "zavren-studio-<uid>"
    bool usable;
    const char* error_part;
    // Giving a folder to another user takes root, so the case is skipped for anyone else.
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"missing: made for this user alone", [](const fs::path&) {}, true, ""},
      {"this user's, too open: tightened",
       [](const fs::path& own) {
         fs::create_directory(own);
         fs::permissions(own, fs::perms::all);
       },
       true, ""},
      {"a link to a folder of this user",
       [](const fs::path& own) {
         // The link's target belongs to this user, so the refusal comes from the link itself and
         // not from ownership.
         fs::create_directory(own.parent_path() / "elsewhere");
         fs::create_directory_symlink(own.parent_path() / "elsewhere", own);
       },
       false, "cannot open folder"},
      {"a file", [](const fs::path& own) { std::ofstream(own) << "x"; }, false,
       "cannot open folder"},
      {"another user's folder",
       [](const fs::path& own) {
         fs::create_directory(own);
         fs::permissions(own, fs::perms::all);
         ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
       },
       false, "belongs to another user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
    // folder's real name.
    std::string pattern = (fs::temp_directory_path() / "zavren-data-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path temp = pattern;
    const fs::path own = user_temp_dir(temp);
    c.arrange(own);
    // With only TMPDIR set, the rules must fall back to the per-user folder just arranged.
    const EnvironmentSnapshot env{std::nullopt, std::nullopt, std::nullopt, temp.string()};
    auto prepared = prepare_data_dir(env);
    if (c.usable) {
      ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
      EXPECT_EQ(*prepared, own / "ZavrenStudio");
      struct stat st {};
      // lstat does not follow links, so the checks below describe the entry itself.
      ASSERT_EQ(::lstat(own.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      // The mask 07777 also covers the setuid, setgid and sticky bits: a folder arranged as 0777
      // must end as exactly 0700.
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, ::geteuid());
    } else {
      ASSERT_FALSE(prepared.has_value());
      EXPECT_NE(prepared.error().text().find(c.error_part), std::string::npos)
          << prepared.error().text();
      // Each refusal must also tell the user the way out, since a home folder avoids the temporary
      // one.
      EXPECT_NE(prepared.error().text().find("set HOME"), std::string::npos)
          << prepared.error().text();
    }
    // The error_code form keeps a failed cleanup from throwing.
    std::error_code ec;
    fs::remove_all(temp, ec);
  }
}

TEST(DataDirTest, PreparingAFolderOutsideTheTemporaryFolderCreatesNothing) {
  // HOME is set, so the path is returned as it is, even though the folder does not exist.
  const EnvironmentSnapshot env{std::nullopt, "/nonexistent-home", std::nullopt, std::nullopt};
  auto prepared = prepare_data_dir(env);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(*prepared, std::filesystem::path("/nonexistent-home/.local/share/ZavrenStudio"));
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-home"));
}

}  // namespace
}  // namespace zavren::support
