// The table positions of the matrix-shaper encoder's row loop in vector forms (AVX2, AVX-512),
// chosen by the one vector switch: a vector of pixels at a time through the plain loop's own
// single-precision operations in its order (no fused multiply-add), so the positions, and the
// bytes looked up at them, are the plain loop's. Private to the colour manager.
#pragma once

#include <cstdint>

namespace zavren::color_mgmt::detail {

// Pixels [0, n) of three floats each: every component clipped to 0..1 (not a number as 0), the
// 3 × 3 matrix (row by row, each row's products summed left to right), each result clipped again
// and turned into the nearest of the 65,536 table steps, written to r, g and b. Returns the
// number of pixels done, from the first; none when the vector switch allows no vector form.
using MatrixShaperPositions = std::uint32_t (*)(const float* matrix, const float* in,
                                                std::uint16_t* r, std::uint16_t* g,
                                                std::uint16_t* b, std::uint32_t n);

MatrixShaperPositions matrix_shaper_positions();

}  // namespace zavren::color_mgmt::detail
