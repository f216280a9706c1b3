// The inside of SessionStore: the connection behind the "DB" lock, the per-photo save locks and
// the steps that several operations share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sqlite_db.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/support/poison_mutex.hpp"

namespace zavren::session_store {

namespace json = contracts::json;

inline constexpr std::string_view kDbLockName = "DB";

// One lock per photo path, made while someone holds or waits for it and forgotten afterwards.
class PhotoLocks {
 public:
  class Held {
   public:
    Held(PhotoLocks& owner, std::string path);
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();

   private:
    PhotoLocks& owner_;
    std::string path_;
  };

  Held hold(std::string_view photo_path) { return Held(*this, std::string(photo_path)); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::unordered_map<std::string, bool> busy_;  // paths being saved
};

// What the stored style memory row held.
struct StoredStyleProfile {
  UserStyleMemoryProfile profile;  // the default one unless `read` is true
  bool read = false;               // a stored profile was read
  // The row could not be read (the query failed), or its text is not a readable profile.
  std::optional<std::string> error;
};

class SessionStore::Impl {
 public:
  explicit Impl(sqlite::Connection connection)
      : db(std::string(kDbLockName), std::move(connection)) {}

  support::PoisonMutex<sqlite::Connection> db;
  PhotoLocks photo_locks;
  // Save tickets handed out, and per photo the newest ticket whose save was written.
  std::atomic<std::uint64_t> save_tickets{0};
  std::mutex written_mutex;
  std::unordered_map<std::string, std::uint64_t> written_tickets;
  // What the rows are stamped with (set_clock); current_time_ms unless set.
  std::function<std::int64_t()> clock = current_time_ms;
  std::int64_t now_ms() const { return clock(); }

  // The style memory read step; the caller holds the DB lock.
  static StoredStyleProfile read_style_profile(const sqlite::Connection& connection);
  // Writes the profile's text into the style memory row; the caller holds the DB lock.
  static StoreResult<void> save_style_memory(const sqlite::Connection& connection,
                                             const UserStyleMemoryProfile& profile,
                                             std::int64_t now_ms);

  // Load and save of one photo without its photo lock (the callers hold it where needed).
  StoreResult<std::optional<PhotoSidecar>> load_photo_edit_unlocked(std::string_view photo_path);
  StoreResult<PhotoSidecar> save_photo_edit_unlocked(std::string_view photo_path,
                                                     PhotoCullingState culling,
                                                     PreviewAdjustments adjustments,
                                                     std::vector<EditCommand> history,
                                                     std::uint64_t history_cursor,
                                                     std::optional<json::Value> edit_steps);
};

// The Storage error of a poisoned DB lock: "DB lock poisoned".
EngineError poisoned_db_lock();

}  // namespace zavren::session_store
