// The vertical pass of the kernels' box blurs: every output row is the mean of the input rows in
// a window around it, for planes of rows of any number of floats (one or more channels).
//
// The sums run down each column from the top in double precision, one running sum per column,
// so a pass costs the same for any radius and every value is the same whatever the banding of
// the columns over threads.
//
// Thread safety: pure function; runs its column blocks on the data-parallel pool.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavren::tool_common {

enum class BoxEdge : std::uint8_t {
  Repeat,  // rows above and below the image repeat the edge row; divided by 2r + 1
  Cut,     // the window is cut to the image and divided by the number of rows inside it
};

// dst row y = mean over the window y - r .. y + r of the src rows (each `row_len` floats, `h`
// rows). `src` and `dst` must not overlap. r <= 0 copies.
void box_mean_columns(const float* src, float* dst, std::size_t row_len, std::uint32_t h, int r,
                      BoxEdge edge);

}  // namespace zavren::tool_common
