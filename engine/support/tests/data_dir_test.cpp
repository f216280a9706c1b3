#include "zavren/support/data_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zavren::support {
namespace {

TEST(DataDirTest, FolderRulesOverTheEnvironment) {
  struct Case {
    const char* name;
    EnvironmentSnapshot env;
    const char* data;
    const char* config;
  };
  using std::nullopt;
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
       "/tmp/ZavrenStudio",
       "/tmp/zavren-studio"},
      {"everything empty: the temporary folder",
       {"", "", "", ""},
       "/tmp/ZavrenStudio",
       "/tmp/zavren-studio"},
      {"TMPDIR names the temporary folder",
       {nullopt, "", nullopt, "/var/tmp"},
       "/var/tmp/ZavrenStudio",
       "/var/tmp/zavren-studio"},
      {"XDG_CONFIG_HOME alone",
       {nullopt, nullopt, "/cfg", nullopt},
       "/tmp/ZavrenStudio",
       "/cfg/zavren-studio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(data_dir_for(c.env), std::filesystem::path(c.data));
    EXPECT_EQ(app_config_dir_for(c.env), std::filesystem::path(c.config));
  }
}

TEST(DataDirTest, ReadsTheProcessEnvironment) {
  ::setenv("LOCALAPPDATA", "", 1);
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/elsewhere", 1);
  EXPECT_EQ(data_dir(), std::filesystem::path("/home/someone/.local/share/ZavrenStudio"));
  EXPECT_EQ(app_config_dir(), std::filesystem::path("/elsewhere/zavren-studio"));
  ::setenv("LOCALAPPDATA", "/lad", 1);
  EXPECT_EQ(data_dir(), std::filesystem::path("/lad/ZavrenStudio"));
}

}  // namespace
}  // namespace zavren::support
