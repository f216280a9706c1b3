// The device's passes as the tests drive them: through the render's develop (with a tile size of
// the test's choice), or on the device alone.
#pragma once

#include <cstdint>
#include <vector>

#include "zavren/color_mgmt/lab.hpp"
#include "zavren/contracts/image_view.hpp"
#include "zavren/develop_params/global_develop_params.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"

namespace zavren::gpu_core::testing {

// The develop alone (no look, no AI stage) of `src` with `tile_size` (0: the default).
inline Result<render_pipeline::RenderedPicture, EngineError> develop(
    GpuDevelopEngine& engine, const ImageRgba8& src, const contracts::PreviewAdjustments& a,
    std::uint32_t tile_size = 0) {
  render_pipeline::RenderRequest request = render_pipeline::RenderRequest::of(
      render_pipeline::Purpose::Develop, render_pipeline::borrowed(src), a);
  request.tile_size = tile_size;
  render_pipeline::RenderEngines engines;
  engines.gpu = &engine;
  return render_pipeline::render(request, engines);
}

struct DevicePass {
  ImageRgba8 image;
  std::uint64_t tiles = 0;
};

inline ImageRgba8 same_size(const ImageRgba8& src) {
  return ImageRgba8::from_raw(src.width(), src.height(),
                              std::vector<std::uint8_t>(src.data().size()))
      .value();
}

// The global develop on the device alone, its parameters prepared as the render prepares them.
inline Result<DevicePass, EngineError> device_develop(GpuDevelopEngine& engine,
                                                      const ImageRgba8& src,
                                                      const contracts::PreviewAdjustments& a,
                                                      std::uint32_t tile_size) {
  const contracts::PreviewAdjustments s = a.sanitized();
  const color_mgmt::LabStats stats = develop_params::colour_match_active(s.color_match)
                                         ? color_mgmt::compute_lab_stats(src)
                                         : color_mgmt::LabStats{};
  DevicePass pass{same_size(src)};
  pass.tiles = ZAVREN_TRY(engine.device()->develop_tiles(
      contracts::view_of(src), develop_params::prepare_global_develop(s, stats), tile_size,
      contracts::view_of(pass.image)));
  return pass;
}

// The frequency-separation pass on the device alone.
inline Result<DevicePass, EngineError> device_freq_sep(
    GpuDevelopEngine& engine, const ImageRgba8& src,
    const contracts::FreqSeparationSettings& settings, std::uint32_t tile_size) {
  DevicePass pass{same_size(src)};
  pass.tiles = ZAVREN_TRY(engine.device()->freq_sep(contracts::view_of(src), settings, tile_size,
                                                    contracts::view_of(pass.image)));
  return pass;
}

}  // namespace zavren::gpu_core::testing
