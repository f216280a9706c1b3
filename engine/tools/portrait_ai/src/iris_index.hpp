// The nearest iris record of a pixel, as the portrait corrections look it up.
//
// Thread safety: immutable after construction; any number of threads may query it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "zavren/portrait_ai/portrait_masks.hpp"

namespace zavren::portrait_ai::detail {

// The nearest iris record of a pixel: the smallest squared distance on integer pixel
// coordinates, the earlier record on a tie. Many records are searched outward from the pixel's
// column in the records' x order, stopping where the horizontal distance alone exceeds the best.
class IrisIndex {
 public:
  explicit IrisIndex(const std::vector<IrisRecord>& records) : records_(records) {
    bool finite = true;
    for (const IrisRecord& r : records) finite = finite && std::isfinite(r.x) && std::isfinite(r.y);
    if (!finite || records.size() <= kLinear) return;
    order_.resize(records.size());
    std::iota(order_.begin(), order_.end(), 0u);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return records[a].x < records[b].x; });
    xs_.reserve(order_.size());
    for (std::uint32_t i : order_) xs_.push_back(records[i].x);
  }

  bool empty() const { return records_.empty(); }

  const IrisRecord* nearest(std::uint32_t x, std::uint32_t y) const {
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    if (order_.empty()) {
      // In record order: a record whose position is not a number can only win as the first.
      const IrisRecord* best = nullptr;
      float best_d = 0.0f;
      for (const IrisRecord& r : records_) {
        const float dx = fx - r.x;
        const float dy = fy - r.y;
        const float d = dx * dx + dy * dy;
        if (best == nullptr || d < best_d) {
          best = &r;
          best_d = d;
        }
      }
      return best;
    }
    std::uint32_t best = 0;
    float best_d = 0.0f;
    bool found = false;
    auto consider = [&](std::uint32_t k) {
      const IrisRecord& r = records_[order_[k]];
      const float dx = fx - r.x;
      const float dy = fy - r.y;
      const float d = dx * dx + dy * dy;
      if (!found || d < best_d || (d == best_d && order_[k] < best)) {
        best = order_[k];
        best_d = d;
        found = true;
      }
    };
    // dx² + dy² is never below dx² in float arithmetic, so a record whose dx² exceeds the best
    // distance cannot win, nor can any record beyond it.
    const auto mid =
        static_cast<std::size_t>(std::lower_bound(xs_.begin(), xs_.end(), fx) - xs_.begin());
    for (std::size_t k = mid; k < xs_.size(); ++k) {
      const float dx = fx - xs_[k];
      if (found && dx * dx > best_d) break;
      consider(static_cast<std::uint32_t>(k));
    }
    for (std::size_t k = mid; k-- > 0;) {
      const float dx = fx - xs_[k];
      if (found && dx * dx > best_d) break;
      consider(static_cast<std::uint32_t>(k));
    }
    return &records_[best];
  }

 private:
  static constexpr std::size_t kLinear = 8;
  const std::vector<IrisRecord>& records_;
  std::vector<std::uint32_t> order_;  // record indices by x
  std::vector<float> xs_;             // their x, in that order
};

}  // namespace zavren::portrait_ai::detail
