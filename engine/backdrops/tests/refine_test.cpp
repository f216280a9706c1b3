#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "zavren/backdrops/backdrops.hpp"

namespace zavren::backdrops {
namespace {

std::vector<float> single_point(std::uint32_t w, std::uint32_t h, std::uint32_t x,
                                std::uint32_t y) {
  std::vector<float> m(std::size_t{w} * h, 0.0f);
  m[std::size_t{y} * w + x] = 1.0f;
  return m;
}

std::vector<float> ramp(std::uint32_t w, std::uint32_t h) {
  std::vector<float> m(std::size_t{w} * h);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>(i % 7) / 6.0f;
  return m;
}

TEST(MatteRefinement, ShiftAndFeatherRounding) {
  const std::vector<float> m = ramp(9, 6);
  struct Case {
    float shift, feather;
    float same_shift, same_feather;  // the refinement these must equal
  };
  const Case cases[] = {
      {0.4f, 0.4f, 0.0f, 0.0f},     // below a half: an exact copy
      {0.5f, 0.0f, 1.0f, 0.0f},     // 0.5 rounds to 1
      {-12.0f, 0.0f, -8.0f, 0.0f},  // erosion is limited to 8
      {0.0f, 25.0f, 0.0f, 20.0f},   // feather is limited to 20
      {0.0f, -3.0f, 0.0f, 0.0f},    // a negative feather does not blur
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refine_subject_matte(m, 9, 6, c.shift, c.feather),
              refine_subject_matte(m, 9, 6, c.same_shift, c.same_feather))
        << c.shift << " " << c.feather;
  }
  EXPECT_EQ(refine_subject_matte(m, 9, 6, 0.0f, 0.0f), m);
}

TEST(MatteRefinement, DilationErosionSquares) {
  // One subject pixel grown by 2 becomes the 5 × 5 square round it, cut at the border.
  const std::vector<float> grown = refine_subject_matte(single_point(8, 8, 1, 6), 8, 8, 2.0f, 0.0f);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const bool inside = x <= 3 && y >= 4;
      EXPECT_EQ(grown[y * 8 + x], inside ? 1.0f : 0.0f) << x << "," << y;
    }
  }
  const std::vector<float> shrunk =
      refine_subject_matte(single_point(8, 8, 3, 3), 8, 8, -1.0f, 0.0f);
  EXPECT_EQ(shrunk, std::vector<float>(64, 0.0f));
  // A NaN is passed over by the comparisons.
  std::vector<float> with_nan = single_point(5, 1, 2, 0);
  with_nan[1] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> out = refine_subject_matte(with_nan, 5, 1, 1.0f, 0.0f);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 1.0f, 1.0f, 1.0f, 0.0f}));
}

TEST(MatteRefinement, FeatherKeepsConstantsAndLines) {
  const std::vector<float> flat(12 * 7, 0.625f);
  for (const auto& [shift, feather] : {std::pair{3.0f, 5.0f}, {-2.0f, 20.0f}, {0.0f, 1.0f}}) {
    for (float v : refine_subject_matte(flat, 12, 7, shift, feather)) EXPECT_NEAR(v, 0.625f, 1e-6f);
  }
  // One row: the columns hold one value each, only the row is blurred.
  const std::vector<float> row = refine_subject_matte(single_point(5, 1, 2, 0), 5, 1, 0.0f, 1.0f);
  // Two rounds of radius-1 means of (0, 0, 1, 0, 0).
  const std::vector<float> expected = {1.0f / 6.0f, 2.0f / 9.0f, 1.0f / 3.0f, 2.0f / 9.0f,
                                       1.0f / 6.0f};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(row[i], expected[i], 1e-6f) << i;
  const std::vector<float> column =
      refine_subject_matte(single_point(1, 5, 0, 2), 1, 5, 0.0f, 1.0f);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(column[i], expected[i], 1e-6f) << i;
  // A matte of another length comes back as it was.
  const std::vector<float> short_matte = {0.5f, 1.0f};
  EXPECT_EQ(refine_subject_matte(short_matte, 3, 3, 2.0f, 2.0f), short_matte);
}

}  // namespace
}  // namespace zavren::backdrops
