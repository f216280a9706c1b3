// The listing of an open session folder: every photo of the folder (not its subfolders) with a
// small preview, its capture data, its culling marks and whether it carries a stored edit. It is
// the answer of open_session_folder, the payload of "zavren://session-updated" and what the state
// keeps as the current session.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/raw_io/session_import.hpp"

namespace zavren::backend {

struct SessionFolderScan {
  std::string folder_path;
  std::string folder_name;  // the last component, or the whole path when it has none
  std::uint64_t total_count = 0;
  std::uint64_t raw_count = 0;
  std::uint64_t error_count = 0;
  double scan_ms = 0.0;
  std::vector<raw_io::SessionPhotoEntry> items;
  std::uint64_t omitted_count = 0;  // photos of the folder beyond the listing's bound
};

}  // namespace zavren::backend

namespace zavren::contracts::json {

template <>
struct RecordJson<backend::SessionFolderScan> {
  using R = backend::SessionFolderScan;
  static constexpr std::string_view name = "SessionFolderScan";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::folder_path>("folderPath"),
      field<&R::folder_name>("folderName"),
      field<&R::total_count>("totalCount"),
      field<&R::raw_count>("rawCount"),
      field<&R::error_count>("errorCount"),
      field<&R::scan_ms>("scanMs"),
      field<&R::items>("items"),
      field<&R::omitted_count>("omittedCount"),
  };
};

}  // namespace zavren::contracts::json
