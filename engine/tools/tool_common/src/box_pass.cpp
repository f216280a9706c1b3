/*
 * Computes box means by sliding a running sum: a sum is seeded from the first window, written out
 * as a mean, then moved on by adding the value entering and subtracting the one leaving. The
 * column pass cuts the plane into blocks of columns by segments of rows, each an independent work
 * item that seeds its own double sums. The row pass hands groups of whole rows to one template,
 * which keeps float sums per row and channel. Both read neighbours from the source after output
 * has been written, so source and destination must stay separate.
 */
#include "zavren/tool_common/box_pass.hpp"

#include <algorithm>
#include <vector>

#include "zavren/support/parallel.hpp"

namespace zavren::tool_common {

namespace {

// A work item is a block of columns over a segment of rows. Each segment starts its sums afresh
// from its own window, and the blocks and segments are fixed by the plane's size alone, so the
// values do not depend on how the items are spread over threads.
constexpr std::size_t kBlock = 64;      // columns per work item
// A plane of 600 rows makes segments 0..255, 256..511 and 512..599. Restarting the sums also
// limits how far rounding error can build up, so changing this size can change the low bits of the
// output.
constexpr std::int64_t kSegment = 256;  // rows per work item

// G consecutive rows of CH interleaved channels, each (row, channel) with its own running sum.
template <int CH, int G>
void rows_together(const float* s, float* d, std::uint32_t w, int r, float norm) {
  // Signed 64-bit positions let x - r go below zero and x + r + 1 pass the end before they are
  // clamped. The width must be at least 1.
  const std::int64_t last = std::int64_t{w} - 1;
  const std::size_t row_len = std::size_t{w} * CH;
  float sum[G][CH] = {};
  // Seeds the window of pixel 0. With w = 5 and r = 1 the clamped positions are 0, 0, 1, so the
  // end pixel counts twice.
  for (std::int64_t k = -r; k <= r; ++k) {
    const std::size_t at = static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, last)) * CH;
    for (int j = 0; j < G; ++j) {
      for (int c = 0; c < CH; ++c) sum[j][c] += s[j * row_len + at + c];
    }
  }
  for (std::int64_t x = 0; x <= last; ++x) {
    // Continuing that example, the step from x = 0 adds pixel 2 and subtracts pixel 0, leaving
    // pixels 0, 1, 2, the window of x = 1.
    const std::size_t add = static_cast<std::size_t>(std::min<std::int64_t>(x + r + 1, last)) * CH;
    const std::size_t sub = static_cast<std::size_t>(std::max<std::int64_t>(x - r, 0)) * CH;
    const std::size_t at = static_cast<std::size_t>(x) * CH;
    for (int j = 0; j < G; ++j) {
      for (int c = 0; c < CH; ++c) {
        // The mean is written before the sum moves on. The move after the last pixel is not used,
        // but its clamped positions keep the reads inside the row.
        d[j * row_len + at + c] = sum[j][c] / norm;
        sum[j][c] += s[j * row_len + add + c] - s[j * row_len + sub + c];
      }
    }
  }
}

}  // namespace

void box_mean_columns(const float* src, float* dst, std::size_t row_len, std::uint32_t h, int r,
                      BoxEdge edge) {
  if (row_len == 0 || h == 0) return;
  if (r <= 0) {
    std::copy_n(src, row_len * h, dst);
    return;
  }
  const std::int64_t last = std::int64_t{h} - 1;
  // Rounded up, so 70 columns make two blocks, of 64 and 6 columns.
  const auto blocks = static_cast<std::uint32_t>((row_len + kBlock - 1) / kBlock);
  const auto segments = static_cast<std::uint32_t>((std::int64_t{h} + kSegment - 1) / kSegment);
  support::parallel_rows(
      blocks * segments,
      [&](std::uint32_t i0, std::uint32_t i1) {
        std::vector<double> sum(kBlock);
        for (std::uint32_t item = i0; item < i1; ++item) {
          // Items run across the blocks first, then down the segments: with 3 blocks, item 4 is
          // block 1 of segment 1, so c0 = 64 and y0 = 256. Each item writes only its own
          // rectangle, so items need no locking.
          const std::size_t c0 = std::size_t{item % blocks} * kBlock;
          const std::size_t n = std::min(kBlock, row_len - c0);
          const std::int64_t y0 = std::int64_t{item / blocks} * kSegment;
          const std::int64_t y1 = std::min<std::int64_t>(y0 + kSegment, h) - 1;  // last row
          auto row = [&](std::int64_t y) {
            return src + static_cast<std::size_t>(y) * row_len + c0;
          };
          // The buffer is reused from item to item, so the previous block's sums must be cleared.
          std::fill_n(sum.begin(), n, 0.0);
          if (edge == BoxEdge::Repeat) {
            const double inv = 1.0 / static_cast<double>(2 * r + 1);
            // The seed may reach into rows of neighbouring segments; that is only a read of the
            // source, never of another item's results.
            for (std::int64_t k = y0 - r; k <= y0 + r; ++k) {
              const float* s = row(std::clamp<std::int64_t>(k, 0, last));
              for (std::size_t i = 0; i < n; ++i) sum[i] += s[i];
            }
            for (std::int64_t y = y0; y <= y1; ++y) {
              float* d = dst + static_cast<std::size_t>(y) * row_len + c0;
              for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<float>(sum[i] * inv);
              // The next segment seeds its own sums, so no move is needed past the last row.
              if (y == y1) break;
              const float* add = row(std::min<std::int64_t>(y + r + 1, last));
              const float* sub = row(std::max<std::int64_t>(y - r, 0));
              // Widening first makes the subtraction happen in double as well, not just the
              // accumulation.
              for (std::size_t i = 0; i < n; ++i) sum[i] += static_cast<double>(add[i]) - sub[i];
            }
          } else {
            const std::int64_t top = std::max<std::int64_t>(y0 - r, 0);
            const std::int64_t bottom = std::min<std::int64_t>(y0 + r, last);
            // Invariant: count is the number of rows now in the sums. It never falls below 1,
            // because the window always holds row y itself.
            std::int64_t count = bottom - top + 1;
            for (std::int64_t k = top; k <= bottom; ++k) {
              const float* s = row(k);
              for (std::size_t i = 0; i < n; ++i) sum[i] += s[i];
            }
            for (std::int64_t y = y0; y <= y1; ++y) {
              float* d = dst + static_cast<std::size_t>(y) * row_len + c0;
              const double inv = 1.0 / static_cast<double>(count);
              for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<float>(sum[i] * inv);
              if (y == y1) break;
              // With h = 5 and r = 1, leaving y = 0 adds row 2 and drops nothing, so count goes
              // from 2 to 3; leaving y = 3 adds nothing and drops row 2, so it returns to 2.
              if (y + r + 1 <= last) {
                const float* s = row(y + r + 1);
                for (std::size_t i = 0; i < n; ++i) sum[i] += s[i];
                ++count;
              }
              if (y - r >= 0) {
                const float* s = row(y - r);
                for (std::size_t i = 0; i < n; ++i) sum[i] -= s[i];
                --count;
              }
            }
          }
        }
      },
      1);
}

void box_mean_rows(const float* src, float* dst, std::uint32_t w, std::uint32_t h, int channels,
                   int r) {
  // The clamp comes first because ch is the stride, the divisor of the group size and the choice
  // of template below.
  const auto ch = static_cast<std::size_t>(std::clamp(channels, 1, 4));
  if (w == 0 || h == 0) return;
  if (r <= 0) {
    std::copy_n(src, std::size_t{w} * h * ch, dst);
    return;
  }
  const float norm = static_cast<float>(2 * r + 1);
  // A running sum is a chain of dependent additions; several rows move on together so their
  // chains overlap. Each row's sums are still formed in its own order, as one row alone would.
  const std::size_t group = std::max<std::size_t>(1, 8 / ch);
  support::parallel_rows(
      h,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1;) {
          const std::size_t rows = std::min<std::size_t>(group, y1 - y);
          const float* s = src + std::size_t{y} * w * ch;
          float* d = dst + std::size_t{y} * w * ch;
          // The second template argument must equal group for that channel count: 8, 4, 2 and 2
          // for 1 to 4 channels.
          if (rows == group && ch == 1) {
            rows_together<1, 8>(s, d, w, r, norm);
          } else if (rows == group && ch == 2) {
            rows_together<2, 4>(s, d, w, r, norm);
          } else if (rows == group && ch == 3) {
            rows_together<3, 2>(s, d, w, r, norm);
          } else if (rows == group && ch == 4) {
            rows_together<4, 2>(s, d, w, r, norm);
          } else {
            // Rows short of a full group go one at a time: a band of 11 single-channel rows is one
            // group of 8, then 3 single rows.
            for (std::size_t j = 0; j < rows; ++j) {
              const std::size_t off = j * w * ch;
              switch (ch) {
                case 1:
                  rows_together<1, 1>(s + off, d + off, w, r, norm);
                  break;
                case 2:
                  rows_together<2, 1>(s + off, d + off, w, r, norm);
                  break;
                case 3:
                  rows_together<3, 1>(s + off, d + off, w, r, norm);
                  break;
                default:
                  rows_together<4, 1>(s + off, d + off, w, r, norm);
                  break;
              }
            }
          }
          y += static_cast<std::uint32_t>(rows);
        }
      },
      4);
}

}  // namespace zavren::tool_common
