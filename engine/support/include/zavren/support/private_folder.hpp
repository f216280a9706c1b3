// Folders of this user only. Model folders hold model files and the programs the studio
// starts: they are created for the owner alone, whatever the process's umask, so another local
// user can neither place a program there nor swap a checkpoint. A folder in a shared place (the
// temporary folder) must moreover be one this user made: anyone may have taken its name first.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::support {

// Creates `folder` (and missing parents) and leaves it readable, writable and searchable by
// the owner only. A folder that is a link is left as it is.
inline void create_private_folder(const std::filesystem::path& folder, std::error_code& ec) {
  namespace fs = std::filesystem;
  fs::create_directories(folder, ec);
  if (ec) return;
  std::error_code status_ec;
  if (!fs::is_directory(fs::symlink_status(folder, status_ec))) return;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
}

// Makes `dir` a folder of this user only, creating it when missing (its parent must exist): a
// real folder (a symbolic link is refused, never followed), owned by the effective user, mode
// 0700 (a looser mode of an own folder is tightened). Fails with an Io error describing what
// is wrong ("<dir> belongs to another user", "cannot create folder <dir>: <error>", ...).
Result<void, contracts::EngineError> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace zavren::support
