// Model folders hold model files and the programs the studio starts: they are
// created for the owner alone, whatever the process's umask, so another local user can neither
// place a program there nor swap a checkpoint.
#pragma once

#include <filesystem>
#include <system_error>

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

}  // namespace zavren::support
