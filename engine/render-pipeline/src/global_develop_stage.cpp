// The global develop and the frequency separation, the two stages with a GPU form: GPU tiles
// under the engine's dispatch lock when it has a device, recomputed on the CPU from the same
// input when the GPU fails. GPU failures never reach the caller; they are logged.
//
// The global develop's parameters are prepared once (develop_params), from the sanitized settings
// and, for colour match, the statistics of the picture that enters it; the Vulkan device and the
// CPU develop both take them as prepared.
#include <algorithm>
#include <cmath>

#include "stages.hpp"
#include "zavren/color_mgmt/lab.hpp"
#include "zavren/develop_params/global_develop_params.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/preview_tone/cpu_develop.hpp"
#include "zavren/skin_freq_sep/freq_sep.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::render_pipeline {

using gpu_core::GpuDevice;

namespace {

// The device the render's GPU stages use: none for thumbnails (developed on the CPU alone) and
// without a device.
GpuDevice* device_of(const StageContext& ctx) {
  if (ctx.request.purpose == Purpose::Thumbnail || ctx.engines.gpu == nullptr) return nullptr;
  return ctx.engines.gpu->device();
}

// The tile side: the request's, else for previews and exports what the GPU's memory allows, else
// the default; never below the minimum.
std::uint32_t tile_size_of(const StageContext& ctx) {
  const RenderRequest& in = ctx.request;
  std::uint32_t side = in.tile_size;
  if (side == 0) {
    const bool full = in.purpose == Purpose::Preview || in.purpose == Purpose::Export;
    side = full ? ctx.engines.gpu->preferred_tile_size() : kDefaultTileSize;
  }
  return std::max(side, kMinTileSize);
}

// A GPU pass under the dispatch lock. A poisoned lock means an earlier pass failed while it drove
// the device, whose state is then unknown: this pass, and every later one, is refused and the
// stage runs on the CPU instead of failing. The CPU recomputation runs after the lock is released,
// so fallback develops do not queue behind one another.
template <class Pass>
Result<std::uint64_t, EngineError> on_device(const StageContext& ctx, Pass pass) {
  auto guard = ctx.engines.gpu->dispatch_lock().lock();
  if (!guard) return Err(gpu_core::gpu_lock_poisoned_error());
  return pass();
}

}  // namespace

// ---- global develop -----------------------------------------------------------------------------

bool GlobalDevelop::active(const StageContext&) {
  return true;
}

Result<void, EngineError> GlobalDevelop::process(StageContext& ctx, const StageInput& in,
                                                 StageOutput& out) {
  const contracts::PreviewAdjustments& a = ctx.settings;
  const color_mgmt::LabStats stats = develop_params::colour_match_active(a.color_match)
                                         ? color_mgmt::compute_lab_stats(in.image())
                                         : color_mgmt::LabStats{};
  const develop_params::GlobalDevelop develop = develop_params::prepare_global_develop(a, stats);
  ctx.out.tiles_dispatched = 1;
  ctx.out.executed_on_gpu = false;
  if (GpuDevice* device = device_of(ctx)) {
    const contracts::Rgba8View dst = out.fresh(in.width(), in.height());
    const std::uint32_t side = tile_size_of(ctx);
    auto tiles =
        on_device(ctx, [&] { return device->develop_tiles(in.view(), develop, side, dst); });
    if (tiles) {
      ctx.out.tiles_dispatched = *tiles;
      ctx.out.executed_on_gpu = true;
      return {};
    }
    support::logger(support::LogTarget::GpuCore)
        .warn("GPU tiled develop fell back cleanly to CPU: {}", tiles.error().to_string());
    // The CPU develop writes every byte: nothing of the GPU's tiles is left.
    preview_tone::develop_global_cpu(in.view(), develop.params, develop.curves, dst);
    return {};
  }
  // A picture the render owns is developed in place (each pixel is read before it is written).
  preview_tone::develop_global_cpu(in.view(), develop.params, develop.curves,
                                   out.over_input_or_fresh());
  return {};
}

// ---- frequency separation -----------------------------------------------------------------------

bool FreqSep::active(const StageContext& ctx) {
  const contracts::FreqSeparationSettings& f = ctx.settings.freq_sep;
  return develops_retouch(ctx) && f.enabled &&
         (f.low_smooth > 0.5f || std::abs(f.texture_detail) > 0.5f);
}

Result<void, EngineError> FreqSep::process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out) {
  const contracts::FreqSeparationSettings& settings = ctx.settings.freq_sep;
  if (GpuDevice* device = device_of(ctx)) {
    const contracts::Rgba8View dst = out.fresh(in.width(), in.height());
    const std::uint32_t side = tile_size_of(ctx);
    auto tiles = on_device(ctx, [&] { return device->freq_sep(in.view(), settings, side, dst); });
    if (tiles) {
      ctx.out.tiles_dispatched = std::max(ctx.out.tiles_dispatched, *tiles);
      ctx.out.executed_on_gpu = true;
      return {};
    }
    support::logger(support::LogTarget::GpuCore)
        .warn("GPU freq-sep fell back cleanly to CPU Guided Filter: {}", tiles.error().to_string());
  }
  out.take(ZAVREN_TRY(skin_freq_sep::apply_freq_sep_skin(in.image(), settings)));
  return {};
}

}  // namespace zavren::render_pipeline
