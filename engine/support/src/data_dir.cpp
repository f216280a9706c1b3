/*
 * Derives the data, configuration and temporary folders from a few environment variables. The
 * functions ending in _for work on a snapshot and leave the disk alone, while their short forms
 * capture a new snapshot on each call. Only prepare_data_dir creates folders, and only for the
 * fallback below the temporary folder.
 */
#include "zavren/support/data_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "zavren/support/private_folder.hpp"

namespace zavren::support {

using contracts::EngineError;

namespace {

// A set, non-empty variable.
const std::string* usable(const std::optional<std::string>& value) {
  // The pointer leads into the caller's snapshot and must not outlive it. Empty counts as unset,
  // as an empty HOME would give the relative path .local/share.
  return value && !value->empty() ? &*value : nullptr;
}

std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied because a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

}  // namespace

EnvironmentSnapshot EnvironmentSnapshot::capture() {
  return EnvironmentSnapshot{
      .local_app_data = read_variable("LOCALAPPDATA"),
      .home = read_variable("HOME"),
      .xdg_config_home = read_variable("XDG_CONFIG_HOME"),
      .tmpdir = read_variable("TMPDIR"),
  };
}

std::filesystem::path system_temp_dir_for(const EnvironmentSnapshot& env) {
  if (const std::string* tmp = usable(env.tmpdir)) return *tmp;
  return "/tmp";
}

std::filesystem::path data_dir_for(const EnvironmentSnapshot& env) {
  std::filesystem::path base;
  if (const std::string* local = usable(env.local_app_data)) {
    base = *local;
  } else if (const std::string* home = usable(env.home)) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    // The system's temporary folder may be shared, so the user id goes into the path: for id 1000
    // without TMPDIR, /tmp/zavren-studio-1000/ZavrenStudio.
    base = user_temp_dir(system_temp_dir_for(env));
  }
  return base / "ZavrenStudio";
}

std::filesystem::path user_temp_dir(const std::filesystem::path& temp_dir) {
  return temp_dir / ("zavren-studio-" + std::to_string(::geteuid()));
}

std::filesystem::path app_config_dir_for(const EnvironmentSnapshot& env) {
  std::filesystem::path base;
  if (const std::string* config = usable(env.xdg_config_home)) {
    base = *config;
  } else if (const std::string* home = usable(env.home)) {
    base = std::filesystem::path(*home) / ".config";
  } else {
    base = system_temp_dir_for(env);
  }
  return base / "zavren-studio";
}

std::filesystem::path system_temp_dir() {
  return system_temp_dir_for(EnvironmentSnapshot::capture());
}
std::filesystem::path data_dir() {
  return data_dir_for(EnvironmentSnapshot::capture());
}
std::filesystem::path app_config_dir() {
  return app_config_dir_for(EnvironmentSnapshot::capture());
}

Result<std::filesystem::path, EngineError> prepare_data_dir(const EnvironmentSnapshot& env) {
  std::filesystem::path data = data_dir_for(env);
  const std::filesystem::path temp = system_temp_dir_for(env);
  const std::filesystem::path private_temp = user_temp_dir(temp);
  // Any path not directly below the per-user temporary folder is returned as it is, without being
  // created.
  if (data.parent_path() != private_temp) return data;
  std::error_code ec;
  // `ec` keeps this call from throwing; the result rests on ensure_private_dir below.
  std::filesystem::create_directories(temp, ec);
  auto made = ensure_private_dir(private_temp);
  if (!made) {
    return Err(EngineError::Io("No private data folder (neither LOCALAPPDATA nor HOME is set and " +
                               made.error().text() + "); set HOME to your home folder"));
  }
  // Only the parent has been created, not this folder itself.
  return data;
}

}  // namespace zavren::support
