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
//   auto out = develop_image_basic(engine, photo, adjustments);
//   if (out) show(out->image);
//
// Thread safety: any number of develops may run at once on one engine; GPU work is serialised by
// the engine's dispatch lock, CPU stages run without locks.
#pragma once

#include <cstdint>

#include "zavren/contracts/image.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/gpu_core/develop_engine.hpp"

namespace zavren::gpu_core {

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
    GpuDevelopEngine& engine, const ImageRgba8& source,
    const contracts::PreviewAdjustments& adjustments, std::uint32_t tile_size,
    const analysis::AiVisionMaskPack* vision, const raw_io::PhotoMetadata* metadata,
    const ImageRgba8* inpainted);

// Loupe and compare previews: no analysis, metadata or inpainted copy.
Result<DevelopOutcome, EngineError> develop_image_basic(
    GpuDevelopEngine& engine, const ImageRgba8& source,
    const contracts::PreviewAdjustments& adjustments);

// Preview refresh and the editing commands.
Result<DevelopOutcome, EngineError> develop_image(GpuDevelopEngine& engine,
                                                  const ImageRgba8& source,
                                                  const contracts::PreviewAdjustments& adjustments,
                                                  const analysis::AiVisionMaskPack* vision,
                                                  const raw_io::PhotoMetadata* metadata);

// Preview refresh and export with the caller's tile size and the inpainted copy.
Result<DevelopOutcome, EngineError> develop_image_with_analysis(
    GpuDevelopEngine& engine, const ImageRgba8& source,
    const contracts::PreviewAdjustments& adjustments, std::uint32_t tile_size,
    const analysis::AiVisionMaskPack* vision, const raw_io::PhotoMetadata* metadata,
    const ImageRgba8* inpainted);

// The develop-then-export entries.
Result<DevelopOutcome, EngineError> develop_image_with_vision(
    GpuDevelopEngine& engine, const ImageRgba8& source,
    const contracts::PreviewAdjustments& adjustments, const analysis::AiVisionMaskPack* vision);

// The stage-graph ids of the stage groups, in develop order.
inline constexpr std::array<std::string_view, 6> kDevelopStageIds = {
    "stage2_optics_crop",       "stage3_expand_heal_liquify",   "stage3_wavelet_denoise",
    "stage2_tiled_gpu_develop", "stage3_gpu_freq_sep_skin_lab", "stage3_dodge_burn_masks"};

}  // namespace zavren::gpu_core
