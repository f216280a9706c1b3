// Sidecar names taken by things that are not plain files, and other hostile file-system states:
// a load reports them and returns, never blocks or replaces what is stored.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "store_test_support.hpp"
#include "zavren/contracts/json/text_reader.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::session_store {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Runs `body` in a child process that is killed after a few seconds, so a load that blocks
// fails the test instead of hanging the suite. The child's exit code is returned (-1 when it
// was killed by the alarm or crashed, 3 when it threw).
template <class Body>
int in_child_with_deadline(Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(5);
    int code = 3;  // an exception, e.g. memory running out
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostileSidecar, NonRegularFileInPlaceOfTheSidecarIsReportedWithoutBlocking) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& sidecar);
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& s) { ASSERT_EQ(::mkfifo(s.c_str(), 0600), 0); }},
      {"a link to a FIFO",
       [](const fs::path& s) {
         ASSERT_EQ(::mkfifo((s.string() + ".fifo").c_str(), 0600), 0);
         fs::create_symlink(s.string() + ".fifo", s);
       }},
      {"a link to /dev/zero", [](const fs::path& s) { fs::create_symlink("/dev/zero", s); }},
      {"a folder", [](const fs::path& s) { fs::create_directory(s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string photo = (tmp / "IMG_0007.CR2").string();
    const fs::path sidecar = photo + ".sidecar.json";
    c.make(sidecar);
    if (HasFatalFailure()) return;
    auto opened = SessionStore::open_file(tmp / "zavren_sessions.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    std::shared_ptr<SessionStore> store = *opened;

    // 0: an error naming the photo; 1: anything else returned.
    const int code = in_child_with_deadline([&] {
      auto loaded = store->load_photo_edit(photo);
      if (loaded) return 1;
      return loaded.error().text().find("Stored edit of " + photo + " is unreadable") ==
                     std::string::npos
                 ? 1
                 : 0;
    });
    EXPECT_EQ(code, 0) << "the load blocked, crashed or did not report the sidecar";

    // A culling update must not replace what it could not read.
    const int culled = in_child_with_deadline([&] {
      return store->update_photo_culling(photo, {4, {}, {}}) ? 1 : 0;
    });
    EXPECT_EQ(culled, 0);
  }
}

// The address space the process uses now, in bytes.
std::uint64_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(HostileSidecar, OversizedSidecarIsRefusedBeforeItsBytesAreRead) {
  TempFolder tmp;
  const std::string photo = (tmp / "IMG_0008.CR2").string();
  const fs::path sidecar = photo + ".sidecar.json";
  // A sparse file just past the limit of a stored text: no disk blocks, but reading it whole
  // would take more memory than the child below is allowed.
  const int fd = ::open(sidecar.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(contracts::json::kMaxStoredTextBytes + 1)), 0);
  ::close(fd);
  auto opened = SessionStore::open_file(tmp / "zavren_sessions.db");
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::shared_ptr<SessionStore> store = *opened;

  const int code = in_child_with_deadline([&] {
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's own reservations do not fit under a cap
    const rlim_t cap = address_space_in_use() + (std::uint64_t{64} << 20);
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
#endif
    auto loaded = store->load_photo_edit(photo);
    if (loaded) return 1;
    return loaded.error().text().find("larger than the limit") == std::string::npos ? 1 : 0;
  });
  EXPECT_EQ(code, 0) << "the oversized sidecar was read into memory or not reported";
  EXPECT_EQ(fs::file_size(sidecar), contracts::json::kMaxStoredTextBytes + 1);
}

TEST(HostileSidecar, PhotoPathWithANulCharacterNeverNamesAnotherFile) {
  TempFolder tmp;
  auto opened = SessionStore::open_file(tmp / "zavren_sessions.db");
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::shared_ptr<SessionStore> store = *opened;
  // The file system would stop reading this path at the NUL: "<tmp>/notes.txt".
  const fs::path cut_off = tmp / "notes.txt";
  const std::string photo = cut_off.string() + std::string(1, '\0') + "IMG_0009.CR2";

  auto saved = store->save_photo_edit(photo, {2, {}, {}}, {}, {}, 0);
  ASSERT_TRUE(saved) << saved.error().to_string();  // the row holds it; the sidecar only warns
  EXPECT_FALSE(fs::exists(cut_off)) << "the sidecar was written under the cut-off name";

  test::write_text(cut_off, "my own notes");
  auto loaded = store->load_photo_edit(photo);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->culling.rating, 2);
  ASSERT_TRUE(store->save_photo_edit(photo, {3, {}, {}}, {}, {}, 0));
  EXPECT_EQ(test::read_text(cut_off), "my own notes");
}

}  // namespace
}  // namespace zavren::session_store
