// Export: one finished 8-bit RGBA render written to disk as JPEG, 8-bit PNG, 16-bit PNG or
// 16-bit TIFF, with the chosen output colour space and its embedded ICC profile.
//
//   ExportSettings s;  s.output_path = "/photos/out/IMG_1.jpg";  s.format = ExportFormat::Jpg;
//   Result<ExportResult, EngineError> r = export_image(std::move(render), s, colours,
//   "/photos/IMG_1.jpg");
//
// In one call: create the output folder, enlarge (upscaleFactor), limit the long edge (Lanczos3),
// draw at most one watermark (a logo wins over text), convert into `iccProfile` with its profile,
// encode, and report. A JPEG may carry the source photo's EXIF block (preserveExif).
//
// Files are written to a temporary name in the target folder and renamed over `outputPath` only
// once complete, so a failed export leaves neither a truncated file nor a damaged earlier export.
//
// Thread safety: each call owns its image and buffers; several exports may run at once (they
// share only the colour manager, which is thread-safe). Two exports to the same path at once are
// not guarded against (the later rename wins).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/exporter/watermark.hpp"

namespace zavren::raw_io {
struct PhotoMetadata;
}

namespace zavren::exporter {

enum class ExportFormat : std::uint8_t { Jpg, Png8, Png16, Tiff16 };

struct ExportSettings {
  std::string output_path;  // used exactly as given
  ExportFormat format = ExportFormat::Jpg;
  std::uint8_t jpeg_quality = 92;  // clamped to 50..100 when encoding
  color_mgmt::DisplayColorTarget icc_profile = color_mgmt::DisplayColorTarget::Srgb;
  std::optional<std::uint32_t> max_long_edge_px;  // clamped to 64..24000
  std::uint32_t dpi = 300;                        // TIFF only, clamped to 72..1200
  std::uint8_t upscale_factor = 1;                // 0/1 none, 2-3 twice, 4+ four times
  std::optional<std::string> watermark_text;
  float watermark_opacity = 0.45f;
  std::optional<std::string> watermark_logo_path;
  WatermarkPosition watermark_position = WatermarkPosition::BottomRight;
  float watermark_scale = 0.16f;
  bool preserve_exif = true;  // JPEG only

  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

struct ExportResult {
  std::string output_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ExportFormat format = ExportFormat::Jpg;
  std::string icc_profile_name;
  bool icc_embedded = false;
  std::uint64_t file_size_bytes = 0;
  double export_ms = 0;

  friend bool operator==(const ExportResult&, const ExportResult&) = default;
};

// A JPEG keeps the EXIF block of a JPEG source at `source_path`; a source without one (a camera
// raw file) gets a block written from `metadata`, its capture metadata, when given.
Result<ExportResult, contracts::EngineError> export_image(
    contracts::ImageRgba8 image, const ExportSettings& settings, color_mgmt::ColorManager& colours,
    const std::optional<std::string>& source_path, const raw_io::PhotoMetadata* metadata = nullptr);

// The enlargement kernel of the retouch kernels (Lanczos3 plus their detail pass). Until one is
// installed the exporter enlarges with Lanczos3 alone, to the same size. Install before exports
// run; the pointer is read without a lock.
using SuperResUpscaleFn =
    Result<contracts::ImageRgba8, contracts::EngineError> (*)(contracts::ImageRgba8, std::uint8_t);
void set_super_res_upscale(SuperResUpscaleFn fn);

// The size an enlargement gives: ×2 for factors 2 and 3, ×4 for 4 and more, with the longer side
// capped at 24000 and the shorter one scaled in proportion (the photo is never stretched); an
// image whose longer side is already 24000 or more keeps its size, as do factors 0 and 1.
std::array<std::uint32_t, 2> upscaled_size(std::uint32_t width, std::uint32_t height,
                                           std::uint8_t factor);

}  // namespace zavren::exporter

namespace zavren::contracts::json {

template <>
struct EnumJson<exporter::ExportFormat> {
  static constexpr std::string_view name = "ExportFormat";
  static constexpr std::array<std::string_view, 4> names = {"jpg", "png8", "png16", "tiff16"};
};

template <>
struct RecordJson<exporter::ExportSettings> {
  using R = exporter::ExportSettings;
  static constexpr std::string_view name = "ExportSettings";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::output_path>("outputPath", Presence::Required),
      field<&R::format>("format", Presence::Required),
      // The export dialog's range and start, within what the encoder clamps to (50..100).
      field<&R::jpeg_quality>("jpegQuality", Presence::Required)
          .slider("export.jpegQuality", 60, 100)
          .starts_at(94),
      field<&R::icc_profile>("iccProfile", Presence::Required),
      field<&R::max_long_edge_px>("maxLongEdgePx"),
      // The range the encoder clamps to, which the export dialog offers.
      field<&R::dpi>("dpi", Presence::Required).range(72, 1200),
      field<&R::upscale_factor>("upscaleFactor"),
      field<&R::watermark_text>("watermarkText"),
      // The export dialog's ranges, within what the watermarks clamp to (0.08..1, 0.05..0.5).
      field<&R::watermark_opacity>("watermarkOpacity")
          .slider("export.watermarkOpacity", 0.12f, 1, 0.01f),
      field<&R::watermark_logo_path>("watermarkLogoPath"),
      field<&R::watermark_position>("watermarkPosition"),
      field<&R::watermark_scale>("watermarkScale")
          .slider("export.watermarkSize", 0.06f, 0.42f, 0.01f),
      field<&R::preserve_exif>("preserveExif"),
  };
};

template <>
struct RecordJson<exporter::ExportResult> {
  using R = exporter::ExportResult;
  static constexpr std::string_view name = "ExportResult";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::output_path>("outputPath"),
      field<&R::width>("width"),
      field<&R::height>("height"),
      field<&R::format>("format"),
      field<&R::icc_profile_name>("iccProfileName"),
      field<&R::icc_embedded>("iccEmbedded"),
      field<&R::file_size_bytes>("fileSizeBytes"),
      field<&R::export_ms>("exportMs"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<exporter::ExportSettings>;
extern template struct RecordIo<exporter::ExportResult>;

}  // namespace zavren::contracts::json
