#include "zavren/support/trusted_path.hpp"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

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
    bool needs_root = false;  // giving a file to another user
  };
  const std::vector<Case> cases = {
      {"own file in own folders",
       [](const fs::path& place) {
         write_program(place / "program");
         return place / "program";
       },
       true},
      {"the file is writable by others",
       [&](const fs::path& place) {
         write_program(place / "program");
         fs::permissions(place / "program", fs::perms::others_write, fs::perm_options::add);
         return place / "program";
       },
       false},
      {"a folder above is writable by others",
       [&](const fs::path& place) {
         write_program(place / "bin" / "program");
         fs::permissions(place, open_to_all, fs::perm_options::add);
         return place / "bin" / "program";
       },
       false},
      {"a folder open to all whose sticky bit keeps our entries ours",
       [&](const fs::path& place) {
         write_program(place / "program");
         fs::permissions(place, open_to_all | fs::perms::sticky_bit, fs::perm_options::add);
         return place / "program";
       },
       true},
      {"a link to a file in a folder open to others",
       [&](const fs::path& place) {
         write_program(place / "shared" / "program");
         fs::permissions(place / "shared", fs::perms::others_write, fs::perm_options::add);
         fs::create_directories(place / "bin");
         fs::create_symlink(place / "shared" / "program", place / "bin" / "program");
         return place / "bin" / "program";
       },
       false},
      {"missing", [](const fs::path& place) { return place / "program"; }, false},
      {"a folder, not a file",
       [](const fs::path& place) {
         fs::create_directories(place / "program");
         return place / "program";
       },
       false},
      {"the file belongs to another user",
       [](const fs::path& place) {
         write_program(place / "program");
         chown_to_another_user(place / "program");
         return place / "program";
       },
       false, true},
      {"a folder above belongs to another user",
       [](const fs::path& place) {
         write_program(place / "bin" / "program");
         chown_to_another_user(place / "bin");
         return place / "bin" / "program";
       },
       false, true},
      {"the file is writable by another group",
       [](const fs::path& place) {
         write_program(place / "program");
         EXPECT_EQ(::chown((place / "program").c_str(), ::geteuid(), 65534), 0);
         fs::permissions(place / "program", fs::perms::group_write, fs::perm_options::add);
         return place / "program";
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    TestFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path place = folder.path() / "place";
    fs::create_directories(place);
    const fs::path asked = c.arrange(place);
    const std::optional<fs::path> trusted = trusted_file(asked);
    EXPECT_EQ(trusted.has_value(), c.trusted);
    if (trusted) {
      EXPECT_EQ(*trusted, fs::canonical(asked));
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
  EXPECT_EQ(trusted_file(folder.path() / "link"),
            fs::canonical(folder.path() / "real" / "program"));
}

}  // namespace
}  // namespace zavren::support
