// The photo records the commands report: the capture metadata of a photo (camera, lens,
// exposure, date, orientation, author), the descriptive record of the open photo and a session
// folder's listing entry. Apart from the metadata reader and the import so that the records of
// the replies need not include them.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/photo_culling_json.hpp"

namespace zavren::raw_io {

struct PhotoMetadata {
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
  std::optional<std::string> lens_model;
  std::optional<std::uint32_t> iso;
  std::optional<float> aperture_f;           // f-number, one decimal
  std::optional<std::string> shutter_speed;  // "1/250s", "2s", "1.3s"
  std::optional<float> focal_length_mm;      // one decimal
  std::optional<std::string> captured_at;
  std::uint16_t orientation = 1;  // EXIF orientation code, 1 when unknown
  std::optional<std::string> artist;
  std::optional<std::string> copyright;
  bool is_raw = false;
  std::uint8_t bit_depth = 8;
  std::optional<std::string> input_icc_profile;
  // The camera raw decoder's colour matrix for this camera (CIE XYZ under D65 to camera RGB, row
  // by row, as the decoder used it to develop the photo); none for other files. Held for the
  // develop (a camera profile is applied relative to it) and not part of the JSON form: it is
  // read again from the file whenever the photo is decoded.
  std::optional<std::array<float, 9>> camera_xyz;

  bool operator==(const PhotoMetadata&) const = default;
};

// The descriptive record of the open photo (the `meta` of every preview frame).
struct ImageMeta {
  std::string id;                          // random UUID v4, new on every load
  std::string filename;                    // last path component, "Untitled" when none
  std::optional<std::string> source_path;  // path as text (invalid UTF-8 replaced)
  std::uint32_t width = 0;                 // after orientation, before preview reduction
  std::uint32_t height = 0;
  std::string format;       // given by the caller, e.g. "CR2"
  std::string color_space;  // "ACEScg Linear f32 (RAW Demosaic)" for raw loads
  std::string display_icc_profile;
  std::uint64_t file_size_bytes = 0;
  PhotoMetadata exif;

  bool operator==(const ImageMeta&) const = default;
};

// One photo of a session folder as its listing entry (made by import_photo_isolated).
struct SessionPhotoEntry {
  // As text that names the file again (path_to_text: a name that is not UTF-8 in its
  // reversible form); the page sends it back to open, rate or export the photo.
  std::string path;
  // The path as the file system has it, for the studio's own reads of the photo; not part of the
  // entry's JSON.
  std::string file_path;
  std::string filename;
  std::string format;  // upper-cased extension, "IMG" when none
  bool is_raw = false;
  std::uint64_t file_size_bytes = 0;
  std::uint32_t width = 0;  // decoded image after orientation, before thumbnail reduction
  std::uint32_t height = 0;
  std::optional<std::string> thumbnail_data_url;
  PhotoMetadata exif;
  contracts::PhotoCullingState culling;
  bool has_edits = false;
  std::optional<std::string> error;
};

}  // namespace zavren::raw_io

namespace zavren::contracts::json {

// The orientation code is the one 16-bit number among the records.
template <>
struct IntegerName<std::uint16_t> {
  static constexpr std::string_view value = "u16";
};

template <>
struct RecordJson<raw_io::PhotoMetadata> {
  using R = raw_io::PhotoMetadata;
  static constexpr std::string_view name = "PhotoMetadata";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::camera_make>("cameraMake"),
      field<&R::camera_model>("cameraModel"),
      field<&R::lens_model>("lensModel"),
      field<&R::iso>("iso"),
      field<&R::aperture_f>("apertureF"),
      field<&R::shutter_speed>("shutterSpeed"),
      field<&R::focal_length_mm>("focalLengthMm"),
      field<&R::captured_at>("capturedAt"),
      field<&R::orientation>("orientation"),
      field<&R::artist>("artist"),
      field<&R::copyright>("copyright"),
      field<&R::is_raw>("isRaw"),
      field<&R::bit_depth>("bitDepth"),
      field<&R::input_icc_profile>("inputIccProfile"),
  };
};

template <>
struct RecordJson<raw_io::ImageMeta> {
  using R = raw_io::ImageMeta;
  static constexpr std::string_view name = "ImageMeta";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::filename>("filename"),
      field<&R::source_path>("sourcePath"),
      field<&R::width>("width"),
      field<&R::height>("height"),
      field<&R::format>("format"),
      field<&R::color_space>("colorSpace"),
      field<&R::display_icc_profile>("displayIccProfile"),
      field<&R::file_size_bytes>("fileSizeBytes"),
      field<&R::exif>("exif"),
  };
};

template <>
struct RecordJson<raw_io::SessionPhotoEntry> {
  using R = raw_io::SessionPhotoEntry;
  static constexpr std::string_view name = "SessionPhotoEntry";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::path>("path"),
      field<&R::filename>("filename"),
      field<&R::format>("format"),
      field<&R::is_raw>("isRaw"),
      field<&R::file_size_bytes>("fileSizeBytes"),
      field<&R::width>("width"),
      field<&R::height>("height"),
      field<&R::thumbnail_data_url>("thumbnailDataUrl"),
      field<&R::exif>("exif"),
      field<&R::culling>("culling"),
      field<&R::has_edits>("hasEdits"),
      field<&R::error>("error"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<raw_io::PhotoMetadata>;
extern template struct RecordIo<raw_io::ImageMeta>;

}  // namespace zavren::contracts::json
