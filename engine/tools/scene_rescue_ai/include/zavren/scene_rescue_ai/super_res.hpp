// Super-resolution upscale for export: the image enlarged by two or four with the studio's one
// Lanczos3 resampler (raw_io::resize_lanczos3), then sharpened by the deblur. No model is involved.
//
// Thread safety: stateless; may run on any thread. The resampling runs its rows on the
// data-parallel pool; the bytes do not depend on the number of threads.
#pragma once

#include <cstdint>

#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::scene_rescue_ai {

// The enlarged size: factor 4 for a request of 4 or more, else 2, with the longer side capped at
// 24000 and the shorter one scaled in proportion (the photo is never stretched); an image whose
// longer side is already 24000 or more keeps its size.
struct UpscaleSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const UpscaleSize&) const = default;
};
UpscaleSize super_res_target_size(std::uint32_t width, std::uint32_t height, std::uint8_t factor);

// A factor of 0 or 1, or an image already at the cap, is handed back unchanged; otherwise the
// enlarged, sharpened, opaque image. Export error "Invalid RGBA buffer for super-res upscale" for
// an image without pixels.
tool_common::ImageResult super_res_upscale(contracts::ImageRgba8 image, std::uint8_t factor);

}  // namespace zavren::scene_rescue_ai
