// The vector forms of the box pass's column items, written once with Highway for AVX2 and
// AVX-512 (foreach_target.h compiles this file once per target). Each lane keeps one column's
// running sum in double and does the plain form's operations in the same order, so every path
// gives the plain path's values; the columns after the last whole vector take the plain form's
// loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "box_pass_forms.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "box_pass_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace zavren::tool_common::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// sum[i] += row[i] (minus for `Sub`) for the columns [0, n), whole vectors first.
template <bool kSub>
HWY_INLINE void accumulate(double* HWY_RESTRICT sum, const float* HWY_RESTRICT row, std::size_t n) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  const std::size_t lanes = hn::Lanes(dd);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = hn::PromoteTo(dd, hn::LoadU(df, row + i));
    const auto s = hn::LoadU(dd, sum + i);
    hn::StoreU(kSub ? hn::Sub(s, v) : hn::Add(s, v), dd, sum + i);
  }
  for (; i < n; ++i) {
    if constexpr (kSub) {
      sum[i] -= row[i];
    } else {
      sum[i] += row[i];
    }
  }
}

// out[i] = float(sum[i] × inv) for the columns [0, n).
HWY_INLINE void scaled(const double* HWY_RESTRICT sum, double inv, float* HWY_RESTRICT out,
                       std::size_t n) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  const std::size_t lanes = hn::Lanes(dd);
  const auto vinv = hn::Set(dd, inv);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    hn::StoreU(hn::DemoteTo(df, hn::Mul(hn::LoadU(dd, sum + i), vinv)), df, out + i);
  }
  for (; i < n; ++i) out[i] = static_cast<float>(sum[i] * inv);
}

// sum[i] += (double) add[i] − sub[i] for the columns [0, n).
HWY_INLINE void slide(double* HWY_RESTRICT sum, const float* HWY_RESTRICT add,
                      const float* HWY_RESTRICT sub, std::size_t n) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  const std::size_t lanes = hn::Lanes(dd);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto a = hn::PromoteTo(dd, hn::LoadU(df, add + i));
    const auto b = hn::PromoteTo(dd, hn::LoadU(df, sub + i));
    hn::StoreU(hn::Add(hn::LoadU(dd, sum + i), hn::Sub(a, b)), dd, sum + i);
  }
  for (; i < n; ++i) sum[i] += static_cast<double>(add[i]) - sub[i];
}

// column_item_plain with its loops over the columns as vectors.
void column_item(const float* src, std::size_t ss, float* dst, std::size_t ds, std::size_t c0,
                 std::size_t n, std::int64_t y0, std::int64_t y1, std::int64_t last, int r,
                 BoxEdge edge, double* sum) {
  auto row = [&](std::int64_t y) { return src + static_cast<std::size_t>(y) * ss + c0; };
  std::fill_n(sum, n, 0.0);
  if (edge == BoxEdge::Repeat) {
    const double inv = 1.0 / static_cast<double>(2 * r + 1);
    for (std::int64_t k = y0 - r; k <= y0 + r; ++k) {
      accumulate<false>(sum, row(std::clamp<std::int64_t>(k, 0, last)), n);
    }
    for (std::int64_t y = y0; y <= y1; ++y) {
      scaled(sum, inv, dst + static_cast<std::size_t>(y) * ds + c0, n);
      if (y == y1) break;
      slide(sum, row(std::min<std::int64_t>(y + r + 1, last)),
            row(std::max<std::int64_t>(y - r, 0)), n);
    }
    return;
  }
  const std::int64_t top = std::max<std::int64_t>(y0 - r, 0);
  const std::int64_t bottom = std::min<std::int64_t>(y0 + r, last);
  std::int64_t count = bottom - top + 1;
  for (std::int64_t k = top; k <= bottom; ++k) accumulate<false>(sum, row(k), n);
  for (std::int64_t y = y0; y <= y1; ++y) {
    scaled(sum, 1.0 / static_cast<double>(count), dst + static_cast<std::size_t>(y) * ds + c0, n);
    if (y == y1) break;
    if (y + r + 1 <= last) {
      accumulate<false>(sum, row(y + r + 1), n);
      ++count;
    }
    if (y - r >= 0) {
      accumulate<true>(sum, row(y - r), n);
      --count;
    }
  }
}

}  // namespace zavren::tool_common::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::tool_common::detail {

ColumnItemForm column_item_form() {
  static constexpr ColumnItemForm kForms[] = {column_item_plain, N_AVX2::column_item,
                                              N_AVX3::column_item};
  return pick_vector_form(kForms[0], kForms[1], kForms[2]);
}

}  // namespace zavren::tool_common::detail

#endif  // HWY_ONCE
