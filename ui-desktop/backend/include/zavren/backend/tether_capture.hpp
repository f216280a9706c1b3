// Tethered capture: the studio follows a folder into which the camera's software writes each new
// shot, and lists the cameras attached to the machine. There is no thread or watcher here: while a
// session is active the interface polls every 1.5 seconds and is told the files that appeared.
//
//   TetherSession s = TetherSession::start("/shoots/live", std::nullopt, "thirds");
//   std::vector<std::string> fresh = s.poll_new_captures();  // new files above 512 bytes
//
// Thread safety: a TetherSession is a plain value; the state keeps the one session under the
// tether lock. query_imaging_devices may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

  TetherSessionStatus status() const;

 private:
  TetherSessionStatus status_;
  std::set<std::filesystem::path> seen_;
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
