#include "zavren/support/trusted_path.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zavren::support {

namespace {

// Whether the entry at `path` carries an access list of its own (a plain mode keeps none), or
// cannot be asked: its group bits are then the list's mask, which also covers named users.
bool has_access_list(const std::filesystem::path& path) {
  if (::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

// Whether nobody but this user, its own group or root can change the entry `st` describes at
// `path`. `folder`: a folder with the sticky bit set may be open to all, since others cannot
// replace the entries they do not own.
bool only_ours(const std::filesystem::path& path, const struct stat& st, bool folder) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  const bool sticky = folder && (st.st_mode & S_ISVTX) != 0;
  if (sticky) return true;
  if ((st.st_mode & S_IWOTH) != 0) return false;
  if ((st.st_mode & S_IWGRP) == 0) return true;
  return st.st_gid == ::getegid() && !has_access_list(path);
}

}  // namespace

std::optional<std::filesystem::path> trusted_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !only_ours(resolved, st, false)) {
    return std::nullopt;
  }
  for (std::filesystem::path at = resolved.parent_path();; at = at.parent_path()) {
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !only_ours(at, st, true)) {
      return std::nullopt;
    }
    if (!at.has_relative_path()) return resolved;
  }
}

}  // namespace zavren::support
