// The client picks file that the proofing gallery saves, and how its names find session photos.
//
// The file is the JSON document {"galleryTitle", "picks": [{"filename", "note"}]} (either object
// may also be a positional array); any other text, or a document with anything after it, is read
// as a list of names, one a line. A UTF-8 byte-order mark before either form is skipped. Empty
// names are dropped.
//
// A name picks a photo when it equals the photo's file name or the file name without its
// extension, compared after Unicode lower-casing: "IMG_0001" picks IMG_0001.CR2 and img_0001.jpg,
// never IMG_00010.jpg.
//
// Thread safety: pure functions.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::macros_xmp {

struct ClientPickEntry {
  std::string filename;
  std::optional<std::string> note;  // the gallery writes null
  bool operator==(const ClientPickEntry&) const = default;
};

struct ClientPicksFile {
  std::string gallery_title;
  std::vector<ClientPickEntry> picks;
  bool operator==(const ClientPicksFile&) const = default;
};

// The pick names of a picks text, in file order, duplicates kept and empty names dropped.
std::vector<std::string> parse_client_picks(std::string_view text);

// Reads the file as UTF-8; failure is Io "Read picks file failed: <reason>".
Result<std::vector<std::string>, contracts::EngineError> read_client_picks_file(
    const std::filesystem::path& path);

// Lower-cased pick names ready for matching; a look-up costs the same for ten names or a million.
struct PickMatcher {
  explicit PickMatcher(const std::vector<std::string>& names);
  // Whether one of the names picks a photo with this file name.
  bool picks(std::string_view filename) const;

 private:
  std::unordered_set<std::string> names_;
};

}  // namespace zavren::macros_xmp

namespace zavren::contracts::json {

template <>
struct RecordJson<macros_xmp::ClientPickEntry> {
  using R = macros_xmp::ClientPickEntry;
  static constexpr std::string_view name = "ClientPickEntry";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::filename>("filename", Presence::Required),
                                        field<&R::note>("note")};
};

template <>
struct RecordJson<macros_xmp::ClientPicksFile> {
  using R = macros_xmp::ClientPicksFile;
  static constexpr std::string_view name = "ClientPicksFile";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::gallery_title>("galleryTitle", Presence::Required),
      field<&R::picks>("picks", Presence::Required)};
};

// Compiled once, in client_picks.cpp.
extern template struct RecordIo<macros_xmp::ClientPickEntry>;
extern template struct RecordIo<macros_xmp::ClientPicksFile>;

}  // namespace zavren::contracts::json
