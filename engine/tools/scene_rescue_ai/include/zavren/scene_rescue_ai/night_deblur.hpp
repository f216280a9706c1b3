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
#include <span>
#include <vector>

#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::scene_rescue_ai {

// Separable box blur of RGBA bytes (edge pixels repeated), alpha set to 255; a copy for radius 0
// or an empty image. Radii beyond 2^22 blur as 2^22.
std::vector<std::uint8_t> box_blur_rgba(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                        std::uint32_t h, int radius);

// `night` and `deblur` in 0..100; a byte-for-byte copy when both are 0.5 or less.
tool_common::ImageResult rescue_night_and_deblur(const contracts::ImageRgba8& image, float night,
                                                 float deblur);

}  // namespace zavren::scene_rescue_ai
