/*
 * Runs a callback over bands of rows on TBB's threads, or once over all rows on the calling thread
 * when parallel work is off or the rows fit one band.
 */
#include "zavren/support/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>

namespace zavren::support {

namespace {
std::atomic<bool> g_parallel_enabled{true};
}  // namespace

void set_parallel_enabled(bool enabled) {
  g_parallel_enabled.store(enabled, std::memory_order_relaxed);
}

bool parallel_enabled() {
  return g_parallel_enabled.load(std::memory_order_relaxed);
}

void parallel_rows(std::uint32_t rows, RowBandFn fn, std::uint32_t min_band_rows) {
  if (rows == 0) return;
  const std::uint32_t grain = std::max<std::uint32_t>(min_band_rows, 1);
  if (!parallel_enabled() || rows <= grain) {
    fn(0, rows);
    return;
  }
  // Bands may run at the same time and in any order, so `fn` must not depend on another band's
  // result.
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, rows, grain),
      [&](const tbb::blocked_range<std::uint32_t>& band) { fn(band.begin(), band.end()); });
}

}  // namespace zavren::support
