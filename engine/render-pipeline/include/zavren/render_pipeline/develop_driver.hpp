// The develop driver: one 8-bit RGBA photo and one adjustments record in, the developed photo
// out. Every develop stage runs in a fixed order, each only when its settings make it do
// something:
//   lens and camera profile → geometry and crop → edge expand → heal and clone → posture and
//   liquify → denoise → global develop (GPU tiles, or the CPU develop) → frequency separation →
//   newborn skin → AI portrait → AI scene → dodge and burn → local masks.
// The first stage that fails ends the develop with its error (no partial result). GPU failures
// never reach the caller: they are logged and the stage is recomputed on the CPU. A poisoned
// dispatch lock (a develop failed while it drove the device) sends this and every later develop
// to the CPU paths, logged as a fallback with "GPU dispatch lock poisoned".
//
//   auto out = develop_image_basic(engine, kernels, photo, adjustments);
//   if (out) show(out->image);
//
// Kernel table: each develop stage of the retouch kernels is reached through a function pointer
// of DevelopKernels, filled in at start-up (install_retouch_kernels in kernel_table.hpp, the lens
// and camera profile by the studio). A stage whose pointer is empty is skipped, so the driver works
// while kernels are still being added; a stage never runs a partial kernel.
//
// Thread safety: any number of develops may run at once on one engine and one table; GPU work is
// serialised by the engine's dispatch lock, CPU stages run without locks. Fill the table before
// sharing it; afterwards it is only read.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::analysis {
struct AiVisionMaskPack;
}
namespace zavren::gpu_core {
class GpuDevelopEngine;
}
namespace zavren::raw_io {
struct PhotoMetadata;
}

namespace zavren::render_pipeline {

using contracts::EngineError;
using contracts::ImageRgba8;
using gpu_core::GpuDevelopEngine;
using ImageResult = Result<ImageRgba8, EngineError>;

// The develop stages of the retouch kernels; an empty pointer skips its stage.
struct DevelopKernels {
  using MaskPack = analysis::AiVisionMaskPack;

  ImageResult (*apply_optics_profile)(const ImageRgba8&, const contracts::OpticsProfileSettings&,
                                      const raw_io::PhotoMetadata*) = nullptr;
  ImageResult (*expand_edges)(const ImageRgba8&, const contracts::EdgeExpandSettings&) = nullptr;
  ImageResult (*apply_heal_clone)(const ImageRgba8&, const contracts::HealCloneState&) = nullptr;
  ImageResult (*posture_clothes_pass)(const ImageRgba8&, const contracts::AiPostureClothesSettings&,
                                      const contracts::ManualLiquifyState*,
                                      const MaskPack*) = nullptr;
  ImageResult (*apply_liquify)(const ImageRgba8&, const contracts::ManualLiquifyState&) = nullptr;
  ImageResult (*denoise_luma_chroma)(const ImageRgba8&,
                                     const contracts::DenoiseSettings&) = nullptr;
  ImageResult (*apply_freq_sep_skin)(const ImageRgba8&,
                                     const contracts::FreqSeparationSettings&) = nullptr;
  ImageResult (*apply_skin_lab)(const ImageRgba8&, const contracts::SkinLabSettings&) = nullptr;
  ImageResult (*portrait_retouch_pass)(const ImageRgba8&, const contracts::PreviewAdjustments&,
                                       const MaskPack*, const ImageRgba8* inpainted) = nullptr;
  ImageResult (*scene_rescue_pass)(const ImageRgba8&, const contracts::AiSceneSettings&,
                                   const MaskPack*) = nullptr;
  ImageResult (*apply_dodge_burn)(const ImageRgba8&, const contracts::DodgeBurnState&) = nullptr;
  ImageResult (*apply_manual_masks)(const ImageRgba8&,
                                    const contracts::ManualMasksState&) = nullptr;

  // The names of the stages whose pointer is empty, in the driver's order; none once the studio
  // has filled the table. A stage added above needs its name here too (a size check in the .cpp
  // fails the build until it has one).
  std::vector<std::string_view> empty_stages() const;
};

inline constexpr std::uint32_t kDefaultTileSize = 1536;
inline constexpr std::uint32_t kMinTileSize = 64;

struct DevelopOutcome {
  ImageRgba8 image;                    // size after geometry, crop and edge expansion
  double render_ms = 0;                // from after sanitizing to the end of the last stage
  std::uint64_t tiles_dispatched = 1;  // GPU tiles of the global develop; 1 on the CPU
  bool executed_on_gpu = false;
};

// The driver itself; the four entries below call it. `tile_size` below 64 counts as 64.
Result<DevelopOutcome, EngineError> gpu_tiled_develop(
    GpuDevelopEngine& engine, const DevelopKernels& kernels, const ImageRgba8& source,
    const contracts::PreviewAdjustments& adjustments, std::uint32_t tile_size,
    const analysis::AiVisionMaskPack* vision, const raw_io::PhotoMetadata* metadata,
    const ImageRgba8* inpainted);

// Loupe and compare previews: no analysis, metadata or inpainted copy.
Result<DevelopOutcome, EngineError> develop_image_basic(
    GpuDevelopEngine& engine, const DevelopKernels& kernels, const ImageRgba8& source,
    const contracts::PreviewAdjustments& adjustments);

// Preview refresh and the editing commands.
Result<DevelopOutcome, EngineError> develop_image(GpuDevelopEngine& engine,
                                                  const DevelopKernels& kernels,
                                                  const ImageRgba8& source,
                                                  const contracts::PreviewAdjustments& adjustments,
                                                  const analysis::AiVisionMaskPack* vision,
                                                  const raw_io::PhotoMetadata* metadata);

// Preview refresh and export with the caller's tile size and the inpainted copy.
Result<DevelopOutcome, EngineError> develop_image_with_analysis(
    GpuDevelopEngine& engine, const DevelopKernels& kernels, const ImageRgba8& source,
    const contracts::PreviewAdjustments& adjustments, std::uint32_t tile_size,
    const analysis::AiVisionMaskPack* vision, const raw_io::PhotoMetadata* metadata,
    const ImageRgba8* inpainted);

// The driver's stage groups in develop order, as the develop stage graph (schedule.hpp) names
// them, and the tag of the component each group is named after:
//   stage2_optics_crop            lens and camera profile, geometry and crop
//   stage3_expand_heal_liquify    edge expand, heal and clone, posture and liquify
//   stage3_wavelet_denoise        denoise
//   stage2_tiled_gpu_develop      the global develop (GPU tiles or the CPU develop)
//   stage3_gpu_freq_sep_skin_lab  frequency separation, newborn skin, AI portrait, AI scene
//   stage3_dodge_burn_masks       dodge and burn, local masks
// A stage added to the driver joins the group it runs in.
inline constexpr std::array<std::string_view, 6> kDevelopStageIds = {
    "stage2_optics_crop",       "stage3_expand_heal_liquify",   "stage3_wavelet_denoise",
    "stage2_tiled_gpu_develop", "stage3_gpu_freq_sep_skin_lab", "stage3_dodge_burn_masks"};
inline constexpr std::array<std::string_view, kDevelopStageIds.size()> kDevelopStageTools = {
    "optics_crop",  "manual_liquify", "denoise_expand",
    "preview_tone", "skin_freq_sep",  "manual_masks"};

}  // namespace zavren::render_pipeline
