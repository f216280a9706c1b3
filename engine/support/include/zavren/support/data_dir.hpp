// Where the studio keeps its files.
//
// Data folder ("ZavrenStudio": catalogue, AI modules, mask cache, generative and chat models):
//   $LOCALAPPDATA/ZavrenStudio, else $HOME/.local/share/ZavrenStudio, else
//   <system temporary folder>/zavren-studio-<uid>/ZavrenStudio: in the shared temporary folder
//   the data folder lies in this user's private folder, never where another user could have
//   made it first (it holds the programs the studio starts and the models it reads).
// Per-application folder (workspace presets, custom recipes):
//   $XDG_CONFIG_HOME/zavren-studio, else $HOME/.config/zavren-studio, else
//   <system temporary folder>/zavren-studio.
// System temporary folder: $TMPDIR, else /tmp.
// In every rule a variable that is set but empty counts as unset.
//
// The *_for functions are pure functions of an environment snapshot (and of the effective user
// id); the others read the process environment. Nothing here creates a folder but
// prepare_data_dir.
//
// Thread safety: the pure functions may be called from any thread. Reading the environment is
// safe as long as no thread changes it (setenv) at the same time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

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
// This user's private folder in the temporary folder `temp_dir`: "zavren-studio-<uid>".
std::filesystem::path user_temp_dir(const std::filesystem::path& temp_dir);
std::filesystem::path app_config_dir_for(const EnvironmentSnapshot& env);

std::filesystem::path system_temp_dir();
std::filesystem::path data_dir();
std::filesystem::path app_config_dir();

// The data folder of `env`, after making sure no other user can reach into it: when it lies in
// this user's private temporary folder, that folder is created (mode 0700) or must already be a
// real folder of this user only. Fails with an Io error naming the folder and what to do.
Result<std::filesystem::path, contracts::EngineError> prepare_data_dir(
    const EnvironmentSnapshot& env);

}  // namespace zavren::support
