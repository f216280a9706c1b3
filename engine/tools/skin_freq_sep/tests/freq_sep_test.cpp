/*
 * Checks the box filter, the guided filter and the whole frequency separation against slow
 * whole-plane versions, small hand-worked values, and their own results with threads off or
 * another vector path forced. plain_box is the base of plain_guided, and plain_freq_sep uses both,
 * so a change to the border rule in plain_box moves every expected value built on it. Comparisons
 * with the plain versions allow a small tolerance, while those between thread settings and vector
 * paths ask for equality. The thread switch and the forced vector path are state outside the
 * tests, so a test that changes them has to leave them fit for the next.
 */
#include "zavren/skin_freq_sep/freq_sep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "zavren/skin_lab_newborn/skin_likelihood.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::skin_freq_sep {
namespace {

using contracts::FreqSeparationSettings;
using contracts::ImageRgba8;
using namespace tool_common::testing;

// The filters into a new plane of the same size.
Plane box_of(const Plane& p, std::uint32_t w, std::uint32_t h, int r) {
  Plane out(p.size());
  box_filter(contracts::plane_view(std::span<const float>(p), w, h),
             contracts::plane_view(std::span<float>(out), w, h), r);
  return out;
}
Plane guided_of(const Plane& p, std::uint32_t w, std::uint32_t h, int r, float eps) {
  Plane out(p.size());
  guided_filter(contracts::plane_view(std::span<const float>(p), w, h),
                contracts::plane_view(std::span<float>(out), w, h), r, eps);
  return out;
}

// The filters written out plainly over whole planes: the horizontal pass a float running sum with
// repeated edge pixels, the vertical pass the plain sum of the rows inside the image.
Plane plain_box(const Plane& p, std::uint32_t w, std::uint32_t h, int r) {
  // The radius is cut to the shorter side less one: a 3 × 2 plane with r = 5 uses 1. The signed
  // 64-bit type lets an empty side give -1 instead of wrapping round, and the plane is then
  // returned as it is.
  const std::int64_t e = std::min<std::int64_t>({r, std::int64_t{w} - 1, std::int64_t{h} - 1});
  if (e <= 0) return p;
  const std::int64_t wm = std::int64_t{w} - 1;
  Plane tmp(p.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    const float* s = p.data() + std::size_t{y} * w;
    // The first window is centred on x = 0, so its e places left of the row repeat s[0]. For the
    // row 3, 6, 9 with e = 1 the sum starts at 3 + 3 + 6 = 12 and gives 4; adding 9 and taking 3
    // away gives 18 and then 6.
    float sum = static_cast<float>(e) * s[0];
    for (std::int64_t x = 0; x <= e; ++x) sum += s[std::min(x, wm)];
    for (std::int64_t x = 0; x < std::int64_t{w}; ++x) {
      // The mean is written before the sum moves on, since the sum at this point belongs to x and
      // after the next two lines to x + 1.
      tmp[std::size_t{y} * w + x] = sum / static_cast<float>(2 * e + 1);
      sum += s[std::min(x + e + 1, wm)];
      sum -= s[std::max<std::int64_t>(x - e, 0)];
    }
  }
  Plane out(p.size());
  for (std::int64_t y = 0; y < std::int64_t{h}; ++y) {
    // Rows outside the image are left out and the divisor shrinks with them: with h = 10, e = 3
    // and y = 1 the window is rows 0 to 4 and the sum is divided by 5. Dividing by 2 * e + 1 would
    // darken the top and bottom edges.
    const std::int64_t y0 = std::max<std::int64_t>(y - e, 0);
    const std::int64_t y1 = std::min<std::int64_t>(y + e, std::int64_t{h} - 1);
    for (std::uint32_t x = 0; x < w; ++x) {
      double sum = 0.0;
      for (std::int64_t k = y0; k <= y1; ++k) sum += tmp[k * w + x];
      out[y * w + x] = static_cast<float>(sum / static_cast<double>(y1 - y0 + 1));
    }
  }
  return out;
}

// The plane is its own guide. Where the local variance is far below eps, a is near 0 and the
// output is close to the local mean; far above eps, a is near 1 and the pixel is kept. A variance
// equal to eps gives a = 0.5.
Plane plain_guided(const Plane& p, std::uint32_t w, std::uint32_t h, int r, float eps) {
  Plane sq(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) sq[i] = p[i] * p[i];
  const Plane mean = plain_box(p, w, h, r);
  const Plane mean_sq = plain_box(sq, w, h, r);
  Plane a(p.size()), b(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    // Rounding can leave the mean of the squares slightly below the square of the mean; the lower
    // limit of 0 keeps a from going negative.
    const float var = std::max(mean_sq[i] - mean[i] * mean[i], 0.0f);
    a[i] = var / (var + eps);
    b[i] = mean[i] - a[i] * mean[i];
  }
  const Plane ma = plain_box(a, w, h, r);
  const Plane mb = plain_box(b, w, h, r);
  Plane out(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) out[i] = std::clamp(ma[i] * p[i] + mb[i], 0.0f, 1.0f);
  return out;
}

// Works out the expected bytes in one pass over whole planes. It reads neither `enabled` nor
// `skin_only`, and uses the sliders without clamping them, so it stands for enabled settings with
// values in range. The output starts as a copy of the input, which is how alpha and the pixels
// skipped below keep their bytes.
ImageRgba8 plain_freq_sep(const ImageRgba8& img, const FreqSeparationSettings& s) {
  const std::uint32_t w = img.width(), h = img.height();
  const std::size_t n = std::size_t{w} * h;
  Plane ch[3], mask(n);
  for (Plane& p : ch) p.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) ch[k][i] = img.data()[i * 4 + k] / 255.0f;
    mask[i] = skin_lab_newborn::chroma_skin_likelihood(ch[0][i], ch[1][i], ch[2][i]);
  }
  mask = plain_box(mask, w, h, 3);
  const FreqSepRadii radii = freq_sep_radii(w, h, s.radius);
  const float ls = s.low_smooth / 100.0f;
  // The gain left on the texture where the mask is 1: pore_preserve 60 and texture_detail 30 give
  // 0.6 * (1 + 0.27) = 0.762.
  const float k_full = (s.pore_preserve / 100.0f) * (1.0f + 0.9f * s.texture_detail / 100.0f);
  std::vector<std::uint8_t> out = img.data();
  Plane b1[3], b2[3];
  for (int k = 0; k < 3; ++k) {
    b1[k] = plain_guided(ch[k], w, h, radii.first, 0.008f);
    // The second level filters the first level's result, not the channel, so b2 - b1 holds just
    // what the wider filter removes on top.
    b2[k] = plain_guided(b1[k], w, h, radii.second, 0.022f);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const float m = mask[i];
    if (m < 0.0001f) continue;
    for (int k = 0; k < 3; ++k) {
      // The mask scales both parts: with ls 0.7 and m 1, levels of 0.5 and 0.6 give a low part of
      // 0.57. As m nears 0, low nears b1 and the texture gain nears 1, so v returns to the
      // channel's own value.
      const float low = b1[k][i] + (b2[k][i] - b1[k][i]) * ls * m;
      const float v = low + (ch[k][i] - b1[k][i]) * (1.0f + (k_full - 1.0f) * m);
      out[i * 4 + k] = static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    }
  }
  return ImageRgba8::from_raw(w, h, std::move(out)).value();
}

TEST(BoxFilter, BorderRulesOnASmallRow) {
  // 3 × 1: the vertical radius is 0, so the effective radius is 0 and the plane is copied.
  EXPECT_EQ(box_of({1, 2, 3}, 3, 1, 2), (Plane{1, 2, 3}));
  // 3 × 2 with radius 1: horizontal edge repetition, vertical shrinking window.
  const Plane p = {0, 3, 6, 3, 6, 9};
  const Plane out = box_of(p, 3, 2, 1);
  // Row 0 horizontal: (0+0+3)/3=1, (0+3+6)/3=3, (3+6+6)/3=5; row 1: 4, 6, 8. Vertical mean of
  // both rows (window shrinks to the two rows that exist).
  const Plane expected = {2.5f, 4.5f, 6.5f, 2.5f, 4.5f, 6.5f};
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

TEST(GuidedFilter, MatchesThePlainFiltersAcrossTileBorders) {
  // Large enough to be cut into several bands and column blocks; radii reaching over them.
  const std::uint32_t w = 1700, h = 230;
  // Stripes 40 columns wide alternate between 0 and 120, plus noise of 0 to 127 from the top 7
  // bits of a wrapping 32-bit generator. The highest value is 247 / 255, so the plane stays within
  // 0..1, and the fixed start value makes each run the same.
  Plane p(std::size_t{w} * h);
  std::uint32_t state = 11;
  for (std::size_t i = 0; i < p.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    p[i] = static_cast<float>((i % w) / 40 % 2 * 120 + (state >> 25)) / 255.0f;
  }
  for (int r : {1, 9, 38}) {
    const Plane box = box_of(p, w, h, r);
    const Plane want_box = plain_box(p, w, h, r);
    const Plane g = guided_of(p, w, h, r, 0.008f);
    const Plane want_g = plain_guided(p, w, h, r, 0.008f);
    for (std::size_t i = 0; i < p.size(); ++i) {
      // The guided filter gets ten times the tolerance because dividing by var + eps, with eps as
      // small as 0.008, enlarges small differences in the means.
      ASSERT_NEAR(box[i], want_box[i], 2e-6f) << "r " << r << " @" << i;
      ASSERT_NEAR(g[i], want_g[i], 2e-5f) << "r " << r << " @" << i;
    }
  }
}

TEST(FreqSep, MatchesThePlainStepsWithinOneLevel) {
  const ImageRgba8 img = noisy_skin_image(1700, 230, 3);
  FreqSeparationSettings s;
  s.enabled = true;
  s.low_smooth = 70.0f;
  s.texture_detail = 30.0f;
  s.radius = 12.0f;
  const ImageRgba8 out = apply_freq_sep_skin(img, s).value();
  const ImageRgba8 want = plain_freq_sep(img, s);
  // Rules out a pass in which both results are merely the untouched input.
  EXPECT_GT(changed_pixels(out, img), 0u);
  for (std::size_t i = 0; i < out.data().size(); ++i) {
    ASSERT_NEAR(out.data()[i], want.data()[i], 1) << i;
  }
}

TEST(GuidedFilter, FlatPlaneKeepsItsValue) {
  const Plane flat(20 * 10, 0.4f);
  // With no variance a is about 0 and b about the mean, so the output is the mean itself.
  for (float v : guided_of(flat, 20, 10, 4, 0.008f)) EXPECT_NEAR(v, 0.4f, 1e-6f);
}

TEST(FreqSep, RadiiScaleWithTheLongerSide) {
  struct Case {
    std::uint32_t w, h;
    int r1, r2;
  };
  // From 700 to 4000 pixels the first radius grows in step with the side, from 3 to 17. Doubling
  // 4000 to 8000 takes it only to 24 and the second from 36 to 38, so the table also covers sizes
  // where that growth has slowed.
  const Case cases[] = {
      {4000, 3000, 17, 36}, {700, 500, 3, 6}, {8000, 6000, 24, 38}, {1920, 1080, 8, 17}};
  for (const Case& c : cases) {
    const FreqSepRadii r = freq_sep_radii(c.w, c.h, 6.0f);
    EXPECT_EQ(r.first, c.r1) << c.w;
    EXPECT_EQ(r.second, c.r2) << c.w;
  }
}

// Each case changes a few fields of the same settings object, so later cases inherit what earlier
// ones set; the order of the blocks matters.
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
  // Equal channels put Cr at 0.5, below the window that opens at 0.505, so the skin weight is 0
  // and the mask removes the whole effect.
  const ImageRgba8 grey = flat_image(30, 20, 128, 128, 128, 9);
  EXPECT_EQ(apply_freq_sep_skin(grey, s).value(), grey);
  s.skin_only = false;
  // Without the skin mask the effect does reach these pixels, but both filter levels equal the
  // flat colour, so there is no difference to blend and no texture to scale.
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
    // The variance: the mean of the squares less the square of the mean.
    return sq / n - (sum / n) * (sum / n);
  };
  // A texture gain of 0.4 cuts its variance to 0.16 where the mask is full, so 0.6 is a loose
  // bound that leaves room for partly masked pixels.
  EXPECT_LT(spread(out), 0.6 * spread(skin));
  support::set_parallel_enabled(false);
  const ImageRgba8 serial = apply_freq_sep_skin(skin, s).value();
  support::set_parallel_enabled(true);
  EXPECT_EQ(out, serial);
}

// The vector forms of the filters' and the recombination's row loops do the plain operations in
// the plain order, so every path gives the plain values and bytes: widths that end inside the
// vectors of doubles and of floats, tiles of several bands and blocks, one row and one column,
// and a 3000 x 2000 photo, with and without the second level and the skin mask.
TEST(FreqSep, EveryVectorPathGivesThePlainBytes) {
  using tool_common::VectorPath;
  FreqSeparationSettings s;
  s.enabled = true;
  s.low_smooth = 70.0f;
  s.texture_detail = 30.0f;
  s.pore_preserve = 60.0f;
  s.radius = 9.0f;
  FreqSeparationSettings texture_only = s;
  // With no low smoothing the second level has no weight in the result, which leaves the texture
  // gain alone to be compared.
  texture_only.low_smooth = 0.0f;
  FreqSeparationSettings skin_only = s;
  skin_only.skin_only = true;
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {1, 1},   {3, 5},    {7, 9},      {9, 17},   {15, 8},   {17, 33},
      {33, 16}, {203, 37}, {1700, 230}, {3000, 1}, {1, 3000}, {3000, 2000}};
  for (const auto& [w, h] : sizes) {
    const ImageRgba8 img = noisy_skin_image(w, h, w + h);
    for (const FreqSeparationSettings* c : {&s, &texture_only, &skin_only}) {
      const std::string why = tool_common::vector_forms_within_tolerance(
          [&] { return apply_freq_sep_skin(img, *c).value(); });
      EXPECT_EQ(why, "") << w << "x" << h;
      tool_common::VectorPathGuard paths(VectorPath::Plain);
      const ImageRgba8 plain = apply_freq_sep_skin(img, *c).value();
      for (const VectorPath path : {VectorPath::Avx2, VectorPath::Avx512}) {
        // Relies on the paths being declared in rising order. A path above what the processor
        // offers is skipped, since its instructions could not run there.
        if (path > tool_common::processor_vector_path()) continue;
        paths.force(path);
        EXPECT_EQ(apply_freq_sep_skin(img, *c).value(), plain)
            << w << "x" << h << " " << tool_common::vector_path_name(path);
      }
    }
  }
  // The filters alone, on a plane that is not made of bytes.
  const std::uint32_t w = 301, h = 157;
  Plane p(std::size_t{w} * h);
  // Sines run from -1 to 1, so the filters also meet negative values and fractions that no byte /
  // 255 gives.
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::sin(static_cast<float>(i) * 0.37f);
  tool_common::VectorPathGuard paths(VectorPath::Plain);
  const Plane box = box_of(p, w, h, 7);
  const Plane guided = guided_of(p, w, h, 11, 0.01f);
  for (const VectorPath path : {VectorPath::Avx2, VectorPath::Avx512}) {
    if (path > tool_common::processor_vector_path()) continue;
    paths.force(path);
    EXPECT_EQ(box_of(p, w, h, 7), box) << tool_common::vector_path_name(path);
    EXPECT_EQ(guided_of(p, w, h, 11, 0.01f), guided) << tool_common::vector_path_name(path);
  }
}

}  // namespace
}  // namespace zavren::skin_freq_sep
