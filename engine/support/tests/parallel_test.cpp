/*
 * Checks that parallel_rows covers each row once, gives the same result with and without threads,
 * and passes a band's exception to the caller. The parallel switch outlasts a call, so tests that
 * turn it off turn it on again.
 */
#include "zavren/support/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zavren::support {
namespace {

TEST(ParallelRows, EveryRowRunsExactlyOnce) {
  // With 0 rows the callback must not run at all, since no band could satisfy y0 < y1 <= 0.
  for (std::uint32_t rows : {0u, 1u, 7u, 8u, 9u, 1000u, 4097u}) {
    std::vector<std::atomic<int>> seen(rows);
    parallel_rows(rows, [&](std::uint32_t y0, std::uint32_t y1) {
      ASSERT_LT(y0, y1);
      ASSERT_LE(y1, rows);
      for (std::uint32_t y = y0; y < y1; ++y) seen[y].fetch_add(1);
    });
    for (std::uint32_t y = 0; y < rows; ++y)
      EXPECT_EQ(seen[y].load(), 1) << rows << " rows, row " << y;
  }
}

TEST(ParallelRows, SerialModeRunsOneBandInTheCallingThread) {
  set_parallel_enabled(false);
  // A plain vector needs no lock here because serial mode stays in the calling thread.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bands;
  parallel_rows(500, [&](std::uint32_t y0, std::uint32_t y1) { bands.emplace_back(y0, y1); });
  // Comes before the assertions, as a failed ASSERT returns early.
  set_parallel_enabled(true);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0], std::make_pair(0u, 500u));
}

TEST(ParallelRows, SameResultWithAndWithoutThreads) {
  auto run = [] {
    std::vector<float> out(300 * 64);
    parallel_rows(300, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
          out[y * 64 + x] = static_cast<float>(y) * 0.1f + x / 3.0f;
    });
    return out;
  };
  const std::vector<float> threaded = run();
  set_parallel_enabled(false);
  const std::vector<float> serial = run();
  set_parallel_enabled(true);
  // Exact equality holds because each value depends on x and y alone.
  EXPECT_EQ(threaded, serial);
}

TEST(ParallelRows, AnExceptionInABandReachesTheCaller) {
  EXPECT_THROW(parallel_rows(1000,
                             [](std::uint32_t y0, std::uint32_t) {
                               // Some band starts at row 0 however the rows are split.
                               if (y0 == 0) throw std::runtime_error("band failed");
                             }),
               std::runtime_error);
}

}  // namespace
}  // namespace zavren::support
