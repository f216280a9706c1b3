/*
 * Develops a photo and exports the result in one call. Both public functions pass through
 * develop_then_export, which renders the source with the adjustments and hands the finished image
 * to export_image. They differ only in whether a source path and capture metadata come along. A
 * failed develop returns its error before export_image runs, so no output folder or file is
 * touched.
 */
#include "zavren/exporter/develop_export.hpp"

#include "zavren/render_pipeline/develop_driver.hpp"

namespace zavren::exporter {

namespace {

Result<ExportResult, contracts::EngineError> develop_then_export(
    const contracts::ImageRgba8& source, const contracts::PreviewAdjustments& adjustments,
    const ExportSettings& settings, gpu_core::GpuDevelopEngine& engine,
    const render_pipeline::DevelopKernels& kernels, color_mgmt::ColorManager& colours,
    const analysis::AiVisionMaskPack* vision, const std::optional<std::string>& source_path,
    const raw_io::PhotoMetadata* metadata) {
  // The develop step works from this local copy, so the caller's adjustments object is not the one
  // handed on.
  const contracts::PreviewAdjustments copy = adjustments.clone_copy();
  render_pipeline::DevelopOutcome developed =
      ZAVREN_TRY(render_pipeline::develop_image(engine, kernels, source, copy, vision, metadata));
  // The developed image is moved, not copied, into export_image, which takes it by value and may
  // resize it or draw on it.
  return export_image(std::move(developed.image), settings, colours, source_path, metadata);
}

}  // namespace

// With no source path and no metadata, write_jpeg finds nothing to build an EXIF block from, even
// when preserve_exif is set.
Result<ExportResult, contracts::EngineError> develop_and_export(
    const contracts::ImageRgba8& source, const contracts::PreviewAdjustments& adjustments,
    const ExportSettings& settings, gpu_core::GpuDevelopEngine& engine,
    const render_pipeline::DevelopKernels& kernels, color_mgmt::ColorManager& colours,
    const analysis::AiVisionMaskPack* vision) {
  return develop_then_export(source, adjustments, settings, engine, kernels, colours, vision,
                             std::nullopt, nullptr);
}

// The metadata serves twice: the develop step receives it, and the JPEG export falls back on it
// when the file at source_path yields no EXIF block. It may be null, and preserve_exif still
// decides whether any EXIF is written.
Result<ExportResult, contracts::EngineError> develop_and_export_keeping_exif(
    const contracts::ImageRgba8& source, const contracts::PreviewAdjustments& adjustments,
    const ExportSettings& settings, gpu_core::GpuDevelopEngine& engine,
    const render_pipeline::DevelopKernels& kernels, color_mgmt::ColorManager& colours,
    const analysis::AiVisionMaskPack* vision, const std::string& source_path,
    const raw_io::PhotoMetadata* metadata) {
  return develop_then_export(source, adjustments, settings, engine, kernels, colours, vision,
                             source_path, metadata);
}

std::vector<CapabilityInfo> exporter_capabilities() {
  const auto entry = [](const char* id, const char* key, const char* category) {
    CapabilityInfo info;
    info.id = id;
    info.name_key = key;
    info.category = category;
    return info;
  };
  return {
      entry("pure_acescg_raw", "capabilities.acescgRaw", "develop"),
      entry("pure_freq_separation", "capabilities.freqSep", "skin"),
      entry("pure_lab_skin", "capabilities.labSkin", "skin"),
      entry("pure_manual_mls", "capabilities.manualLiquify", "posture"),
      entry("pure_manual_masks", "capabilities.manualMasks", "masks"),
      entry("pure_dodge_burn_heal", "capabilities.dodgeBurnHeal", "retouch"),
      entry("pure_wavelet_denoise_expand", "capabilities.waveletDenoiseExpand", "rescue"),
  };
}

}  // namespace zavren::exporter
