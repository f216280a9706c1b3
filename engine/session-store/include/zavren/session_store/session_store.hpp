// The session catalogue: one SQLite database per user with the recently opened session folders,
// every photo's culling marks, adjustments and edit history, one crash-recovery row and the
// learned style memory; plus the ".sidecar.json" file beside every saved photo.
//
//   auto opened = SessionStore::open_catalogue(support::data_dir(), support::system_temp_dir());
//   if (!opened) fatal(opened.error().to_string());
//   std::shared_ptr<SessionStore> store = *opened;
//   if (store->is_fallback()) tell_the_user(store->primary_failure()->to_string());
//
// Errors are `EngineError::Storage` values carrying SQLite's message (shown as "Session storage
// error: ..."). The store logs nothing about database errors; it returns them. Its own log events
// (target "zavren_session_store") are the sidecar write warning and the repairs it makes to
// stored edits it loads (a history cursor past its history, a damaged row or sidecar whose other
// copy was used).
//
// Thread safety: every member function may be called from any thread. All statement work runs
// under one lock named "DB" around the single connection (SQLite's own connection mutex is off);
// the lock is held for the statements of one operation only, never across sidecar file work.
// Saves of one photo are serialised by a lock per photo path, so two saves never interleave their
// row and file writes, and a culling update cannot lose an edit saved while it runs. When an
// operation failed while holding the DB lock, every later operation fails with "DB lock
// poisoned" (reading the style memory gives the default profile instead).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/edit_history.hpp"
#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/photo_culling.hpp"
#include "zavren/contracts/photo_sidecar.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/contracts/style_memory.hpp"
#include "zavren/session_store/recovery_state.hpp"

namespace zavren::session_store {

using contracts::EditCommand;
using contracts::EngineError;
using contracts::PhotoCullingState;
using contracts::PhotoSidecar;
using contracts::PreviewAdjustments;
using contracts::UserStyleMemoryProfile;

template <class T>
using StoreResult = Result<T, EngineError>;

// File names of the catalogue.
inline constexpr std::string_view kCatalogueFileName = "zavren_sessions.db";
inline constexpr std::string_view kFallbackCatalogueFileName = "zavren_sessions_fallback.db";
// Appended to a photo's path to name its sidecar file.
inline constexpr std::string_view kSidecarSuffix = ".sidecar.json";

// The wall clock in whole milliseconds since 1970-01-01T00:00:00Z; every catalogue timestamp.
std::int64_t current_time_ms();

// "Original" history entry that starts the history of a photo saved without one.
inline constexpr std::string_view kOriginalHistoryLabel = "Original";

// `adjustments` changes the image (the negation of PreviewAdjustments::is_neutral).
inline bool has_edits(const PreviewAdjustments& adjustments) {
  return !adjustments.is_neutral();
}

// The final component of a photo path as shown in its sidecar, "Untitled" when there is none or
// it is not valid UTF-8.
std::string photo_filename_of(std::string_view photo_path);

class SessionStore {
 public:
  // Opens (creating when missing) the catalogue `db_file`: creates its folder, opens the
  // connection, runs the schema batch, reads the recovery row, counts the stored edits and marks
  // this run as running. Fails with the step's message ("Failed creating DB dir: ...",
  // "SQLite open failed: ...", "SQLite schema init failed: ...", or SQLite's own message).
  // `private_folder`: the folder must be (or is created as) a folder of this user only: mode 0700,
  // owned by this user, not a symbolic link; and the database file is never reached through a
  // symbolic link.
  static StoreResult<std::shared_ptr<SessionStore>> open_file(const std::filesystem::path& db_file,
                                                              bool private_folder = false);

  // The start-up opening: "zavren_sessions.db" in `data_dir`; when any step fails there, the
  // failure is logged ("Primary SQLite WAL failed (...); opening temp fallback DB", target
  // zavren_studio_lib) and "zavren_sessions_fallback.db" opens in this user's private folder
  // under `temp_dir` (see private_temp_dir). When the data folder itself lies directly in
  // `temp_dir`, it must pass the same private-folder checks. A failing fallback gives
  // "fallback SQLite DB: " and the failure. The caller sees the switch through is_fallback().
  static StoreResult<std::shared_ptr<SessionStore>> open_catalogue(
      const std::filesystem::path& data_dir, const std::filesystem::path& temp_dir);

  // This user's private folder in the shared temporary folder `temp_dir`:
  // "<temp_dir>/zavren-studio-<uid>", created with mode 0700. When that name is taken by
  // something that is not a plain folder of this user (a link, another user's folder), a fresh
  // folder with a unique name is made instead. Fails with the file-system error.
  static StoreResult<std::filesystem::path> private_temp_dir(const std::filesystem::path& temp_dir);

  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // ---- catalogue --------------------------------------------------------------------------
  const AppRecoveryState& recovery_state() const { return recovery_; }
  const std::filesystem::path& database_path() const { return database_path_; }
  // The store runs on the fallback catalogue; primary_failure() says why.
  bool is_fallback() const { return primary_failure_.has_value(); }
  const std::optional<EngineError>& primary_failure() const { return primary_failure_; }

  // "PRAGMA journal_mode;" as SQLite reports it ("wal" when write-ahead logging is in force).
  StoreResult<std::string> journal_mode();

  // ---- photo edits and sidecars -------------------------------------------------------------
  // The photo's saved state: its catalogue row or its sidecar, whichever was saved later (a tie
  // keeps the row); none when neither exists. A cursor past the end of the history is brought to
  // the last entry (logged). A stored state that exists but cannot be read is an error, never
  // "no state": a damaged row whose sidecar is readable gives the sidecar (logged); a damaged
  // sidecar beside a readable row gives the row (logged); a damaged copy with no other copy fails
  // with "Stored edit of <photo> is unreadable: ...".
  StoreResult<std::optional<PhotoSidecar>> load_photo_edit(std::string_view photo_path);

  // Saves the photo's state: the row (adjustments sanitized, rating limited to 5, history, cursor
  // and edit steps as given; no steps, or null, stores none), then the sidecar through a unique
  // temporary file in the photo's folder
  // (support::write_file_atomically's hidden name) that is flushed and renamed over the old
  // sidecar. A
  // sidecar that cannot be written is only logged (warning); the save still succeeds. A row that
  // cannot be written fails the save, but the sidecar is written all the same (the error text
  // says whether it was). Returns the state saved.
  StoreResult<PhotoSidecar> save_photo_edit(
      std::string_view photo_path, PhotoCullingState culling, PreviewAdjustments adjustments,
      std::vector<EditCommand> history, std::uint64_t history_cursor,
      std::optional<contracts::json::Value> edit_steps = std::nullopt);

  // Saves of a document that several commands change at once: each takes a ticket when it takes
  // its copy of the state, and a save whose ticket is older than the newest one written for the
  // photo is dropped (none is returned), so the stored state never goes back to an older one.
  // Tickets grow for the life of the store.
  std::uint64_t next_save_ticket();
  StoreResult<std::optional<PhotoSidecar>> save_photo_edit_in_order(
      std::uint64_t ticket, std::string_view photo_path, PhotoCullingState culling,
      PreviewAdjustments adjustments, std::vector<EditCommand> history,
      std::uint64_t history_cursor,
      std::optional<contracts::json::Value> edit_steps = std::nullopt);

  // Replaces the photo's culling marks and keeps the rest of its state (a photo never saved gets
  // the default adjustments and a history of one "Original" entry). A failed load is returned
  // and nothing is saved.
  StoreResult<PhotoSidecar> update_photo_culling(std::string_view photo_path,
                                                 PhotoCullingState culling);

  // ---- recent folders and crash recovery ---------------------------------------------------
  // Adds or refreshes the folder's recent-folder row, then makes it the recovery row's folder.
  StoreResult<void> remember_folder(std::string_view folder_path, std::string_view folder_name);
  StoreResult<void> set_last_photo(std::string_view photo_path);
  StoreResult<void> mark_clean_shutdown();
  // At most `limit` folders, most recently opened first, of which those that are no longer
  // existing directories are left out (so the list may be shorter than the limit).
  StoreResult<std::vector<RecentFolder>> recent_folders(std::uint64_t limit);

  // ---- style memory ---------------------------------------------------------------------------
  // The stored profile; the default one when none is stored, it cannot be read or the lock is
  // poisoned. Never fails.
  UserStyleMemoryProfile load_style_memory();
  // Stores and returns the default profile (which is enabled).
  StoreResult<UserStyleMemoryProfile> reset_style_memory();
  // Switches the stored profile on or off, keeping everything it learned.
  StoreResult<UserStyleMemoryProfile> set_style_memory_enabled(bool enabled);
  // Teaches the profile from a committed edit (`is_export` false) or an export (true).
  StoreResult<UserStyleMemoryProfile> learn_style_from_edit(
      std::string_view photo_key, const PreviewAdjustments& adjustments,
      std::optional<std::string_view> tool_label, bool is_export);
  // Records the actions of an assistant turn that the photographer undid.
  StoreResult<UserStyleMemoryProfile> record_ai_undo(const std::vector<std::string>& undone);
  // Learning, undo recording and switching refuse to replace a stored profile that cannot be
  // read, or whose row could not be queried ("Stored style memory is unreadable: ..."), so that
  // nothing learned is lost to a default profile; only a reset replaces it.

  // For tests: leaves the DB lock poisoned, as an operation that failed while holding it would.
  void poison_db_lock_for_testing();
  // What the store stamps the rows it writes with from now on (current_time_ms until set), so
  // that tests can give each write a time of its own. Set it before the store is shared.
  void set_clock(std::function<std::int64_t()> clock);

  // The connection and the locks, defined in the sources.
  class Impl;

 private:
  SessionStore(std::unique_ptr<Impl> impl, AppRecoveryState recovery,
               std::filesystem::path database_path);

  AppRecoveryState recovery_;
  std::filesystem::path database_path_;
  std::optional<EngineError> primary_failure_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zavren::session_store
