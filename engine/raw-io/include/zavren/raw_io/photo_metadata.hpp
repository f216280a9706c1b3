// Capture metadata of a photo (camera, lens, exposure, date, orientation, author) and the
// orientation of decoded images.
//
// Two roads fill PhotoMetadata and their differences are deliberate:
//   - ordinary image files (JPEG, PNG, TIFF, WebP, JPEG XL): read_photo_metadata reads the EXIF
//     block with the studio's own EXIF reader (exif_reader.hpp); dates take the reader's rendering
//     ("2024-05-01 14:03:22"), the date falls back to DateTime and ISO comes only from
//     PhotographicSensitivity;
//   - camera raw files: metadata_from_raw maps what the raw decoder reported; dates keep the
//     file's own text ("2024:05:01 14:03:22"), the date falls back to DateTimeDigitized and ISO
//     tries ISOSpeed, RecommendedExposureIndex, then PhotographicSensitivity.
//
// Thread safety: plain values and pure functions; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zavren/contracts/image.hpp"
#include "zavren/raw_io/photo_records.hpp"

namespace zavren::raw_io {

// The label of pixels developed from the sensor into the working space.
inline constexpr std::string_view kRawInputProfileLabel = "Camera Linear Matrix -> ACEScg f32";

// The metadata of a raw file whose decoder reported nothing: orientation 1, raw, 16 bits and the
// camera-matrix label.
PhotoMetadata raw_default_metadata();

// An unsigned rational as stored in EXIF.
struct Rational {
  std::uint32_t num = 0;
  std::uint32_t den = 0;
  bool operator==(const Rational&) const = default;
};

// What the camera raw decoder reports about image 0. Texts are as the file holds them (not yet
// trimmed); an absent value is one the decoder did not find.
struct RawDecoderMetadata {
  std::string make;
  std::string model;
  std::optional<std::string> identified_lens;  // the lens the decoder recognised, by name
  std::optional<std::string> exif_lens_model;  // EXIF LensModel
  std::optional<Rational> exposure_time;
  std::optional<Rational> f_number;
  std::optional<Rational> focal_length;
  std::optional<std::string> date_time_original;
  std::optional<std::string> date_time_digitized;
  std::optional<std::string> artist;
  std::optional<std::string> copyright;
  std::optional<std::uint32_t> iso_speed;                   // 0x8833
  std::optional<std::uint32_t> recommended_exposure_index;  // 0x8832
  std::optional<std::uint32_t> photographic_sensitivity;    // 0x8827
  std::optional<std::uint16_t> orientation;
  std::optional<std::array<float, 9>> camera_xyz;  // XYZ (D65) → camera RGB, three colours only
};

// Maps the raw decoder's report to the record (see the header comment for the raw rules).
PhotoMetadata metadata_from_raw(const RawDecoderMetadata& raw);

// The metadata of an ordinary image file; the default record when the file cannot be opened or
// has no readable EXIF block. Never fails.
PhotoMetadata read_photo_metadata(const std::filesystem::path& path);

// Exposure time as text: none for a zero numerator or denominator; "2s", "1.3s" from half a
// second up; "1/250s" below.
std::optional<std::string> format_exposure_time(std::uint32_t numerator, std::uint32_t denominator);

// num / den rounded to one decimal in single precision (half away from zero); none when den is 0.
std::optional<float> round_rational_one_decimal(std::uint32_t numerator, std::uint32_t denominator);

// Trims white space, strips double quotes at both ends, trims again; empty gives none.
std::optional<std::string> clean_metadata_text(std::string_view text);

// The upright image for an EXIF orientation code: 2 mirror left-right, 3 rotate 180°, 4 mirror
// top-bottom, 5 rotate 90° clockwise then mirror, 6 rotate 90° clockwise, 7 rotate 270° clockwise
// then mirror, 8 rotate 270° clockwise; any other code returns the image unchanged. Codes 5 to 8
// swap width and height.
contracts::ImageRgba8 apply_exif_orientation(contracts::ImageRgba8 image,
                                             std::uint16_t orientation);
contracts::ImageRgbF32 apply_exif_orientation(contracts::ImageRgbF32 image,
                                              std::uint16_t orientation);

}  // namespace zavren::raw_io
