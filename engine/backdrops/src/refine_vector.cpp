// The vector forms of the matte refinement's row passes, written once with Highway for AVX2 and
// AVX-512 (foreach_target.h compiles this file once per target); the plain forms in refine.cpp
// are the reference. The extremes of numbers do not depend on the order they are taken in, so
// they are the plain form's; the means add their window lane by lane, in another order.
#include <algorithm>
#include <cstdint>

#include "refine_rows.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each target, so this name must change
// along with the file's own.
#define HWY_TARGET_INCLUDE "refine_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace zavren::backdrops::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using Floats = hn::ScalableTag<float>;

// Takes the largest (grow) or smallest value of the 2r + 1 around each pixel, reading the whole
// window afresh each time. The input is still read up to r pixels behind the one being written, so
// out must not overlap in.
void extreme_rows(const float* in, float* out, std::uint32_t W, std::uint32_t, std::uint32_t y0,
                  std::uint32_t y1, int r, bool grow) {
  const Floats d;
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
  const std::int64_t n = W;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const float* s = in + std::size_t{y} * W;
    float* o = out + std::size_t{y} * W;
    // Scalar form for pixels whose window may pass a row end: the window is cut to the row. With n
    // = 10, r = 3 and x = 1 it covers 0 to 4.
    const auto edge = [&](std::int64_t x) {
      const std::int64_t a = std::max<std::int64_t>(x - r, 0);
      const std::int64_t b = std::min<std::int64_t>(x + r, n - 1);
      float best = s[a];
      for (std::int64_t i = a + 1; i <= b; ++i)
        best = grow ? std::max(best, s[i]) : std::min(best, s[i]);
      o[x] = best;
    };
    std::int64_t x = 0;
    // The bound of n matters for rows shorter than r: this loop then takes the whole row and the
    // two after it do nothing.
    for (; x < std::min<std::int64_t>(r, n); ++x) edge(x);
    // The last lane reads up to x + lanes - 1 + r, which must stay below n. With n = 20, r = 2 and
    // 8 lanes, blocks start at 2 and 10, the second reading up to 19; pixels 18 and 19 are left to
    // the scalar loop.
    for (; x + lanes <= n - r; x += lanes) {
      auto m = hn::LoadU(d, s + x - r);
      for (std::int64_t k = 1 - r; k <= r; ++k) {
        const auto v = hn::LoadU(d, s + x + k);
        m = grow ? hn::Max(m, v) : hn::Min(m, v);
      }
      hn::StoreU(m, d, o + x);
    }
    for (; x < n; ++x) edge(x);
  }
}

// The window is cut by rows alone, so it is the same for every x and the vectors can start at
// column 0. Rows up to r outside [y0, y1) are read, so in must be the whole plane and must not
// overlap out.
void extreme_columns(const float* in, float* out, std::uint32_t W, std::uint32_t H,
                     std::uint32_t y0, std::uint32_t y1, int r, bool grow) {
  const Floats d;
  const std::size_t lanes = hn::Lanes(d);
  // A signed y lets y - r fall below zero before it is clamped; unsigned it would wrap to a huge
  // row.
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::int64_t a = std::max<std::int64_t>(y - r, 0);
    const std::int64_t b = std::min<std::int64_t>(y + r, std::int64_t{H} - 1);
    float* o = out + static_cast<std::size_t>(y) * W;
    const auto row = [&](std::int64_t i) { return in + static_cast<std::size_t>(i) * W; };
    std::size_t x = 0;
    for (; x + lanes <= W; x += lanes) {
      auto m = hn::LoadU(d, row(a) + x);
      for (std::int64_t i = a + 1; i <= b; ++i) {
        const auto v = hn::LoadU(d, row(i) + x);
        m = grow ? hn::Max(m, v) : hn::Min(m, v);
      }
      hn::StoreU(m, d, o + x);
    }
    // The columns that fill no whole vector: with W = 20 and 8 lanes, 16 to 19.
    for (; x < W; ++x) {
      float m = row(a)[x];
      for (std::int64_t i = a + 1; i <= b; ++i)
        m = grow ? std::max(m, row(i)[x]) : std::min(m, row(i)[x]);
      o[x] = m;
    }
  }
}

// Sums each window anew instead of carrying a running sum, so rounding errors do not build up
// along the row.
void mean_rows(const float* in, float* out, std::uint32_t W, std::uint32_t, std::uint32_t y0,
               std::uint32_t y1, int r) {
  const Floats d;
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
  const std::int64_t n = W;
  // Holds only for whole windows, which is all the vector loop meets.
  const auto full = hn::Set(d, static_cast<float>(2 * r + 1));
  for (std::uint32_t y = y0; y < y1; ++y) {
    const float* s = in + std::size_t{y} * W;
    float* o = out + std::size_t{y} * W;
    const auto edge = [&](std::int64_t x) {
      const std::int64_t a = std::max<std::int64_t>(x - r, 0);
      const std::int64_t b = std::min<std::int64_t>(x + r, n - 1);
      float sum = 0.0f;
      for (std::int64_t i = a; i <= b; ++i) sum += s[i];
      // Divides by the samples actually inside the row, so the ends do not darken: with r = 3 and
      // n = 10, x = 1 divides by 5, not 7.
      o[x] = sum / static_cast<float>(b - a + 1);
    };
    std::int64_t x = 0;
    for (; x < std::min<std::int64_t>(r, n); ++x) edge(x);
    for (; x + lanes <= n - r; x += lanes) {
      auto sum = hn::LoadU(d, s + x - r);
      for (std::int64_t k = 1 - r; k <= r; ++k) sum = hn::Add(sum, hn::LoadU(d, s + x + k));
      hn::StoreU(hn::Div(sum, full), d, o + x);
    }
    for (; x < n; ++x) edge(x);
  }
}

}  // namespace zavren::backdrops::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::backdrops::detail {

namespace {

// Highway names each target's namespace; both used here must be among the targets compiled, or
// these tables do not build.
constexpr RefineForms kRefineAvx2 = {N_AVX2::extreme_rows, N_AVX2::extreme_columns,
                                     N_AVX2::mean_rows};
// N_AVX3 is Highway's name for its AVX-512 target.
constexpr RefineForms kRefineAvx512 = {N_AVX3::extreme_rows, N_AVX3::extreme_columns,
                                       N_AVX3::mean_rows};

}  // namespace

// One choice covers all three passes. The tables are constants of static lifetime, so a reference
// to one stays valid.
const RefineForms& refine_forms() {
  return tool_common::pick_vector_form(kRefinePlain, kRefineAvx2, kRefineAvx512);
}

}  // namespace zavren::backdrops::detail

#endif  // HWY_ONCE
