#include "zavren/skin_freq_sep/freq_sep.hpp"

#include <gtest/gtest.h>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::skin_freq_sep {
namespace {

using contracts::FreqSeparationSettings;
using contracts::ImageRgba8;
using namespace tool_common::testing;

TEST(BoxFilter, BorderRulesOnASmallRow) {
  // 3 × 1: the vertical radius is 0, so the effective radius is 0 and the plane is copied.
  EXPECT_EQ(box_filter({1, 2, 3}, 3, 1, 2), (Plane{1, 2, 3}));
  // 3 × 2 with radius 1: horizontal edge repetition, vertical shrinking window.
  const Plane p = {0, 3, 6, 3, 6, 9};
  const Plane out = box_filter(p, 3, 2, 1);
  // Row 0 horizontal: (0+0+3)/3=1, (0+3+6)/3=3, (3+6+6)/3=5; row 1: 4, 6, 8. Vertical mean of
  // both rows (window shrinks to the two rows that exist).
  const Plane expected = {2.5f, 4.5f, 6.5f, 2.5f, 4.5f, 6.5f};
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

TEST(GuidedFilter, FlatPlaneKeepsItsValue) {
  const Plane flat(20 * 10, 0.4f);
  for (float v : guided_filter(flat, 20, 10, 4, 0.008f)) EXPECT_NEAR(v, 0.4f, 1e-6f);
}

TEST(FreqSep, RadiiScaleWithTheLongerSide) {
  struct Case {
    std::uint32_t w, h;
    int r1, r2;
  };
  const Case cases[] = {
      {4000, 3000, 17, 36}, {700, 500, 3, 6}, {8000, 6000, 24, 38}, {1920, 1080, 8, 17}};
  for (const Case& c : cases) {
    const FreqSepRadii r = freq_sep_radii(c.w, c.h, 6.0f);
    EXPECT_EQ(r.first, c.r1) << c.w;
    EXPECT_EQ(r.second, c.r2) << c.w;
  }
}

TEST(FreqSep, IdentityCases) {
  const ImageRgba8 skin = noisy_skin_image(40, 30);
  FreqSeparationSettings s;
  s.enabled = true;
  s.low_smooth = 0.5f;
  s.texture_detail = -0.5f;
  s.pore_preserve = 0.0f;  // never activates by itself
  EXPECT_EQ(apply_freq_sep_skin(skin, s).value(), skin);

  s.low_smooth = 80.0f;
  s.skin_only = true;
  const ImageRgba8 grey = flat_image(30, 20, 128, 128, 128, 9);
  EXPECT_EQ(apply_freq_sep_skin(grey, s).value(), grey);
  s.skin_only = false;
  const ImageRgba8 flat = flat_image(30, 20, 200, 150, 120);
  EXPECT_EQ(apply_freq_sep_skin(flat, s).value(), flat);
  // One pixel high: every box radius is 0 and the bytes come back unchanged.
  s.pore_preserve = 100.0f;
  const ImageRgba8 line = noisy_skin_image(50, 1);
  EXPECT_EQ(apply_freq_sep_skin(line, s).value(), line);
  const ImageRgba8 empty;
  EXPECT_EQ(apply_freq_sep_skin(empty, s).value(), empty);
}

TEST(FreqSep, SmoothsTextureKeepsAlphaAndIgnoresThreadCount) {
  const ImageRgba8 skin = noisy_skin_image(80, 60);
  FreqSeparationSettings s;
  s.enabled = true;
  s.low_smooth = 60.0f;
  s.pore_preserve = 40.0f;
  s.skin_only = true;
  const ImageRgba8 out = apply_freq_sep_skin(skin, s).value();
  EXPECT_FALSE(alpha_differs(out, skin));
  // Texture cut to 40 %: the spread of the red channel shrinks.
  auto spread = [](const ImageRgba8& img) {
    double sum = 0, sq = 0;
    const std::size_t n = img.data().size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = img.data()[i * 4];
      sum += v;
      sq += v * v;
    }
    return sq / n - (sum / n) * (sum / n);
  };
  EXPECT_LT(spread(out), 0.6 * spread(skin));
  support::set_parallel_enabled(false);
  const ImageRgba8 serial = apply_freq_sep_skin(skin, s).value();
  support::set_parallel_enabled(true);
  EXPECT_EQ(out, serial);
}

}  // namespace
}  // namespace zavren::skin_freq_sep
