#include "zavren/filters_fx/effect_math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>
#include <vector>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::filters_fx {
namespace {

using contracts::ImageRgba8;
using contracts::ImageRgbF32;

ImageRgba8 rgba(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

ImageRgbF32 rgb_f32(std::uint32_t w, std::uint32_t h) {
  std::vector<float> px(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>((i * 37) % 101) / 100.0f;
  return std::move(ImageRgbF32::from_raw(w, h, std::move(px)).value());
}

TEST(EffectMath, UnitHashGivesTheFixedNumbersOfItsSeedAndIndex) {
  // Worked values of the hash, computed apart with wrapping 32-bit arithmetic.
  struct Case {
    std::uint32_t seed, index;
    float expected;
  };
  const Case cases[] = {
      {0, 0, 0.0f},
      {1, 0, 0.9864732027053833f},
      {0, 1, 0.9879091382026672f},
      {42, 7, 0.6239883303642273f},
      {401, 3, 0.5448646545410156f},
      {0xFFFFFFFFu, 12345, 0.34983280301094055f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unit_hash(c.seed, c.index), c.expected) << c.seed << " " << c.index;
  // Every value lies in [0, 1].
  for (std::uint32_t i = 0; i < 20000; ++i) {
    const float v = unit_hash(i * 2654435761u, i);
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
}

TEST(EffectMath, ValueNoiseMatchesItsLatticeAndWorkedValues) {
  // One octave at a lattice point is that corner's hash.
  EXPECT_EQ(value_noise_fbm(3.0f, 5.0f, 7, 1), 0.8050354719161987f);
  EXPECT_EQ(value_noise_fbm(2.25f, 1.5f, 9, 3), 0.4408310353755951f);
  EXPECT_EQ(value_noise_fbm(-3.7f, 10.2f, 123, 1), 0.7043599486351013f);
  // Out-of-range positions neither crash nor leave [0, 1].
  const float inf = std::numeric_limits<float>::infinity();
  for (float v : {value_noise_fbm(std::nanf(""), 1.0f, 3, 4), value_noise_fbm(inf, -inf, 3, 4),
                  value_noise_fbm(1e30f, -1e30f, 3, 4)}) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST(EffectMath, BilinearSamplerClampsToTheImageAndInterpolates) {
  // 2 × 2: black, white / red, blue.
  const ImageRgba8 img =
      rgba(2, 2, {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255});
  EXPECT_EQ(sample_bilinear_rgb(img, -5.0f, 0.0f), (Rgb{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(sample_bilinear_rgb(img, 7.0f, 0.0f), (Rgb{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(sample_bilinear_rgb(img, 0.5f, 0.0f), (Rgb{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(sample_bilinear_rgb(img, 0.0f, 0.5f), (Rgb{0.5f, 0.0f, 0.0f}));
  EXPECT_EQ(sample_bilinear_rgb(img, 0.5f, 0.5f), (Rgb{0.5f, 0.25f, 0.5f}));
  EXPECT_EQ(sample_bilinear_rgb(img, std::nanf(""), 1e30f), (Rgb{1.0f, 0.0f, 0.0f}));
  // On a 1 × 1 image every position gives that pixel.
  const ImageRgba8 one = rgba(1, 1, {51, 102, 255, 7});
  for (float p : {-3.0f, 0.0f, 0.4f, 9.0f})
    EXPECT_EQ(sample_bilinear_rgb(one, p, -p), (Rgb{0.2f, 0.4f, 1.0f})) << p;
}

TEST(EffectMath, BoxBlurEdgeCases) {
  // 1 × N and N × 1 come back as exact copies.
  for (auto [w, h] : {std::pair{1u, 9u}, std::pair{9u, 1u}}) {
    const ImageRgbF32 src = rgb_f32(w, h);
    EXPECT_EQ(box_blur_rgb(src, 3), src) << w << "x" << h;
  }
  // Radius 0 divides by 1: the input unchanged apart from the rounding of the running sum.
  const ImageRgbF32 src = rgb_f32(5, 4);
  const ImageRgbF32 same = box_blur_rgb(src, 0);
  for (std::size_t i = 0; i < src.data().size(); ++i)
    EXPECT_NEAR(same.data()[i], src.data()[i], 1e-6f) << i;
  // On 4 × 4 a radius of 10 is reduced to 2.
  const ImageRgbF32 small = rgb_f32(4, 4);
  EXPECT_EQ(box_blur_rgb(small, 10), box_blur_rgb(small, 2));
  EXPECT_NE(box_blur_rgb(small, 10), box_blur_rgb(small, 1));
}

TEST(EffectMath, BoxBlurOfAConstantStaysAndOfASpikeSumsToIt) {
  std::vector<float> flat(7 * 6 * 3, 0.25f);
  const ImageRgbF32 c = std::move(ImageRgbF32::from_raw(7, 6, std::move(flat)).value());
  const ImageRgbF32 blurred = box_blur_rgb(c, 2);
  for (float v : blurred.data()) EXPECT_FLOAT_EQ(v, 0.25f);
  // A spike in the middle of a large enough buffer keeps its total (no edge reached).
  std::vector<float> px(21 * 21 * 3, 0.0f);
  px[(10 * 21 + 10) * 3 + 1] = 1.0f;
  const ImageRgbF32 spike = std::move(ImageRgbF32::from_raw(21, 21, std::move(px)).value());
  const ImageRgbF32 out = box_blur_rgb(spike, 2);
  double green = 0.0, red = 0.0;
  for (std::size_t i = 0; i < out.data().size(); i += 3)
    red += out.data()[i], green += out.data()[i + 1];
  EXPECT_NEAR(green, 1.0, 1e-5);
  EXPECT_EQ(red, 0.0);
}

// The column pass is each output value's source rows added top to bottom and divided once: the
// same floats bit for bit, whatever way the pass walks the picture (wide enough for several
// strips of columns, a last strip that is not full, rows clamped at both edges).
TEST(EffectMath, BoxBlurColumnsAddEachColumnTopToBottom) {
  // The plain form adds exactly so; the vector forms keep running sums, within the tolerance.
  tool_common::VectorPathGuard paths(tool_common::VectorPath::Plain);
  for (auto [w, h, r] :
       {std::tuple{401u, 37u, 5u}, std::tuple{171u, 9u, 4u}, std::tuple{3u, 5u, 2u}}) {
    const ImageRgbF32 src = rgb_f32(w, h);
    ImageRgbF32 got = rgb_f32(w, h);
    box_blur_columns(src, got, r);
    const std::size_t n = std::size_t{w} * 3;
    const float d = static_cast<float>(2 * r + 1);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (std::int64_t k = -std::int64_t{r}; k <= std::int64_t{r}; ++k) {
          const std::int64_t row = std::clamp<std::int64_t>(y + k, 0, std::int64_t{h} - 1);
          sum += src.data()[static_cast<std::size_t>(row) * n + i];
        }
        ASSERT_EQ(got.data()[y * n + i], sum / d) << w << "x" << h << " at " << y << "," << i;
      }
  }
}

TEST(EffectMath, BoxBlurGivesTheSameBytesOnOneThreadAndOnMany) {
  tool_common::VectorPathGuard paths;
  for (tool_common::VectorPath path : tool_common::kVectorPaths) {
    paths.force(path);
    for (auto [w, h] : {std::pair{97u, 61u}, std::pair{401u, 300u}}) {
      const ImageRgbF32 src = rgb_f32(w, h);
      support::set_parallel_enabled(false);
      const ImageRgbF32 one = box_blur_rgb(src, 9);
      support::set_parallel_enabled(true);
      EXPECT_EQ(box_blur_rgb(src, 9), one) << tool_common::vector_path_name(path) << " " << w;
    }
  }
}

// Every pass of the vector forms against the plain one, over sizes whose rows end inside a
// vector, rows shorter than one and radii up to the largest the kinds use.
TEST(EffectMath, BoxBlurVectorFormsStayWithinTheToleranceOfThePlainForm) {
  struct Size {
    std::uint32_t w, h, r;
  };
  const Size sizes[] = {{2, 2, 1},     {3, 5, 1},    {7, 3, 1},    {37, 5, 2},     {149, 83, 28},
                        {401, 300, 9}, {3000, 2, 1}, {2, 3000, 1}, {1000, 130, 24}};
  for (const Size& s : sizes) {
    const ImageRgbF32 src = rgb_f32(s.w, s.h);
    EXPECT_EQ(tool_common::vector_forms_within_tolerance([&] { return box_blur_rgb(src, s.r); }),
              "")
        << s.w << "x" << s.h << " radius " << s.r;
    EXPECT_EQ(tool_common::vector_forms_within_tolerance([&] {
                ImageRgbF32 out = rgb_f32(s.w, s.h);
                box_blur_rows(src, out, std::min(s.r, s.w / 2));
                return out;
              }),
              "")
        << s.w << "x" << s.h << " rows";
  }
}

TEST(EffectMath, ImageToRgbF32DropsAlpha) {
  const ImageRgbF32 f = image_to_rgb_f32(rgba(2, 1, {255, 0, 51, 9, 0, 255, 102, 0}));
  EXPECT_EQ(f.data(), (std::vector<float>{1.0f, 0.0f, 0.2f, 0.0f, 1.0f, 0.4f}));
  EXPECT_TRUE(image_to_rgb_f32(ImageRgba8{}).empty());
}

TEST(EffectMath, WarmTintHueWheelAndScreen) {
  EXPECT_EQ(warm_tint({255, 255, 255}, 0.0f), (Rgb{1.0f, 1.0f, 1.0f}));
  const Rgb warm = warm_tint({255, 255, 255}, 1.0f);
  EXPECT_FLOAT_EQ(warm.r, 1.28f);
  EXPECT_FLOAT_EQ(warm.g, 1.05f);
  EXPECT_FLOAT_EQ(warm.b, 0.7f);
  const Rgb cool = warm_tint({255, 255, 255}, -1.0f);
  EXPECT_FLOAT_EQ(cool.r, 0.72f);
  EXPECT_FLOAT_EQ(cool.b, 1.3f);

  struct Hue {
    float h;
    Rgb expected;
  };
  const Hue hues[] = {{0.0f, {1, 0, 0}},  {1.0f / 6, {1, 1, 0}}, {1.0f / 3, {0, 1, 0}},
                      {0.5f, {0, 1, 1}},  {2.0f / 3, {0, 0, 1}}, {5.0f / 6, {1, 0, 1}},
                      {-0.5f, {0, 1, 1}}, {3.25f, {0.5f, 1, 0}}, {1.0f / 12, {1, 0.5f, 0}}};
  for (const Hue& c : hues) {
    const Rgb got = hue_to_rgb(c.h);
    EXPECT_NEAR(got.r, c.expected.r, 1e-5f) << c.h;
    EXPECT_NEAR(got.g, c.expected.g, 1e-5f) << c.h;
    EXPECT_NEAR(got.b, c.expected.b, 1e-5f) << c.h;
  }

  for (int p = 0; p < 256; ++p) {
    EXPECT_EQ(screen_over(0.0f, static_cast<std::uint8_t>(p)), p);
    EXPECT_EQ(screen_over(1.0f, static_cast<std::uint8_t>(p)), 255);
    EXPECT_EQ(screen_over(-3.0f, static_cast<std::uint8_t>(p)), p);
  }
  EXPECT_EQ(screen_over(0.5f, 0), 128);  // 127.5 rounds away from zero
  EXPECT_EQ(screen_over(std::nanf(""), 10), 10);
}

TEST(EffectMath, ByteRoundingAndSizeConversionSaturate) {
  EXPECT_EQ(channel_byte(0.5f), 128);
  EXPECT_EQ(channel_byte(-1.0f), 0);
  EXPECT_EQ(channel_byte(2.0f), 255);
  EXPECT_EQ(channel_byte(std::nanf("")), 0);
  EXPECT_EQ(to_size(-4.0f), 0u);
  EXPECT_EQ(to_size(std::nanf("")), 0u);
  EXPECT_EQ(to_size(1e20f), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(to_size(7.0f), 7u);
  EXPECT_EQ(unit_coord(0, 1), 0.0f);
  EXPECT_EQ(unit_coord(1, 2), 1.0f);
  EXPECT_EQ(unit_coord(5, 11), 0.5f);
}

}  // namespace
}  // namespace zavren::filters_fx
