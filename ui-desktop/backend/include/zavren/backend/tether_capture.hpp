// Tethered capture: the studio follows a folder into which the camera's software writes each new
// shot, and lists the cameras attached to the machine. There is no thread or watcher here: while a
// session is active the interface polls every 1.5 seconds and is told the files that appeared.
//
//   TetherSession s = TetherSession::start("/shoots/live", std::nullopt, "thirds");
//   std::vector<std::string> fresh = s.poll_new_captures();  // new files above 512 bytes
//
// A poll stays cheap in a folder of hundreds of thousands of files: while the folder itself is
// unchanged (its modification time, and it is the same folder) only the captures that began to
// arrive in the last minute are looked at again; the folder is listed when it changed, and fully
// at least every 30 seconds. Listing reads names only; a file is looked at only when its name is
// a capture's it has not reported, and a capture name that has stayed at 512 bytes or less for
// over a minute (a stray empty file) is looked at again only by the full listing.
//
// Thread safety: a TetherSession is a plain value. The state keeps the current session as a
// TetherSlot under the tether lock, which is held only to take or swap the slot; a poll lists the
// folder under the slot's own lock, on the blocking pool, so other windows never wait for it.
// query_imaging_devices may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::backend {

class CommandHandlers;

struct TetheredCamera {
  std::string name;
  std::string manufacturer;
  std::string transport;
  std::string status;
};

struct TetherSessionStatus {
  std::string watch_folder;
  std::optional<std::string> auto_recipe_id;
  std::string overlay_guide;
  bool active = true;
  std::uint64_t shots_captured = 0;
};

class TetherSession {
 public:
  // A new active session; every capture file already in the folder counts as seen. A folder that
  // cannot be listed gives an empty seen set.
  static TetherSession start(std::string watch_folder, std::optional<std::string> auto_recipe_id,
                             std::string overlay_guide);

  // The capture files that appeared since the last call, larger than 512 bytes, in byte order of
  // their paths; each is reported once. A folder that cannot be listed gives nothing.
  std::vector<std::string> poll_new_captures();
  // The same at the given moment (tests move the clock).
  std::vector<std::string> poll_new_captures(std::chrono::steady_clock::time_point now);

  TetherSessionStatus status() const;

 private:
  // The watched folder as it stood: which folder it is and when its entries last changed.
  struct FolderStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FolderStamp&) const = default;
  };
  // The names of the folder that may be new captures: every capture name not yet seen.
  std::vector<std::string> unseen_capture_names() const;

  TetherSessionStatus status_;
  std::unordered_set<std::string> seen_;  // file names in the folder, reported or there at start
  // Capture files seen at 512 bytes or less, with when they were first seen so.
  std::map<std::string, std::chrono::steady_clock::time_point> arriving_;
  std::optional<FolderStamp> listed_;  // the folder when it was last listed, if trustworthy
  std::chrono::steady_clock::time_point fully_listed_at_{};
};

// The current session as the state keeps it: the tether lock guards which slot is current; the
// slot's own lock keeps the polls of one session in order.
struct TetherSlot {
  explicit TetherSlot(TetherSession s) : session(std::move(s)) {}
  std::mutex polling;
  TetherSession session;
};

// A regular file (links followed) with one of the 13 capture extensions, in any letter case.
bool is_tether_capture_file(const std::filesystem::path& path);

// The attached cameras from the lines a device query prints, one "name|manufacturer" a line.
std::vector<TetheredCamera> parse_imaging_device_lines(std::string_view output);

// The device query: prints one "name|manufacturer" line per attached camera. The default asks
// libgphoto2; tests put a stand-in in its place. Returns nothing when no query can run.
using ImagingDeviceQuery = std::function<std::optional<std::string>()>;
void set_imaging_device_query(ImagingDeviceQuery query);

// The attached cameras through the current device query; never fails.
std::vector<TetheredCamera> query_imaging_devices();

void add_tether_commands(CommandHandlers& handlers);

}  // namespace zavren::backend

namespace zavren::contracts::json {

template <>
struct RecordJson<backend::TetheredCamera> {
  using R = backend::TetheredCamera;
  static constexpr std::string_view name = "TetheredCamera";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::name>("name"),
      field<&R::manufacturer>("manufacturer"),
      field<&R::transport>("transport"),
      field<&R::status>("status"),
  };
};

template <>
struct RecordJson<backend::TetherSessionStatus> {
  using R = backend::TetherSessionStatus;
  static constexpr std::string_view name = "TetherSessionStatus";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::watch_folder>("watchFolder"),     field<&R::auto_recipe_id>("autoRecipeId"),
      field<&R::overlay_guide>("overlayGuide"),   field<&R::active>("active"),
      field<&R::shots_captured>("shotsCaptured"),
  };
};

}  // namespace zavren::contracts::json
