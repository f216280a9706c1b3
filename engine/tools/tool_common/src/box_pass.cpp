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
constexpr std::int64_t kSegment = 256;  // rows per work item

}  // namespace

void box_mean_columns(const float* src, float* dst, std::size_t row_len, std::uint32_t h, int r,
                      BoxEdge edge) {
  if (row_len == 0 || h == 0) return;
  if (r <= 0) {
    std::copy_n(src, row_len * h, dst);
    return;
  }
  const std::int64_t last = std::int64_t{h} - 1;
  const auto blocks = static_cast<std::uint32_t>((row_len + kBlock - 1) / kBlock);
  const auto segments = static_cast<std::uint32_t>((std::int64_t{h} + kSegment - 1) / kSegment);
  support::parallel_rows(
      blocks * segments,
      [&](std::uint32_t i0, std::uint32_t i1) {
        std::vector<double> sum(kBlock);
        for (std::uint32_t item = i0; item < i1; ++item) {
          const std::size_t c0 = std::size_t{item % blocks} * kBlock;
          const std::size_t n = std::min(kBlock, row_len - c0);
          const std::int64_t y0 = std::int64_t{item / blocks} * kSegment;
          const std::int64_t y1 = std::min<std::int64_t>(y0 + kSegment, h) - 1;  // last row
          auto row = [&](std::int64_t y) {
            return src + static_cast<std::size_t>(y) * row_len + c0;
          };
          std::fill_n(sum.begin(), n, 0.0);
          if (edge == BoxEdge::Repeat) {
            const double inv = 1.0 / static_cast<double>(2 * r + 1);
            for (std::int64_t k = y0 - r; k <= y0 + r; ++k) {
              const float* s = row(std::clamp<std::int64_t>(k, 0, last));
              for (std::size_t i = 0; i < n; ++i) sum[i] += s[i];
            }
            for (std::int64_t y = y0; y <= y1; ++y) {
              float* d = dst + static_cast<std::size_t>(y) * row_len + c0;
              for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<float>(sum[i] * inv);
              if (y == y1) break;
              const float* add = row(std::min<std::int64_t>(y + r + 1, last));
              const float* sub = row(std::max<std::int64_t>(y - r, 0));
              for (std::size_t i = 0; i < n; ++i) sum[i] += static_cast<double>(add[i]) - sub[i];
            }
          } else {
            const std::int64_t top = std::max<std::int64_t>(y0 - r, 0);
            const std::int64_t bottom = std::min<std::int64_t>(y0 + r, last);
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

}  // namespace zavren::tool_common
