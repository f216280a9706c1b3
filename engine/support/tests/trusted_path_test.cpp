#include "zavren/support/trusted_path.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zavren::support {
namespace {

namespace fs = std::filesystem;

// A folder of this test's own under the temporary folder, removed at the end.
class TestFolder {
 public:
  TestFolder() {
    std::string pattern = (fs::temp_directory_path() / "zavren-trust-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TestFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_program(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

void chown_to_another_user(const fs::path& path) {
  ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
}

// A program or library is only run or opened when no other local user can have placed or
// changed it, nor any folder above it.
TEST(TrustedFile, OnlyFilesNoOtherUserCanChangeAreTrusted) {
  const fs::perms open_to_all = fs::perms::others_write | fs::perms::group_write;
  struct Case {
    const char* what;
    // Arranges `<folder>/place/program` (or not) and returns the path asked about.
    std::function<fs::path(const fs::path& place)> arrange;
    bool trusted;
    std::string reason;       // how the refusal ends, for the entry it names
    bool needs_root = false;  // giving a file to another user
  };
  const std::vector<Case> cases = {
      {"own file in own folders",
       [](const fs::path& place) {
         write_program(place / "program");
         return place / "program";
       },
       true, ""},
      {"the file is writable by others",
       [&](const fs::path& place) {
         write_program(place / "program");
         fs::permissions(place / "program", fs::perms::others_write, fs::perm_options::add);
         return place / "program";
       },
       false, "program can be changed by every user"},
      {"a folder above is writable by others",
       [&](const fs::path& place) {
         write_program(place / "bin" / "program");
         fs::permissions(place, open_to_all, fs::perm_options::add);
         return place / "bin" / "program";
       },
       false, "place can be changed by every user"},
      {"a folder open to all whose sticky bit keeps our entries ours",
       [&](const fs::path& place) {
         write_program(place / "program");
         fs::permissions(place, open_to_all | fs::perms::sticky_bit, fs::perm_options::add);
         return place / "program";
       },
       true, ""},
      {"a link to a file in a folder open to others",
       [&](const fs::path& place) {
         write_program(place / "shared" / "program");
         fs::permissions(place / "shared", fs::perms::others_write, fs::perm_options::add);
         fs::create_directories(place / "bin");
         fs::create_symlink(place / "shared" / "program", place / "bin" / "program");
         return place / "bin" / "program";
       },
       false, "shared can be changed by every user"},
      {"missing", [](const fs::path& place) { return place / "program"; }, false,
       "program cannot be resolved: No such file or directory"},
      {"a folder, not a file",
       [](const fs::path& place) {
         fs::create_directories(place / "program");
         return place / "program";
       },
       false, "program is not a regular file"},
      {"the file belongs to another user",
       [](const fs::path& place) {
         write_program(place / "program");
         chown_to_another_user(place / "program");
         return place / "program";
       },
       false, "program belongs to user \"nobody\"", true},
      {"a folder above belongs to another user",
       [](const fs::path& place) {
         write_program(place / "bin" / "program");
         chown_to_another_user(place / "bin");
         return place / "bin" / "program";
       },
       false, "bin belongs to user \"nobody\"", true},
      {"the file is writable by another group",
       [](const fs::path& place) {
         write_program(place / "program");
         EXPECT_EQ(::chown((place / "program").c_str(), ::geteuid(), 65534), 0);
         fs::permissions(place / "program", fs::perms::group_write, fs::perm_options::add);
         return place / "program";
       },
       false, "program can be changed by group \"nogroup\", which is not this user's own", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    TestFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path place = folder.path() / "place";
    fs::create_directories(place);
    const fs::path asked = c.arrange(place);
    const auto trusted = trusted_file(asked);
    EXPECT_EQ(trusted.has_value(), c.trusted);
    if (trusted) {
      EXPECT_EQ(*trusted, fs::canonical(asked));
    } else {
      EXPECT_TRUE(trusted.error().text().ends_with(c.reason)) << trusted.error().text();
    }
    std::error_code ec;
    fs::permissions(folder.path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  }
}

// Gives `path` an access list that lets the user 65534 write: its group bits then hold the
// list's mask, not what the owning group may do. False where the file system keeps no lists.
bool grant_another_user_write(const fs::path& path) {
  const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    std::string out(8, '\0');
    const std::uint8_t bytes[8] = {
        static_cast<std::uint8_t>(tag),      static_cast<std::uint8_t>(tag >> 8),
        static_cast<std::uint8_t>(perm),     static_cast<std::uint8_t>(perm >> 8),
        static_cast<std::uint8_t>(id),       static_cast<std::uint8_t>(id >> 8),
        static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
    std::memcpy(out.data(), bytes, 8);
    return out;
  };
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  // Version 2; the owner, user 65534, the owning group, the mask, others.
  const std::string list = std::string("\x02\0\0\0", 4) + entry(0x01, 7, kNone) +
                           entry(0x02, 7, 65534) + entry(0x04, 5, kNone) + entry(0x10, 7, kNone) +
                           entry(0x20, 5, kNone);
  return ::setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0;
}

// Another user given write access through an access list can change the file or the folder as
// surely as through its mode, though the mode's group bits seem to name this user's group.
TEST(TrustedFile, AnAccessListThatLetsAnotherUserWriteIsNotTrusted) {
  for (const bool on_folder : {true, false}) {
    SCOPED_TRACE(on_folder ? "on a folder above" : "on the file");
    TestFolder folder;
    const fs::path program = folder.path() / "bin" / "program";
    write_program(program);
    ASSERT_TRUE(trusted_file(program));
    if (!grant_another_user_write(on_folder ? program.parent_path() : program)) {
      GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    }
    EXPECT_FALSE(trusted_file(program));
  }
}

// What is started is the file the check looked at, not a link that could be pointed elsewhere.
TEST(TrustedFile, GivesTheResolvedPathOfALink) {
  TestFolder folder;
  write_program(folder.path() / "real" / "program");
  fs::create_symlink(folder.path() / "real" / "program", folder.path() / "link");
  EXPECT_EQ(*trusted_file(folder.path() / "link"),
            fs::canonical(folder.path() / "real" / "program"));
}

// Accounts made for one test with the system's tools, removed again when it ends. Only root can
// make them; `usable()` is false elsewhere.
class TestAccounts {
 public:
  TestAccounts() {
    usable_ = ::geteuid() == 0 && ::access("/usr/sbin/useradd", X_OK) == 0 &&
              ::access("/usr/sbin/groupadd", X_OK) == 0;
  }
  ~TestAccounts() {
    for (auto it = users_.rbegin(); it != users_.rend(); ++it) remove_user(*it);
    for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) run("groupdel " + *it);
  }
  bool usable() const { return usable_; }

  // A name no account has yet, unique to this test run.
  static std::string name(const char* role) {
    return std::string("zvt") + role + std::to_string(::getpid());
  }
  bool add_group(const std::string& group) {
    if (!run("groupadd " + group)) return false;
    groups_.push_back(group);
    return true;
  }
  // An account without a home and without a login, `group` its primary group, in `also` too.
  bool add_user(const std::string& user, const std::string& group, const std::string& also = "") {
    std::string command = "useradd -M -N -s /usr/sbin/nologin -g " + group;
    if (!also.empty()) command += " -G " + also;
    if (!run(command + " " + user)) return false;
    users_.push_back(user);
    return true;
  }
  void remove_user(const std::string& user) {
    run("userdel " + user);
    users_.erase(std::remove(users_.begin(), users_.end(), user), users_.end());
  }

 private:
  static bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  bool usable_ = false;
  std::vector<std::string> users_;
  std::vector<std::string> groups_;
};

// What the probe says about `path` when it runs as `user` (its primary group and the groups the
// group database gives it): the trust check's line and the launcher's.
std::vector<std::string> probe_as(const std::string& user, const fs::path& probe,
                                  const fs::path& path) {
  const passwd* account = ::getpwnam(user.c_str());
  if (account == nullptr) return {"no account " + user};
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  if (::getgrouplist(user.c_str(), gid, groups.data(), &count) < 0) return {"too many groups"};
  groups.resize(static_cast<std::size_t>(count));
  int out[2];
  if (::pipe(out) != 0) return {"no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
        ::setuid(uid) != 0) {
      _exit(3);
    }
    ::execl(probe.c_str(), probe.c_str(), "trust", path.c_str(), static_cast<char*>(nullptr));
    _exit(4);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n = 0; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    lines.push_back("probe failed " + std::to_string(status));
  }
  return lines;
}

// With umask 002 a user's files and folders are writable by their group. That is safe only
// while nobody else can be in the group: another account whose primary group it is, or who is
// a member, could replace the worker, the diffusion program, the chat server or the ONNX
// Runtime library, which would then run as this user.
TEST(TrustedFile, AGroupAnotherAccountCanBeInIsNotTrustedToWrite) {
  TestAccounts accounts;
  if (!accounts.usable()) GTEST_SKIP() << "accounts cannot be added here (needs root and useradd)";
  const std::string group = TestAccounts::name("g");
  const std::string photographer = TestAccounts::name("p");
  const std::string other = TestAccounts::name("o");
  const std::string other_group = TestAccounts::name("h");
  if (!accounts.add_group(group) || !accounts.add_group(other_group) ||
      !accounts.add_user(photographer, group)) {
    GTEST_SKIP() << "useradd or groupadd failed";
  }
  const passwd* account = ::getpwnam(photographer.c_str());
  ASSERT_NE(account, nullptr);
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;

  // <root-owned folder>/studio/bin/zavren-ai-worker, all the photographer's, group-writable.
  TestFolder folder;
  ASSERT_FALSE(folder.path().empty());
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  const fs::path probe = folder.path() / "seam_probe";
  fs::copy_file(ZAVREN_SEAM_PROBE, probe);
  const fs::path studio = folder.path() / "studio";
  const fs::path bin = studio / "bin";
  const fs::path program = bin / "zavren-ai-worker";
  write_program(program);
  const auto shared_mode = [](const fs::path& path, bool group_write) {
    ASSERT_EQ(::chmod(path.c_str(), group_write ? 0775 : 0755), 0) << path;
  };
  for (const fs::path& p : {studio, bin, program}) {
    ASSERT_EQ(::chown(p.c_str(), uid, gid), 0) << p;
    shared_mode(p, true);
  }

  // The photographer's group, theirs alone: group write is theirs.
  const std::vector<std::string> alone = probe_as(photographer, probe, program);
  ASSERT_EQ(alone.size(), 2u) << (alone.empty() ? "" : alone[0]);
  EXPECT_EQ(alone[0], "trusted " + fs::canonical(program).string());
  EXPECT_EQ(alone[1], "started 0");

  struct Case {
    const char* what;
    std::function<bool()> arrange;
    bool program_group_writable;
    fs::path refused;     // the entry the refusal names
    std::string because;  // the end of the refusal
  };
  const std::vector<Case> cases = {
      {"another account with it as primary group", [&] { return accounts.add_user(other, group); },
       true, program, "which is also the primary group of user \"" + other + "\""},
      {"another account with it as primary group, the folder group-writable only",
       [&] { return accounts.add_user(other, group); }, false, bin,
       "which is also the primary group of user \"" + other + "\""},
      {"another account that is a member",
       [&] { return accounts.add_user(other, other_group, group); }, true, program,
       "which user \"" + other + "\" is also in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.arrange());
    shared_mode(program, c.program_group_writable);
    const std::vector<std::string> lines = probe_as(photographer, probe, program);
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines[0]);
    const std::string refusal = fs::canonical(c.refused).string() + " can be changed by group \"" +
                                group + "\", " + c.because;
    EXPECT_EQ(lines[0], "refused " + refusal);
    EXPECT_EQ(lines[1],
              "not started " + program.string() + " is not a trusted program: " + refusal);
    accounts.remove_user(other);
  }
}

}  // namespace
}  // namespace zavren::support
