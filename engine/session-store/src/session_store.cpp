// Opening the catalogue, the recovery row, recent folders and the journal-mode query.
#include "zavren/session_store/session_store.hpp"

#include <unistd.h>

#include <chrono>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "files.hpp"
#include "store_impl.hpp"
#include "zavren/support/data_dir.hpp"
#include "zavren/support/logging.hpp"
#include "zavren/support/private_folder.hpp"

namespace zavren::session_store {

namespace {

namespace fs = std::filesystem;
using sqlite::Connection;
using sqlite::Statement;

constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous = NORMAL;\n"
    "PRAGMA foreign_keys = ON;\n"
    "PRAGMA busy_timeout = 5000;\n";

// The catalogue's layout steps: step i takes a catalogue at user_version i to i + 1, and the
// catalogue's version is the number of steps behind it. A new layout adds a step at the end; the
// steps already here never change, since catalogues out in the world went through them.
//
// Step 0 makes the first layout. Its tables are created only when missing, so that a catalogue
// made before the version was recorded (user_version 0 with the tables in place) goes through it
// unchanged and is marked as version 1.
constexpr const char* kLayoutStep0 =
    "CREATE TABLE IF NOT EXISTS recent_folders (\n"
    "    folder_path TEXT PRIMARY KEY,\n"
    "    folder_name TEXT NOT NULL,\n"
    "    last_opened_ms INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS photo_edits (\n"
    "    photo_path TEXT PRIMARY KEY,\n"
    "    rating INTEGER NOT NULL DEFAULT 0,\n"
    "    flag TEXT NOT NULL DEFAULT 'none',\n"
    "    color_label TEXT NOT NULL DEFAULT 'none',\n"
    "    adjustments_json TEXT NOT NULL,\n"
    "    history_json TEXT NOT NULL,\n"
    "    history_cursor INTEGER NOT NULL DEFAULT 0,\n"
    "    updated_at_ms INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS app_recovery (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    clean_shutdown INTEGER NOT NULL DEFAULT 1,\n"
    "    last_folder_path TEXT,\n"
    "    last_photo_path TEXT,\n"
    "    updated_at_ms INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS user_style_memory (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    profile_json TEXT NOT NULL,\n"
    "    updated_at_ms INTEGER NOT NULL\n"
    ");\n";

// Step 1: the steps a photo's edit is rebuilt from (its timeline and replaced pictures), as the
// application layer stores them; NULL for the rows written before.
constexpr const char* kLayoutStep1 = "ALTER TABLE photo_edits ADD COLUMN edit_steps_json TEXT;\n";

constexpr const char* kLayoutSteps[] = {kLayoutStep0, kLayoutStep1};
constexpr std::int64_t kCatalogueVersion = std::size(kLayoutSteps);

constexpr std::string_view kSelectRecovery =
    "SELECT clean_shutdown, last_folder_path, last_photo_path FROM app_recovery WHERE id = 1";
constexpr std::string_view kCountEdits = "SELECT COUNT(*) FROM photo_edits";
constexpr std::string_view kMarkRunning =
    "INSERT INTO app_recovery (id, clean_shutdown, last_folder_path, last_photo_path, "
    "updated_at_ms)\n"
    "             VALUES (1, 0, ?1, ?2, ?3)\n"
    "             ON CONFLICT(id) DO UPDATE SET clean_shutdown = 0, updated_at_ms = ?3";
constexpr std::string_view kRememberFolder =
    "INSERT INTO recent_folders (folder_path, folder_name, last_opened_ms)\n"
    "             VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT(folder_path) DO UPDATE SET folder_name = ?2, last_opened_ms = ?3";
constexpr std::string_view kRecoveryFolder =
    "UPDATE app_recovery SET last_folder_path = ?1, updated_at_ms = ?2 WHERE id = 1";
constexpr std::string_view kRecoveryPhoto =
    "UPDATE app_recovery SET last_photo_path = ?1, updated_at_ms = ?2 WHERE id = 1";
constexpr std::string_view kCleanShutdown =
    "UPDATE app_recovery SET clean_shutdown = 1, updated_at_ms = ?1 WHERE id = 1";
constexpr std::string_view kRecentFolders =
    "SELECT folder_path, folder_name FROM recent_folders ORDER BY last_opened_ms DESC LIMIT ?1";

EngineError step_error(std::string_view prefix, const EngineError& cause) {
  return EngineError::Storage(std::string(prefix) + cause.text());
}

StoreResult<std::int64_t> layout_version(const Connection& db) {
  Statement pragma = ZAVREN_TRY(Statement::prepare(db, "PRAGMA user_version"));
  if (!ZAVREN_TRY(pragma.step())) return std::int64_t{0};
  return pragma.column_int(0);
}

// Brings the catalogue to kCatalogueVersion one step at a time, each step and its new version in
// one transaction, so that a step cut short leaves the catalogue at the version before it. A
// catalogue from a newer studio (or marked with a negative version, which no studio writes) is
// left untouched and refused: this code would not know its tables.
StoreResult<void> upgrade_layout(Connection& db) {
  std::int64_t version = ZAVREN_TRY(layout_version(db));
  if (version > kCatalogueVersion || version < 0) {
    return Err(EngineError::Storage("catalogue layout version " + std::to_string(version) +
                                    " is not one this studio reads (it reads 0 to " +
                                    std::to_string(kCatalogueVersion) + ")"));
  }
  for (; version < kCatalogueVersion; ++version) {
    const std::string step =
        std::string("BEGIN IMMEDIATE;\n") + kLayoutSteps[static_cast<std::size_t>(version)] +
        "PRAGMA user_version = " + std::to_string(version + 1) + ";\nCOMMIT;\n";
    auto done = db.execute_batch(step.c_str());
    if (!done) {
      (void)db.execute_batch("ROLLBACK;");
      return Err(done.error());
    }
  }
  return {};
}

struct RecoveryRow {
  std::int64_t clean_shutdown = 1;
  std::optional<std::string> last_folder_path;
  std::optional<std::string> last_photo_path;
};

StoreResult<std::optional<RecoveryRow>> read_recovery_row(const Connection& db) {
  Statement select = ZAVREN_TRY(Statement::prepare(db, kSelectRecovery));
  if (!ZAVREN_TRY(select.step())) return std::optional<RecoveryRow>();
  RecoveryRow row;
  row.clean_shutdown = ZAVREN_TRY(select.column_int(0));
  row.last_folder_path = ZAVREN_TRY(select.column_optional_text(1));
  row.last_photo_path = ZAVREN_TRY(select.column_optional_text(2));
  return std::optional<RecoveryRow>(std::move(row));
}

std::optional<std::int64_t> count_edits(const Connection& db) {
  auto select = Statement::prepare(db, kCountEdits);
  if (!select) return std::nullopt;
  auto has_row = select->step();
  if (!has_row || !*has_row) return std::nullopt;
  auto count = select->column_int(0);
  if (!count) return std::nullopt;
  return *count;
}

StoreResult<void> mark_running(const Connection& db, const AppRecoveryState& state) {
  Statement upsert = ZAVREN_TRY(Statement::prepare(db, kMarkRunning));
  ZAVREN_TRY(upsert.bind_optional_text(1, state.last_folder_path));
  ZAVREN_TRY(upsert.bind_optional_text(2, state.last_photo_path));
  ZAVREN_TRY(upsert.bind_int(3, state.recovered_at_ms));
  return upsert.run();
}

// Runs one statement with the given binds under the DB lock.
template <class Bind>
StoreResult<void> run_locked(SessionStore::Impl& impl, std::string_view sql, Bind&& bind) {
  auto locked = impl.db.lock();
  if (!locked) return Err(poisoned_db_lock());
  Statement statement = ZAVREN_TRY(Statement::prepare(**locked, sql));
  ZAVREN_TRY(bind(statement));
  return statement.run();
}

bool is_existing_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::path(path), ec);
}

}  // namespace

std::int64_t current_time_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

EngineError poisoned_db_lock() {
  return EngineError::Storage(support::lock_poisoned_message(kDbLockName));
}

// ---- per-photo locks ----------------------------------------------------------------------------

PhotoLocks::Held::Held(PhotoLocks& owner, std::string path)
    : owner_(owner), path_(std::move(path)) {
  std::unique_lock<std::mutex> lock(owner_.mutex_);
  owner_.released_.wait(lock, [&] { return owner_.busy_.find(path_) == owner_.busy_.end(); });
  owner_.busy_.emplace(path_, true);
}

PhotoLocks::Held::~Held() {
  {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.busy_.erase(path_);
  }
  owner_.released_.notify_all();
}

// ---- opening ------------------------------------------------------------------------------------

SessionStore::SessionStore(std::unique_ptr<Impl> impl, AppRecoveryState recovery,
                           fs::path database_path)
    : recovery_(std::move(recovery)),
      database_path_(std::move(database_path)),
      impl_(std::move(impl)) {}

SessionStore::~SessionStore() = default;

StoreResult<std::shared_ptr<SessionStore>> SessionStore::open_file(const fs::path& db_file,
                                                                   bool private_folder) {
  // 1. The folder, with every missing parent.
  const fs::path folder = db_file.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err(EngineError::Storage("Failed creating DB dir: " + ec.message()));
    if (private_folder) {
      auto checked = support::ensure_private_dir(folder);
      if (!checked)
        return Err(EngineError::Storage("Failed creating DB dir: " + checked.error().text()));
    }
  }
  // 2. The connection.
  auto opened = Connection::open(db_file, private_folder);
  if (!opened) return Err(step_error("SQLite open failed: ", opened.error()));
  Connection db = std::move(opened).value();
  // 3. The schema.
  auto settings = db.execute_batch(kConnectionSettings);
  if (!settings) return Err(step_error("SQLite schema init failed: ", settings.error()));
  auto schema = upgrade_layout(db);
  if (!schema) return Err(step_error("SQLite schema init failed: ", schema.error()));
  // 4. The previous run's recovery row, read before this run overwrites its mark.
  std::optional<RecoveryRow> row = ZAVREN_TRY(read_recovery_row(db));
  // 5. Stored edits; a failing count is only 0.
  std::optional<std::int64_t> count = count_edits(db);
  // 6.-7. The recovery state.
  AppRecoveryState state;
  state.recovered_at_ms = current_time_ms();
  if (row) {
    state.last_folder_path = row->last_folder_path;
    state.last_photo_path = row->last_photo_path;
    state.recovered_from_unclean_exit =
        row->clean_shutdown == 0 && (state.last_folder_path || state.last_photo_path);
  }
  state.restored_edits_count = count && *count > 0 ? *count : 0;
  // 8. This run is running until its clean exit.
  ZAVREN_TRY(mark_running(db, state));
  // 9.
  auto impl = std::make_unique<Impl>(std::move(db));
  return std::shared_ptr<SessionStore>(
      new SessionStore(std::move(impl), std::move(state), db_file));
}

StoreResult<fs::path> SessionStore::private_temp_dir(const fs::path& temp_dir) {
  const fs::path preferred = support::user_temp_dir(temp_dir);
  if (support::ensure_private_dir(preferred)) return preferred;
  // The name is taken by something that is not ours: never use it, make a fresh folder.
  auto fresh = files::make_unique_private_dir(temp_dir, "zavren-studio-");
  if (!fresh) return Err(std::move(fresh).error());
  return std::move(fresh).value();
}

StoreResult<std::shared_ptr<SessionStore>> SessionStore::open_catalogue(const fs::path& data_dir,
                                                                        const fs::path& temp_dir) {
  // A data folder directly in the shared temporary folder (no home folder known) gets the same
  // protection as the fallback's folder.
  const bool data_in_temp =
      (data_dir.parent_path() / "").lexically_normal() == (temp_dir / "").lexically_normal();
  // The data folder is the studio's own: other accounts may neither list its entries nor add or
  // remove them, whatever the umask it is made under. A folder that cannot be made private (a link
  // or another account's) is left to the open below, which refuses it where it must.
  {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (!ec) (void)support::ensure_private_dir(data_dir);
  }
  auto primary = open_file(data_dir / kCatalogueFileName, data_in_temp);
  if (primary) return std::move(primary).value();

  const EngineError failure = std::move(primary).error();
  support::logger(support::LogTarget::StudioLib)
      .error("Primary SQLite WAL failed ({}); opening temp fallback DB", failure.to_string());

  auto fallback_dir = private_temp_dir(temp_dir);
  if (!fallback_dir) {
    return Err(EngineError::Storage("fallback SQLite DB: " + fallback_dir.error().to_string()));
  }
  auto fallback = open_file(*fallback_dir / kFallbackCatalogueFileName, true);
  if (!fallback) {
    return Err(EngineError::Storage("fallback SQLite DB: " + fallback.error().to_string()));
  }
  std::shared_ptr<SessionStore> store = std::move(fallback).value();
  store->primary_failure_ = failure;
  return store;
}

void SessionStore::set_clock(std::function<std::int64_t()> clock) {
  impl_->clock = std::move(clock);
}

void SessionStore::poison_db_lock_for_testing() {
  try {
    auto locked = impl_->db.lock();
    if (locked) throw std::runtime_error("failing while holding the DB lock");
  } catch (const std::runtime_error&) {
  }
}

// ---- catalogue queries --------------------------------------------------------------------------

StoreResult<std::string> SessionStore::journal_mode() {
  auto locked = impl_->db.lock();
  if (!locked) return Err(poisoned_db_lock());
  Statement pragma = ZAVREN_TRY(Statement::prepare(**locked, "PRAGMA journal_mode;"));
  if (!ZAVREN_TRY(pragma.step())) {
    return Err(EngineError::Storage("Query returned no rows"));
  }
  return pragma.column_text(0);
}

// ---- recent folders and recovery ----------------------------------------------------------------

StoreResult<void> SessionStore::remember_folder(std::string_view folder_path,
                                                std::string_view folder_name) {
  auto locked = impl_->db.lock();
  if (!locked) return Err(poisoned_db_lock());
  const std::int64_t now = impl_->now_ms();
  Statement folder = ZAVREN_TRY(Statement::prepare(**locked, kRememberFolder));
  ZAVREN_TRY(folder.bind_text(1, folder_path));
  ZAVREN_TRY(folder.bind_text(2, folder_name));
  ZAVREN_TRY(folder.bind_int(3, now));
  ZAVREN_TRY(folder.run());
  Statement recovery = ZAVREN_TRY(Statement::prepare(**locked, kRecoveryFolder));
  ZAVREN_TRY(recovery.bind_text(1, folder_path));
  ZAVREN_TRY(recovery.bind_int(2, now));
  return recovery.run();
}

StoreResult<void> SessionStore::set_last_photo(std::string_view photo_path) {
  return run_locked(*impl_, kRecoveryPhoto, [&](Statement& s) -> StoreResult<void> {
    ZAVREN_TRY(s.bind_text(1, photo_path));
    return s.bind_int(2, impl_->now_ms());
  });
}

StoreResult<void> SessionStore::mark_clean_shutdown() {
  return run_locked(*impl_, kCleanShutdown,
                    [&](Statement& s) { return s.bind_int(1, impl_->now_ms()); });
}

StoreResult<std::vector<RecentFolder>> SessionStore::recent_folders(std::uint64_t limit) {
  auto locked = impl_->db.lock();
  if (!locked) return Err(poisoned_db_lock());
  Statement select = ZAVREN_TRY(Statement::prepare(**locked, kRecentFolders));
  // SQLite integers are signed; a larger limit means "all of them".
  const auto bound = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(INT64_MAX)));
  ZAVREN_TRY(select.bind_int(1, bound));
  std::vector<RecentFolder> folders;
  for (;;) {
    auto has_row = select.step();
    if (!has_row || !*has_row) break;  // a failing step ends the list
    auto path = select.column_text(0);
    auto name = select.column_text(1);
    if (!path || !name) continue;
    if (!is_existing_directory(*path)) continue;
    folders.push_back({std::move(path).value(), std::move(name).value()});
  }
  return folders;
}

}  // namespace zavren::session_store
