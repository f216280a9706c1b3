// What the catalogue tells the studio at start: the previous run's recovery information and the
// recent folders. Apart from the catalogue so that the records of the replies need not include it.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zavren::session_store {

// The previous run's recovery information, read once when the catalogue opens.
struct AppRecoveryState {
  // The previous run ended without the clean-exit mark and left a folder or photo to return to.
  bool recovered_from_unclean_exit = false;
  std::optional<std::string> last_folder_path;
  std::optional<std::string> last_photo_path;
  std::int64_t restored_edits_count = 0;  // rows of photo_edits at start, never negative
  std::int64_t recovered_at_ms = 0;       // time of this start

  AppRecoveryState clone() const { return *this; }
  bool operator==(const AppRecoveryState&) const = default;
};

// One entry of the recent-folder list.
struct RecentFolder {
  std::string folder_path;
  std::string folder_name;

  bool operator==(const RecentFolder&) const = default;
};

}  // namespace zavren::session_store
