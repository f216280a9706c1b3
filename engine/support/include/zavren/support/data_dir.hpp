// Where the studio keeps its files.
//
// Data folder ("ZavrenStudio": catalogue, AI modules, mask cache, generative and chat models):
//   $LOCALAPPDATA/ZavrenStudio, else $HOME/.local/share/ZavrenStudio, else
//   <system temporary folder>/ZavrenStudio.
// Per-application folder (workspace presets, custom recipes):
//   $XDG_CONFIG_HOME/zavren-studio, else $HOME/.config/zavren-studio, else
//   <system temporary folder>/zavren-studio.
// System temporary folder: $TMPDIR, else /tmp.
// In every rule a variable that is set but empty counts as unset.
//
// The *_for functions are pure functions of an environment snapshot; the others read the
// process environment. Nothing here creates a folder.
//
// Thread safety: the pure functions may be called from any thread. Reading the environment is
// safe as long as no thread changes it (setenv) at the same time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zavren::support {

// The environment variables the folder rules read; an absent member is an unset variable.
struct EnvironmentSnapshot {
  std::optional<std::string> local_app_data;   // LOCALAPPDATA
  std::optional<std::string> home;             // HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> tmpdir;           // TMPDIR

  // The process environment as it is now.
  static EnvironmentSnapshot capture();
};

std::filesystem::path system_temp_dir_for(const EnvironmentSnapshot& env);
std::filesystem::path data_dir_for(const EnvironmentSnapshot& env);
std::filesystem::path app_config_dir_for(const EnvironmentSnapshot& env);

std::filesystem::path system_temp_dir();
std::filesystem::path data_dir();
std::filesystem::path app_config_dir();

}  // namespace zavren::support
