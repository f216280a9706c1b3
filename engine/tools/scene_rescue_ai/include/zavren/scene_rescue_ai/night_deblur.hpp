// Night rescue (strong colour-noise and edge-preserving luma-noise smoothing for dark, grainy
// shots) and deblur (a noise-gated unsharp mask), with the byte box blur they use.
//
// Arithmetic is on byte values 0..255 as floats, without linearisation. Every stage that runs
// makes its result opaque.
//
// Thread safety: stateless; may run on any thread. Passes run on the data-parallel pool; the
// bytes do not depend on the number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "zavren/contracts/image_view.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::scene_rescue_ai {

// Separable box blur of an RGBA view (edge pixels repeated; rows may be strided), alpha set to
// 255, as packed bytes; a copy for radius 0 or an empty view. Radii beyond 2^22 blur as 2^22.
std::vector<std::uint8_t> box_blur_rgba(contracts::ConstRgba8View rgba, int radius);

// `night` and `deblur` in 0..100; a byte-for-byte copy when both are 0.5 or less.
tool_common::ImageResult rescue_night_and_deblur(const contracts::ImageRgba8& image, float night,
                                                 float deblur);

}  // namespace zavren::scene_rescue_ai
