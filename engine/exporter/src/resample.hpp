// Lanczos3 resampling of 8-bit RGBA pixels (all four channels), separable, rows in parallel.
// Private to the exporter.
#pragma once

#include <cstdint>
#include <vector>

namespace zavren::exporter::detail {

// `src` holds w × h × 4 bytes; the result holds nw × nh × 4 bytes. Sizes must not be 0.
std::vector<std::uint8_t> resize_lanczos3(const std::uint8_t* src, std::uint32_t w, std::uint32_t h,
                                          std::uint32_t nw, std::uint32_t nh);

}  // namespace zavren::exporter::detail
