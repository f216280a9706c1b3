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

// dst = the horizontal box mean of `src`, rows of `w` pixels of `channels` (1 to 4) interleaved
// floats: each value the mean over x - r .. x + r of its channel, pixels beyond the row's ends
// repeating the end pixel, divided by 2r + 1. Each row and channel keeps a running float sum,
// started over k = -r .. r in order and moved on as sum += in(x + r + 1) - in(x - r). Rows run
// on the data-parallel pool. r <= 0 copies.
void box_mean_rows(const float* src, float* dst, std::uint32_t w, std::uint32_t h, int channels,
                   int r);

}  // namespace zavren::tool_common
