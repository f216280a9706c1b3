/*
 * Checks both box passes against window means summed afresh for every value in double precision.
 * The sizes are chosen to cross the column pass's block and segment bounds and to make windows
 * larger than the image. The column test also compares runs with the pool on and off, which must
 * agree exactly.
 */
#include "zavren/tool_common/box_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "zavren/support/parallel.hpp"

namespace zavren::tool_common {
namespace {

// The window mean written out directly.
std::vector<float> reference(const std::vector<float>& src, std::size_t row_len, std::uint32_t h,
                             int r, BoxEdge edge) {
  std::vector<float> out(src.size());
  const std::int64_t last = std::int64_t{h} - 1;
  for (std::int64_t y = 0; y <= last; ++y) {
    for (std::size_t i = 0; i < row_len; ++i) {
      double sum = 0.0;
      int count = 0;
      for (std::int64_t k = y - r; k <= y + r; ++k) {
        // Cut skips rows outside the image, so they do not enter count; Repeat clamps them to the
        // edge row and counts them. For h = 2, r = 1, y = 0 that divides by 2 or by 3.
        if (edge == BoxEdge::Cut && (k < 0 || k > last)) continue;
        sum += src[static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, last)) * row_len + i];
        ++count;
      }
      out[static_cast<std::size_t>(y) * row_len + i] = static_cast<float>(sum / count);
    }
  }
  return out;
}

TEST(BoxMeanColumns, MatchesTheWindowMeanForEveryEdgeRuleAndSize) {
  struct Case {
    std::size_t row_len;
    std::uint32_t h;
    int r;
  };
  // 70 x 9 with r = 40 has a window taller than the image; 130 x 600 spans three blocks and three
  // segments; 65 x 513 ends in a block of one column and a segment of one row; r = 0 takes the
  // copy path.
  for (const Case c : {Case{1, 1, 3}, Case{3, 2, 1}, Case{70, 9, 40}, Case{130, 600, 7},
                       Case{65, 513, 300}, Case{5, 300, 0}}) {
    std::vector<float> src(c.row_len * c.h);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>((i * 7919) % 1000);
    for (BoxEdge edge : {BoxEdge::Repeat, BoxEdge::Cut}) {
      // The source holds no negative values, so a -1 left in the output shows a value that was
      // never written.
      std::vector<float> out(src.size(), -1.0f);
      box_mean_columns(src.data(), out.data(), c.row_len, c.h, c.r, edge);
      const auto want = c.r <= 0 ? src : reference(src, c.row_len, c.h, c.r, edge);
      for (std::size_t i = 0; i < src.size(); ++i) {
        ASSERT_NEAR(out[i], want[i], 1e-3f) << c.row_len << "x" << c.h << " r" << c.r << " @" << i;
      }
      // The switch is global, so it is turned on again right after the serial run. The comparison
      // is exact, since the split into items must not affect even the last bit.
      support::set_parallel_enabled(false);
      std::vector<float> serial(src.size());
      box_mean_columns(src.data(), serial.data(), c.row_len, c.h, c.r, edge);
      support::set_parallel_enabled(true);
      EXPECT_EQ(serial, out);
    }
  }
  // Nothing to do for an empty plane.
  box_mean_columns(nullptr, nullptr, 0, 0, 5, BoxEdge::Cut);
}

TEST(BoxMeanRows, MatchesTheWindowMeanWithRepeatedEnds) {
  for (int channels : {1, 3, 4}) {
    // A width of 1 makes every window read the same pixel, and 9 with r = 20 makes each window
    // overrun both ends of the row.
    for (auto [w, r] : {std::pair{1u, 2}, std::pair{5u, 1}, std::pair{40u, 3}, std::pair{9u, 20}}) {
      const std::uint32_t h = 11;  // whole groups of rows and a remainder
      std::vector<float> src(std::size_t{w} * h * channels);
      for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>((i * 31) % 97);
      std::vector<float> out(src.size(), -1.0f);
      box_mean_rows(src.data(), out.data(), w, h, channels, r);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
          for (int c = 0; c < channels; ++c) {
            double sum = 0.0;
            for (std::int64_t k = x - r; k <= x + r; ++k) {
              const std::int64_t xx = std::clamp<std::int64_t>(k, 0, std::int64_t{w} - 1);
              sum += src[(std::size_t{y} * w + static_cast<std::size_t>(xx)) * channels + c];
            }
            // A tolerance is needed because the pass carries rounded float sums along the row
            // while the expected value is summed anew in double.
            ASSERT_NEAR(out[(std::size_t{y} * w + static_cast<std::size_t>(x)) * channels + c],
                        sum / (2 * r + 1), 1e-3);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zavren::tool_common
