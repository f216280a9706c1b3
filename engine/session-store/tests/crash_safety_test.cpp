// A process that dies at any moment of a save never leaves a broken sidecar or catalogue.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "store_test_support.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::session_store {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Saves of very different sizes, so that a cut-off file could never pass for a whole one.
PhotoSidecar save_number(SessionStore& store, const std::string& photo, int n) {
  PreviewAdjustments a;
  a.exposure = static_cast<float>(n % 7) / 4.0f;
  std::vector<EditCommand> history;
  const int entries = n % 2 == 0 ? 1 : 40;
  for (int i = 0; i < entries; ++i) history.push_back({"Step " + std::to_string(i), a});
  auto saved = store.save_photo_edit(photo, {static_cast<std::uint8_t>(n % 6), {}, {}}, a,
                                     std::move(history), static_cast<std::uint64_t>(entries - 1));
  if (!saved) ::_exit(3);
  return *saved;
}

[[noreturn]] void keep_saving(const fs::path& db_file, const std::string& photo, int ready_fd) {
  auto opened = SessionStore::open_file(db_file);
  if (!opened) ::_exit(2);
  SessionStore& store = **opened;
  save_number(store, photo, 1);
  const char byte = 1;
  if (::write(ready_fd, &byte, 1) != 1) ::_exit(4);
  for (int n = 2;; ++n) save_number(store, photo, n);
}

TEST(CrashSafety, SidecarSurvivesKillsAtRandomMoments) {
  TempFolder tmp;
  const fs::path db_file = tmp / "zavren_sessions.db";
  const std::string photo = (tmp / "IMG_0042.CR2").string();
  const std::string sidecar = photo + ".sidecar.json";
  std::mt19937 random(20240501);
  std::uniform_int_distribution<int> delay_us(0, 4000);

  constexpr int kKills = 50;
  for (int kill = 0; kill < kKills; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      keep_saving(db_file, photo, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the saving child did not start";
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended on its own, status " << status;

    // The sidecar is a whole document of one of the saves, never a cut-off one.
    const std::string text = test::read_text(sidecar);
    auto parsed = PhotoSidecar::read_json_text(text);
    ASSERT_TRUE(parsed) << "after kill " << kill << ": " << parsed.error().to_string() << "\n"
                        << text.size() << " bytes";
    const std::size_t entries = parsed->history.size();
    EXPECT_TRUE(entries == 1 || entries == 40) << entries;
    EXPECT_EQ(parsed->history_cursor, entries - 1);
  }

  // The catalogue opens after all those kills, and the photo loads.
  auto reopened = SessionStore::open_file(db_file);
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  EXPECT_TRUE((*reopened)->recovery_state().recovered_at_ms > 0);
  auto loaded = (*reopened)->load_photo_edit(photo);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_TRUE(loaded->has_value());
}

}  // namespace
}  // namespace zavren::session_store
