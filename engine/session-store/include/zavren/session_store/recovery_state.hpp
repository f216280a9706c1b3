// What the catalogue tells the studio at start: the previous run's recovery information and the
// recent folders, with their JSON forms. Apart from the catalogue so that the records of the
// replies need not include it.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"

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

namespace zavren::contracts::json {

template <>
struct RecordJson<session_store::AppRecoveryState> {
  using R = session_store::AppRecoveryState;
  static constexpr std::string_view name = "AppRecoveryState";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::recovered_from_unclean_exit>("recoveredFromUncleanExit"),
      field<&R::last_folder_path>("lastFolderPath"),
      field<&R::last_photo_path>("lastPhotoPath"),
      field<&R::restored_edits_count>("restoredEditsCount"),
      field<&R::recovered_at_ms>("recoveredAtMs"),
  };
};

template <>
struct RecordJson<session_store::RecentFolder> {
  using R = session_store::RecentFolder;
  static constexpr std::string_view name = "RecentFolder";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::folder_path>("path"),
      field<&R::folder_name>("name"),
  };
};

}  // namespace zavren::contracts::json
