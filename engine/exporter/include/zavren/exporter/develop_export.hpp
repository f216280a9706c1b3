// One-call develop and export for callers that hold only a source photo and its adjustments
// (the batch export and the assisted eye swap), and the list of the pure-math capabilities that
// the diagnostics report shows.
//
// Thread safety: both entries run on the caller's thread and may run for several photos at once;
// the develop serialises its GPU work through the engine's dispatch lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zavren/exporter/export.hpp"
#include "zavren/gpu_core/develop_engine.hpp"

namespace zavren::analysis {
struct AiVisionMaskPack;
}
namespace zavren::render_pipeline {
struct DevelopKernels;
}

namespace zavren::exporter {

// One capability entry of the diagnostics report.
struct CapabilityInfo {
  std::string id;
  std::string name_key;
  std::string category;
  bool requires_ai = false;
  bool installed = true;
  bool enabled = true;
  std::string license = "Native";
  std::uint32_t disk_size_mb = 0;

  friend bool operator==(const CapabilityInfo&, const CapabilityInfo&) = default;
};

// Develops `source` with a private copy of `adjustments` through the develop driver with
// `kernels` (tile size 1536, the vision pack when given) and exports the result without a source
// path, so no EXIF is carried. A develop failure ends the call before any file is written.
Result<ExportResult, contracts::EngineError> develop_and_export(
    const contracts::ImageRgba8& source, const contracts::PreviewAdjustments& adjustments,
    const ExportSettings& settings, gpu_core::GpuDevelopEngine& engine,
    const render_pipeline::DevelopKernels& kernels, color_mgmt::ColorManager& colours,
    const analysis::AiVisionMaskPack* vision);

// The same, passing the source photo's path so that a JPEG export keeps a JPEG source's EXIF.
// `metadata`, the photo's capture metadata when the caller has it, reaches the lens and camera
// profile stage as in the preview, so a lens is corrected at the photo's own focal length and
// aperture in the export too; a source without an EXIF block of its own (a camera raw file) has
// it written into the JPEG's EXIF.
Result<ExportResult, contracts::EngineError> develop_and_export_keeping_exif(
    const contracts::ImageRgba8& source, const contracts::PreviewAdjustments& adjustments,
    const ExportSettings& settings, gpu_core::GpuDevelopEngine& engine,
    const render_pipeline::DevelopKernels& kernels, color_mgmt::ColorManager& colours,
    const analysis::AiVisionMaskPack* vision, const std::string& source_path,
    const raw_io::PhotoMetadata* metadata = nullptr);

// The seven pure-math capabilities, always the same, in their fixed order.
std::vector<CapabilityInfo> exporter_capabilities();

}  // namespace zavren::exporter

namespace zavren::contracts::json {

template <>
struct RecordJson<exporter::CapabilityInfo> {
  using R = exporter::CapabilityInfo;
  static constexpr std::string_view name = "CapabilityInfo";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::name_key>("nameKey"),
      field<&R::category>("category"),
      field<&R::requires_ai>("requiresAi"),
      field<&R::installed>("installed"),
      field<&R::enabled>("enabled"),
      field<&R::license>("license"),
      field<&R::disk_size_mb>("diskSizeMb"),
  };
};

}  // namespace zavren::contracts::json
