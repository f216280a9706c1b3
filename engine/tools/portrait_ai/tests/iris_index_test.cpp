#include "iris_index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zavren::portrait_ai::detail {
namespace {

// The nearest record as the corrections define it: smallest squared distance, earlier on a tie.
const IrisRecord* brute_nearest(const std::vector<IrisRecord>& records, std::uint32_t x,
                                std::uint32_t y) {
  const IrisRecord* best = nullptr;
  float best_d = 0.0f;
  for (const IrisRecord& r : records) {
    const float dx = static_cast<float>(x) - r.x;
    const float dy = static_cast<float>(y) - r.y;
    const float d = dx * dx + dy * dy;
    if (best == nullptr || d < best_d) {
      best = &r;
      best_d = d;
    }
  }
  return best;
}

TEST(IrisIndex, ManyRecordsGiveTheNearestAndTheEarlierOnATie) {
  // Records on a coarse lattice with repeats, so many pixels lie at equal distances from two or
  // more records; pixels also lie outside the records' spread.
  std::uint32_t state = 12345;
  auto next = [&](std::uint32_t mod) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % mod;
  };
  for (std::size_t count : {1u, 2u, 9u, 24u, 60u}) {
    std::vector<IrisRecord> records(count);
    for (IrisRecord& r : records) {
      r.x = 4.0f * static_cast<float>(next(12)) + (next(3) == 0 ? 0.5f : 0.0f);
      r.y = 4.0f * static_cast<float>(next(9));
    }
    const IrisIndex index(records);
    for (std::uint32_t y = 0; y < 44; ++y) {
      for (std::uint32_t x = 0; x < 60; ++x) {
        ASSERT_EQ(index.nearest(x, y), brute_nearest(records, x, y))
            << count << " records, pixel " << x << "," << y;
      }
    }
  }
}

TEST(IrisIndex, ARecordThatIsNotANumberWinsOnlyAsTheFirst) {
  std::vector<IrisRecord> records(12);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].x = static_cast<float>(i * 10);
    records[i].y = 5.0f;
  }
  records[3].x = std::numeric_limits<float>::quiet_NaN();
  const IrisIndex later(records);
  EXPECT_EQ(later.nearest(31, 5), &records[4]);
  EXPECT_EQ(later.nearest(3, 5), &records[0]);
  records[0].y = std::numeric_limits<float>::quiet_NaN();
  const IrisIndex first(records);
  EXPECT_EQ(first.nearest(50, 5), &records[0]);
  EXPECT_EQ(IrisIndex(std::vector<IrisRecord>{}).nearest(0, 0), nullptr);
}

}  // namespace
}  // namespace zavren::portrait_ai::detail
