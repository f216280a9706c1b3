#include "zavren/support/trusted_path.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace zavren::support {

namespace {

namespace fs = std::filesystem;

// Whether the entry at `path` carries an access list of its own (a plain mode keeps none), or
// cannot be asked: its group bits are then the list's mask, which also covers named users.
bool has_access_list(const fs::path& path) {
  if (::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

std::string quoted(const std::string& name) {
  return "\"" + name + "\"";
}

std::string user_name(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return quoted(found->pw_name);
  }
  return std::to_string(uid);
}

std::string group_name(gid_t gid) {
  std::vector<char> buffer(65536);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return quoted(found->gr_name);
  }
  return std::to_string(gid);
}

// An account other than this user and root.
bool is_other_account(uid_t uid) {
  return uid != ::geteuid() && uid != 0;
}

// The first other account that can be in group `gid`, or why that cannot be told: a member the
// group database names (a name without an account counts, since it cannot be told apart), or
// an account whose primary group it is. None when the group is this user's alone.
std::optional<std::string> other_account_in_group(gid_t gid) {
  std::vector<char> buffer(65536);
  group entry{};
  group* found = nullptr;
  int rc = 0;
  while ((rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (std::size_t{1} << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr) return "whose members cannot be read";
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
    std::vector<char> user_buffer(16384);
    passwd user{};
    passwd* account = nullptr;
    if (::getpwnam_r(*member, &user, user_buffer.data(), user_buffer.size(), &account) != 0 ||
        account == nullptr || is_other_account(account->pw_uid)) {
      return "which user " + quoted(*member) + " is also in";
    }
  }
  // The walk over every account shares one position in the process: one walk at a time.
  static std::mutex walk;
  std::lock_guard lock(walk);
  ::setpwent();
  std::optional<std::string> other;
  std::vector<char> user_buffer(16384);
  passwd user{};
  passwd* account = nullptr;
  for (;;) {
    const int got = ::getpwent_r(&user, user_buffer.data(), user_buffer.size(), &account);
    if (got == ERANGE && user_buffer.size() < (std::size_t{1} << 24)) {
      user_buffer.resize(user_buffer.size() * 2);  // the same entry is read again
      continue;
    }
    if (got == ENOENT) break;
    if (got != 0 || account == nullptr) {
      other = std::string("whose accounts cannot all be read");
      break;
    }
    if (account->pw_gid == gid && is_other_account(account->pw_uid)) {
      other = "which is also the primary group of user " + quoted(account->pw_name);
      break;
    }
  }
  ::endpwent();
  return other;
}

// Why somebody but this user, a group of this user's alone or root can change the entry `st`
// describes at `path`, or none. `folder`: a folder with the sticky bit set may be open to all,
// since others cannot replace the entries they do not own.
std::optional<std::string> why_others_can_change(const fs::path& path, const struct stat& st,
                                                 bool folder) {
  if (is_other_account(st.st_uid)) return "belongs to user " + user_name(st.st_uid);
  if (folder && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  if ((st.st_mode & S_IWOTH) != 0) return std::string("can be changed by every user");
  if ((st.st_mode & S_IWGRP) == 0) return std::nullopt;
  if (has_access_list(path)) {
    return std::string("has an access list, which may let other users change it");
  }
  const std::string by_group = "can be changed by group " + group_name(st.st_gid);
  if (st.st_gid != ::getegid()) return by_group + ", which is not this user's own";
  if (auto other = other_account_in_group(st.st_gid)) return by_group + ", " + *other;
  return std::nullopt;
}

Err<TrustRefusal> refuse(fs::path path, std::string reason) {
  return Err(TrustRefusal{std::move(path), std::move(reason)});
}

}  // namespace

std::string TrustRefusal::text() const {
  return path.string() + " " + reason;
}

Result<fs::path, TrustRefusal> trusted_file(const fs::path& path) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) return refuse(path, "cannot be resolved: " + ec.message());
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) {
    return refuse(resolved, std::string("cannot be inspected: ") + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return refuse(resolved, "is not a regular file");
  if (auto why = why_others_can_change(resolved, st, false)) return refuse(resolved, *why);
  for (fs::path at = resolved.parent_path();; at = at.parent_path()) {
    if (::stat(at.c_str(), &st) != 0) {
      return refuse(at, std::string("cannot be inspected: ") + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return refuse(at, "is not a folder");
    if (auto why = why_others_can_change(at, st, true)) return refuse(at, *why);
    if (!at.has_relative_path()) return resolved;
  }
}

}  // namespace zavren::support
