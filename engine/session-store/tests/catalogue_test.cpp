// Opening the catalogue, the fallback file, the recovery row and the recent folders, on real
// SQLite files in a temporary folder.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store_test_support.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::session_store {
namespace {

namespace fs = std::filesystem;
using test::RawDb;
using test::TempFolder;

// Records a failed open with its message and returns nullptr. An ASSERT cannot stand here because
// the function returns a value, so the tests check the pointer themselves.
std::shared_ptr<SessionStore> open_ok(const fs::path& file) {
  auto opened = SessionStore::open_file(file);
  EXPECT_TRUE(opened) << opened.error().to_string();
  return opened ? *opened : nullptr;
}

TEST(Catalogue, FirstStartCreatesFolderTablesAndRecoveryRow) {
  TempFolder tmp;
  const fs::path file = tmp / "data/ZavrenStudio/zavren_sessions.db";
  // Taken before the open, so that the recovery time can be checked from both sides; equal values
  // are allowed because everything may happen within one millisecond.
  const std::int64_t before = current_time_ms();
  auto store = open_ok(file);
  ASSERT_TRUE(store);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(store->is_fallback());
  EXPECT_EQ(store->database_path(), file);

  const AppRecoveryState& r = store->recovery_state();
  // There was no earlier run, so a first start must not pass for a recovery.
  EXPECT_FALSE(r.recovered_from_unclean_exit);
  EXPECT_EQ(r.last_folder_path, std::nullopt);
  EXPECT_EQ(r.last_photo_path, std::nullopt);
  EXPECT_EQ(r.restored_edits_count, 0);
  EXPECT_GE(r.recovered_at_ms, before);
  EXPECT_LE(r.recovered_at_ms, current_time_ms());

  // Looks at the file through its own connection, so the checks do not depend on what the store
  // says about itself.
  RawDb raw(file);
  EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::vector<std::string>>{
                {"app_recovery"}, {"photo_edits"}, {"recent_folders"}, {"user_style_memory"}}));
  // The running mark, clean_shutdown = 0, is in the file as soon as the store is open. A crash at
  // any later moment then finds it already set.
  EXPECT_EQ(raw.rows("SELECT id, clean_shutdown, last_folder_path, last_photo_path, "
                     "updated_at_ms FROM app_recovery"),
            (std::vector<std::vector<std::string>>{
                {"1", "0", "NULL", "NULL", std::to_string(r.recovered_at_ms)}}));
  auto mode = store->journal_mode();
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, "wal");
}

TEST(Catalogue, ColumnsAndDefaultsOfTheSchema) {
  TempFolder tmp;
  auto store = open_ok(tmp / "c.db");
  RawDb raw(tmp / "c.db");
  auto columns = [&](const std::string& table) {
    std::vector<std::string> out;
    for (auto& row : raw.rows("PRAGMA table_info(" + table + ")")) {
      // name, type, notnull, default, pk
      out.push_back(row[1] + " " + row[2] + " " + row[3] + " " + row[4] + " " + row[5]);
    }
    return out;
  };
  // Read "rating INTEGER 1 0 0" as NOT NULL, default 0, not part of the key. The primary key shows
  // 0 for notnull because SQLite reports only a declared NOT NULL there.
  EXPECT_EQ(columns("photo_edits"),
            (std::vector<std::string>{
                "photo_path TEXT 0 NULL 1", "rating INTEGER 1 0 0", "flag TEXT 1 'none' 0",
                "color_label TEXT 1 'none' 0", "adjustments_json TEXT 1 NULL 0",
                "history_json TEXT 1 NULL 0", "history_cursor INTEGER 1 0 0",
                "updated_at_ms INTEGER 1 NULL 0", "edit_steps_json TEXT 0 NULL 0"}));
  EXPECT_EQ(
      columns("app_recovery"),
      (std::vector<std::string>{"id INTEGER 0 NULL 1", "clean_shutdown INTEGER 1 1 0",
                                "last_folder_path TEXT 0 NULL 0", "last_photo_path TEXT 0 NULL 0",
                                "updated_at_ms INTEGER 1 NULL 0"}));
  EXPECT_EQ(columns("recent_folders"),
            (std::vector<std::string>{"folder_path TEXT 0 NULL 1", "folder_name TEXT 1 NULL 0",
                                      "last_opened_ms INTEGER 1 NULL 0"}));
  EXPECT_EQ(columns("user_style_memory"),
            (std::vector<std::string>{"id INTEGER 0 NULL 1", "profile_json TEXT 1 NULL 0",
                                      "updated_at_ms INTEGER 1 NULL 0"}));
  // The single-row tables refuse a second row.
  char* message = nullptr;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((tmp / "c.db").c_str(), &db), SQLITE_OK);
  // updated_at_ms is supplied because it is NOT NULL and has no default; the other columns can be
  // left out. What remains to refuse the row is its id of 2.
  EXPECT_NE(sqlite3_exec(db, "INSERT INTO app_recovery (id, updated_at_ms) VALUES (2, 0)", nullptr,
                         nullptr, &message),
            SQLITE_OK);
  // sqlite3_exec allocates the message, and it has to be released with sqlite3_free.
  sqlite3_free(message);
  sqlite3_close(db);
}

// The recovery cycle: each case leaves the catalogue as a run would (crash = the store goes
// away without the clean-exit mark), then reopens it.
TEST(Catalogue, RecoveryAcrossRuns) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. A failing ASSERT
    // inside one leaves only that lambda, not the test.
    void (*run)(SessionStore&);
    bool clean_exit;
    bool recovered;
    std::optional<std::string> folder;
    std::optional<std::string> photo;
  };
  // The first case ends without a clean exit and still expects no recovery, as no folder or photo
  // was stored to return to. The last one shows that a clean exit clears the recovery flag but
  // keeps the paths.
  const std::vector<Case> cases = {
      {"crash with nothing opened", [](SessionStore&) {}, false, false, std::nullopt, std::nullopt},
      {"crash after opening a folder",
       [](SessionStore& s) { ASSERT_TRUE(s.remember_folder("/shoots/wedding", "wedding")); }, false,
       true, "/shoots/wedding", std::nullopt},
      {"crash after opening a photo only",
       [](SessionStore& s) { ASSERT_TRUE(s.set_last_photo("/shoots/a.CR2")); }, false, true,
       std::nullopt, "/shoots/a.CR2"},
      {"clean exit after a folder and a photo",
       [](SessionStore& s) {
         ASSERT_TRUE(s.remember_folder("/shoots/family", "family"));
         ASSERT_TRUE(s.set_last_photo("/shoots/family/b.jpg"));
       },
       true, false, "/shoots/family", "/shoots/family/b.jpg"},
  };
  for (const Case& c : cases) {
    // Adds the name of the case to each failure message, since all cases share the same
    // assertions.
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const fs::path file = tmp / "zavren_sessions.db";
    {
      // The inner block lets go of the first store before the file is opened again, so the two
      // runs do not overlap.
      auto first = open_ok(file);
      ASSERT_TRUE(first);
      c.run(*first);
      if (c.clean_exit) {
        ASSERT_TRUE(first->mark_clean_shutdown());
      }
    }
    auto second = open_ok(file);
    ASSERT_TRUE(second);
    const AppRecoveryState& r = second->recovery_state();
    EXPECT_EQ(r.recovered_from_unclean_exit, c.recovered);
    EXPECT_EQ(r.last_folder_path, c.folder);
    EXPECT_EQ(r.last_photo_path, c.photo);
    // The new run is marked running again and keeps the stored paths.
    RawDb raw(file);
    // Expected after the clean exit as well: opening sets the mark back to 0 for the new run.
    EXPECT_EQ(raw.value("SELECT clean_shutdown FROM app_recovery"), "0");
    EXPECT_EQ(raw.value("SELECT last_folder_path FROM app_recovery"), c.folder.value_or("NULL"));
  }
}

TEST(Catalogue, CrashedProcessLeavesTheRunningMark) {
  // A real crash: a child process opens the catalogue, opens a folder and dies by SIGKILL.
  TempFolder tmp;
  const fs::path file = tmp / "zavren_sessions.db";
  // SIGKILL cannot be caught, so no destructor or exit handler of the child gets to tidy up.
  // Merely dropping the store, as in the test above, still runs its destructor.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = SessionStore::open_file(file);
    // The child leaves through _exit so that it does not run the exit handlers inherited from the
    // test program. Code 1 means that the setup failed before the kill.
    if (!opened || !(*opened)->remember_folder("/shoots/newborn", "newborn")) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
    ::_exit(2);
  }
  int status = 0;
  // Waiting for the child makes sure that it is gone before the parent opens the same file.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that ended by itself was not killed by the signal; its exit code then tells which step
  // it reached.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  auto store = open_ok(file);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->recovery_state().recovered_from_unclean_exit);
  EXPECT_EQ(store->recovery_state().last_folder_path, "/shoots/newborn");
}

TEST(Catalogue, ReopeningKeepsRowsAndCountsEdits) {
  TempFolder tmp;
  const fs::path file = tmp / "zavren_sessions.db";
  {
    auto store = open_ok(file);
    ASSERT_TRUE(store->remember_folder("/s", "s"));
    RawDb raw(file);
    // The rows leave out the rating, flag, label and cursor, which the schema fills with its
    // defaults.
    raw.exec(
        "INSERT INTO photo_edits (photo_path, adjustments_json, history_json, updated_at_ms)"
        " VALUES ('/s/a.jpg', '{}', '[]', 1), ('/s/b.jpg', '{}', '[]', 2)");
  }
  auto store = open_ok(file);
  // One for each row of photo_edits, here the two inserted during the first run.
  EXPECT_EQ(store->recovery_state().restored_edits_count, 2);
  RawDb raw(file);
  // Opening an existing catalogue must leave the rows of its tables in place.
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM recent_folders"), "1");
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM photo_edits"), "2");
}

TEST(Catalogue, OpeningFailuresNameTheirStep) {
  TempFolder tmp;
  // A regular file used as a parent folder makes the creation of the folder fail even for root,
  // whom permission bits would not stop.
  test::write_text(tmp / "plain-file", "x");
  // SQLite does not read the file's header on opening. The wrong content therefore shows up at the
  // first statement, which is why the schema step is the one named below.
  test::write_text(tmp / "not-a-db.db", std::string(4096, 'Z'));
  {
    auto r = SessionStore::open_file(tmp / "plain-file/ZavrenStudio/zavren_sessions.db");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Storage);
    // rfind with position 0 tests for a prefix. The rest of the message depends on the system and
    // is only printed on failure.
    EXPECT_EQ(r.error().text().rfind("Failed creating DB dir: ", 0), 0u) << r.error().text();
  }
  {
    auto r = SessionStore::open_file(tmp / "not-a-db.db");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "Session storage error: SQLite schema init failed: file is not a database");
  }
  {
    // A folder where the database file should be.
    fs::create_directories(tmp / "dir.db");
    auto r = SessionStore::open_file(tmp / "dir.db");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("SQLite open failed: ", 0), 0u) << r.error().text();
  }
}

TEST(Catalogue, UnusableDataFolderSwitchesToThePrivateFallback) {
  TempFolder tmp;
  auto& logs = *test::LogCollector::instance();
  // The collector is shared, so messages from earlier tests are removed before the single expected
  // one is counted.
  logs.clear();
  // Tests run as root, so a regular file stands where the data folder should be.
  test::write_text(tmp / "ZavrenStudio", "not a folder");
  const fs::path temp_dir = tmp / "tmp";
  fs::create_directories(temp_dir);

  auto opened = SessionStore::open_catalogue(tmp / "ZavrenStudio", temp_dir);
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::shared_ptr<SessionStore> store = *opened;
  EXPECT_TRUE(store->is_fallback());
  // The store keeps the reason why the primary catalogue was given up, even though opening
  // succeeded as a whole.
  ASSERT_TRUE(store->primary_failure());
  EXPECT_EQ(store->primary_failure()->text().rfind("Failed creating DB dir: ", 0), 0u);

  // The effective user id in the name gives each account its own folder inside a shared temp
  // folder.
  const fs::path folder = temp_dir / ("zavren-studio-" + std::to_string(::geteuid()));
  EXPECT_EQ(store->database_path(), folder / "zavren_sessions_fallback.db");
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR test below.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto mode = store->journal_mode();
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, "wal");

  const auto errors = logs.messages("zavren_studio_lib");
  ASSERT_EQ(errors.size(), 1u);
  // The log line is built from the full error with its "Session storage error: " prefix, while
  // text() is the message without it.
  EXPECT_EQ(errors[0], "Primary SQLite WAL failed (Session storage error: " +
                           store->primary_failure()->text() + "); opening temp fallback DB");
}

TEST(Catalogue, PrimaryThatIsNotADatabaseFallsBack) {
  TempFolder tmp;
  fs::create_directories(tmp / "data");
  test::write_text(tmp / "data/zavren_sessions.db", std::string(4096, 'Z'));
  fs::create_directories(tmp / "tmp");
  // Here the data folder itself is usable and only the file in it is bad; that has to lead to the
  // fallback just the same.
  auto opened = SessionStore::open_catalogue(tmp / "data", tmp / "tmp");
  ASSERT_TRUE(opened);
  EXPECT_TRUE((*opened)->is_fallback());
  EXPECT_EQ((*opened)->primary_failure()->text(),
            "SQLite schema init failed: file is not a database");
  // Nothing was written over the damaged primary file.
  EXPECT_EQ(test::read_text(tmp / "data/zavren_sessions.db"), std::string(4096, 'Z'));
  // The temp folder now holds a fallback database from the first half. A working primary must
  // still be preferred to it.
  auto normal = SessionStore::open_catalogue(tmp / "good", tmp / "tmp");
  ASSERT_TRUE(normal);
  EXPECT_FALSE((*normal)->is_fallback());
  EXPECT_EQ((*normal)->database_path(), tmp / "good/zavren_sessions.db");
}

TEST(Catalogue, FallbackFolderIsNeverAnotherUsersOrALink) {
  TempFolder tmp;
  const fs::path temp_dir = tmp.path();
  const fs::path preferred = temp_dir / ("zavren-studio-" + std::to_string(::geteuid()));
  // Someone planted a link under the expected name, pointing at a folder they control.
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", preferred);
  auto dir = SessionStore::private_temp_dir(temp_dir);
  ASSERT_TRUE(dir) << dir.error().to_string();
  // The occupied name is passed over, and a different folder directly inside the same temp folder
  // takes its place.
  EXPECT_NE(*dir, preferred);
  EXPECT_EQ(dir->parent_path(), temp_dir);
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Shows that nothing was created through the link along the way.
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));

  // An own folder with a loose mode is tightened and used.
  TempFolder other;
  const fs::path own = other.path() / ("zavren-studio-" + std::to_string(::geteuid()));
  fs::create_directory(own);
  ::chmod(own.c_str(), 0777);
  auto reused = SessionStore::private_temp_dir(other.path());
  ASSERT_TRUE(reused);
  EXPECT_EQ(*reused, own);
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Another user's folder under the name is not used either.
  TempFolder third;
  const fs::path foreign = third.path() / ("zavren-studio-" + std::to_string(::geteuid()));
  fs::create_directory(foreign);
  // The offset makes the owner a different user, and a group of -1 leaves the group as it is.
  // Giving a folder away needs root, so this step fails under an ordinary account.
  ASSERT_EQ(::chown(foreign.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
  auto fresh = SessionStore::private_temp_dir(third.path());
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, foreign);
}

TEST(Catalogue, FallbackDatabaseFileIsNotReachedThroughALink) {
  TempFolder tmp;
  const fs::path folder = tmp / "private";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  // SQLite accepts an empty file as a new database, so the refusal below can only come from the
  // link.
  test::write_text(tmp / "target.db", "");
  fs::create_symlink(tmp / "target.db", folder / "zavren_sessions_fallback.db");
  auto r = SessionStore::open_file(folder / "zavren_sessions_fallback.db", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("SQLite open failed: ", 0), 0u) << r.error().text();
  // A target still empty shows that no schema was written through the link.
  EXPECT_EQ(fs::file_size(tmp / "target.db"), 0u);
}

TEST(Catalogue, DataFolderInTheSharedTempFolderMustBePrivate) {
  TempFolder tmp;
  // No home folder: the data folder is <temp>/ZavrenStudio. A link planted there is refused and
  // the store runs on the private fallback instead.
  fs::create_directories(tmp / "planted");
  fs::create_directory_symlink(tmp / "planted", tmp / "ZavrenStudio");
  // The data folder lies directly in the folder passed as the temp folder, which is the
  // arrangement this test is about.
  auto opened = SessionStore::open_catalogue(tmp / "ZavrenStudio", tmp.path());
  ASSERT_TRUE(opened);
  EXPECT_TRUE((*opened)->is_fallback());
  EXPECT_TRUE(fs::is_empty(tmp / "planted"));
}

TEST(Catalogue, TheDataFolderIsPrivateWhateverTheUmask) {
  TempFolder tmp;
  // Made under an umask that lets every account in, and found open from an earlier run.
  const mode_t former = ::umask(0);
  // The former umask is put back before the first assertion. It belongs to the whole process, and
  // an early return from a failing ASSERT would otherwise leave it at 0 for the tests that follow.
  auto made = SessionStore::open_catalogue(tmp / "a" / "ZavrenStudio", tmp / "tmp");
  ::umask(former);
  ASSERT_TRUE(made);
  EXPECT_FALSE((*made)->is_fallback());
  fs::create_directories(tmp / "b" / "ZavrenStudio");
  fs::permissions(tmp / "b" / "ZavrenStudio", fs::perms::all);
  auto found = SessionStore::open_catalogue(tmp / "b" / "ZavrenStudio", tmp / "tmp");
  ASSERT_TRUE(found);
  for (const char* run : {"a", "b"}) {
    struct stat st {};
    ASSERT_EQ(::stat((tmp / run / "ZavrenStudio").c_str(), &st), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so the mode must be exactly
    // 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << run;
  }
}

TEST(Catalogue, RecentFolders) {
  TempFolder tmp;
  auto store = open_ok(tmp / "c.db");
  // Each write a millisecond after the one before, however fast they come.
  store->set_clock([t = current_time_ms()]() mutable { return ++t; });
  std::vector<std::string> folders;
  for (int i = 0; i < 10; ++i) {
    folders.push_back((tmp / ("shoot" + std::to_string(i))).string());
    // The folders really exist on disk, because the list leaves out those that do not.
    fs::create_directories(folders.back());
    ASSERT_TRUE(store->remember_folder(folders.back(), "shoot" + std::to_string(i)));
  }
  // The fourth most recent is deleted from disk.
  fs::remove(folders[6]);
  auto listed = store->recent_folders(8);
  ASSERT_TRUE(listed);
  std::vector<std::string> paths;
  for (const auto& f : *listed) paths.push_back(f.folder_path);
  // A limit of 8 yields seven entries: the limit picks rows 9 down to 2, and the deleted folder 6
  // is then left out. Folder 1 does not move up to fill the gap.
  EXPECT_EQ(paths, (std::vector<std::string>{folders[9], folders[8], folders[7], folders[5],
                                             folders[4], folders[3], folders[2]}));
  EXPECT_EQ((*listed)[0].folder_name, "shoot9");

  auto none = store->recent_folders(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // This limit is larger than SQLite's signed 64-bit integers can hold and must still mean "all":
  // ten rows less the deleted folder make nine.
  auto all = store->recent_folders(UINT64_MAX);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 9u);

  // Opening a folder again refreshes its row instead of adding one.
  ASSERT_TRUE(store->remember_folder(folders[0], "renamed"));
  auto again = store->recent_folders(1);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  // Folder 0 was the oldest entry; opening it again brings it to the front under its new name.
  EXPECT_EQ((*again)[0], (RecentFolder{folders[0], "renamed"}));
  RawDb raw(tmp / "c.db");
  // Still ten rows: the deleted folder is hidden from the list, but its row is not removed.
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM recent_folders"), "10");
  EXPECT_EQ(raw.value("SELECT last_folder_path FROM app_recovery"), folders[0]);
}

TEST(Catalogue, RecoveryWritesWithoutTheRowSucceedAndChangeNothing) {
  TempFolder tmp;
  auto store = open_ok(tmp / "c.db");
  RawDb raw(tmp / "c.db");
  ASSERT_TRUE(store->mark_clean_shutdown());
  const std::string first = raw.value("SELECT updated_at_ms FROM app_recovery");
  // Each write a millisecond after the one before, however fast they come.
  store->set_clock([t = current_time_ms()]() mutable { return ++t; });
  // Marking a clean exit twice is allowed and writes a new time. The clock starts past the current
  // time, so the second stamp is strictly later than the first.
  ASSERT_TRUE(store->mark_clean_shutdown());
  EXPECT_EQ(raw.value("SELECT clean_shutdown FROM app_recovery"), "1");
  EXPECT_GT(std::stoll(raw.value("SELECT updated_at_ms FROM app_recovery")), std::stoll(first));

  // Without the row the writes have nothing to update. They must report success and must not bring
  // the row back.
  raw.exec("DELETE FROM app_recovery");
  EXPECT_TRUE(store->set_last_photo("/a.jpg"));
  EXPECT_TRUE(store->mark_clean_shutdown());
  EXPECT_TRUE(store->remember_folder("/s", "s"));
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM app_recovery"), "0");
}

TEST(Catalogue, PathsAreBoundAsValuesNeverAsSql) {
  TempFolder tmp;
  auto store = open_ok(tmp / "c.db");
  // Pasted into the SQL text, the quote would end the literal and the rest would run as a
  // statement of its own. Bound as a parameter it is only an odd path.
  const std::string hostile = "/x'); DROP TABLE photo_edits; --";
  ASSERT_TRUE(store->remember_folder(hostile, "it's"));
  ASSERT_TRUE(store->set_last_photo(hostile));
  RawDb raw(tmp / "c.db");
  EXPECT_EQ(raw.value("SELECT folder_name FROM recent_folders"), "it's");
  EXPECT_EQ(raw.value("SELECT last_photo_path FROM app_recovery"), hostile);
  // The query itself needs the table, so an answer of 0 also proves that photo_edits still exists.
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM photo_edits"), "0");
}

TEST(Catalogue, PoisonedLockStopsEveryOperation) {
  TempFolder tmp;
  auto store = open_ok(tmp / "c.db");
  store->poison_db_lock_for_testing();
  // Checks both the kind and the full text, so an operation that fails for some other reason does
  // not pass.
  auto expect_poisoned = [](const EngineError& e) {
    EXPECT_EQ(e.kind(), EngineError::Kind::Storage);
    EXPECT_EQ(e.to_string(), "Session storage error: DB lock poisoned");
  };
  expect_poisoned(store->journal_mode().error());
  expect_poisoned(store->remember_folder("/s", "s").error());
  expect_poisoned(store->set_last_photo("/a").error());
  expect_poisoned(store->mark_clean_shutdown().error());
  expect_poisoned(store->recent_folders(8).error());
  expect_poisoned(store->load_photo_edit("/a.jpg").error());
  expect_poisoned(store->save_photo_edit("/a.jpg", {}, {}, {}, 0).error());
  expect_poisoned(store->update_photo_culling("/a.jpg", {}).error());
  expect_poisoned(store->reset_style_memory().error());
  expect_poisoned(store->set_style_memory_enabled(false).error());
  expect_poisoned(store->learn_style_from_edit("k", {}, std::nullopt, false).error());
  expect_poisoned(store->record_ai_undo({"x"}).error());
  // Loading the style memory cannot report an error, so it answers with the default profile
  // instead.
  EXPECT_EQ(store->load_style_memory(), UserStyleMemoryProfile{});
  // This connection does not go through the store's lock, so it can still confirm that the refused
  // folder was not written.
  RawDb raw(tmp / "c.db");
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM recent_folders"), "0");
  EXPECT_FALSE(fs::exists(tmp / "a.jpg.sidecar.json"));
}

}  // namespace
}  // namespace zavren::session_store
