// The vertical pass of the kernels' box blurs: every output row is the mean of the input rows in
// a window around it, for planes of rows of any number of floats (one or more channels).
//
// The sums run down each column from the top in double precision, one running sum per column,
// so a pass costs the same for any radius and every value is the same whatever the banding of
// the columns over threads.
//
// Thread safety: pure function; runs its column blocks on the data-parallel pool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zavren/contracts/image_view.hpp"

namespace zavren::tool_common {

enum class BoxEdge : std::uint8_t {
  Repeat,  // rows above and below the image repeat the edge row; divided by 2r + 1
  Cut,     // the window is cut to the image and divided by the number of rows inside it
};

// dst row y = mean over the window y - r .. y + r of the src rows (views of one size, each
// pixel any number of interleaved floats; rows may be strided, and the views must not overlap).
// r <= 0 copies.
void box_mean_columns(contracts::ImageView<const float> src, contracts::ImageView<float> dst, int r,
                      BoxEdge edge);

// box_mean_columns for part of the plane: only the outputs in the blocks of columns that meet
// the samples c_first..c_last of each row (counted in floats, pixel x channel c at
// x × channels + c) and the segments of rows that meet rows y_first..y_last are written, each
// with exactly the value box_mean_columns gives it (the blocks and segments are fixed by the
// plane's size). Rows y_first..y_last are always among them (a radius of 0 copies whole rows of
// those segments); the src rows they read are box_mean_columns_reads(h, r, y_first, y_last).
void box_mean_columns_part(contracts::ImageView<const float> src, contracts::ImageView<float> dst,
                           int r, BoxEdge edge, std::size_t c_first, std::size_t c_last,
                           std::uint32_t y_first, std::uint32_t y_last);

// The first and last src row that box_mean_columns_part reads for rows y_first..y_last.
std::array<std::uint32_t, 2> box_mean_columns_reads(std::uint32_t h, int r, std::uint32_t y_first,
                                                    std::uint32_t y_last);

// dst = the horizontal box mean of `src` (views of one size, each pixel 1 to 4 interleaved
// floats; rows may be strided, and the views must not overlap): each value the mean over
// x - r .. x + r of its channel, pixels beyond the row's ends repeating the end pixel, divided by
// 2r + 1. Each row and channel keeps a running float sum,
// started over k = -r .. r in order and moved on as sum += in(x + r + 1) - in(x - r). Rows run
// on the data-parallel pool. r <= 0 copies.
void box_mean_rows(contracts::ImageView<const float> src, contracts::ImageView<float> dst, int r);

}  // namespace zavren::tool_common
