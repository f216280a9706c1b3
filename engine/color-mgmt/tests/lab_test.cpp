#include "zavren/color_mgmt/lab.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zavren::color_mgmt {
namespace {

using contracts::ImageRgba8;

ImageRgba8 make_image(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// w × 1 image whose pixels alternate white (even index) and black (odd index).
ImageRgba8 alternating(std::uint32_t w) {
  std::vector<std::uint8_t> px(std::size_t{w} * 4, 255);
  for (std::uint32_t i = 1; i < w; i += 2) px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = 0;
  return make_image(w, 1, std::move(px));
}

TEST(SrgbToLab, WhiteBlackAndGrey) {
  const Lab white = srgb_to_lab({1, 1, 1});
  EXPECT_NEAR(white[0], 100.0f, 1e-3f);
  EXPECT_NEAR(white[1], 0.0f, 1e-3f);
  EXPECT_NEAR(white[2], 0.0f, 1e-3f);
  const Lab black = srgb_to_lab({0, 0, 0});
  EXPECT_NEAR(black[0], 0.0f, 1e-4f);
  // Middle grey 0.5 encoded is L ≈ 53.39.
  EXPECT_NEAR(srgb_to_lab({0.5f, 0.5f, 0.5f})[0], 53.389f, 0.01f);
  // Pure sRGB red: L ≈ 53.24, a ≈ 80.09, b ≈ 67.20.
  const Lab red = srgb_to_lab({1, 0, 0});
  EXPECT_NEAR(red[0], 53.24f, 0.02f);
  EXPECT_NEAR(red[1], 80.09f, 0.05f);
  EXPECT_NEAR(red[2], 67.20f, 0.05f);
}

TEST(LabToSrgb, BlackClampsAndRoundTrip) {
  const Rgb black = lab_to_srgb({0, 0, 0});
  for (float c : black) EXPECT_NEAR(c, 0.0f, 1e-6f);
  // Far outside the gamut: every channel stays in 0..1.
  for (const Lab lab : {Lab{50, 200, -200}, Lab{120, -150, 150}, Lab{-20, 0, 0}}) {
    for (float c : lab_to_srgb(lab)) {
      EXPECT_GE(c, 0.0f);
      EXPECT_LE(c, 1.0f);
    }
  }
  for (const Rgb rgb : {Rgb{0.2f, 0.4f, 0.6f}, Rgb{0.9f, 0.1f, 0.3f}, Rgb{0.5f, 0.5f, 0.5f}}) {
    const Rgb back = lab_to_srgb(srgb_to_lab(rgb));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], rgb[c], 2e-4f);
  }
}

TEST(LabStats, EmptyAndUniformImages) {
  const LabStats defaults = compute_lab_stats(ImageRgba8{});
  EXPECT_EQ(defaults, LabStats{});
  EXPECT_EQ(defaults.mean, (Lab{50, 0, 0}));
  EXPECT_EQ(defaults.std, (Lab{20, 10, 10}));

  const LabStats uniform = compute_lab_stats(make_image(8, 8, std::vector<std::uint8_t>(256, 128)));
  EXPECT_EQ(uniform.std, (Lab{0.5f, 0.5f, 0.5f}));  // the variance floor, not 0
  EXPECT_NEAR(uniform.mean[0], srgb_to_lab({128 / 255.0f, 128 / 255.0f, 128 / 255.0f})[0], 1e-4f);
}

// The sample step follows the pixel count: the alternating pattern shows which pixels were read.
TEST(LabStats, SamplingStep) {
  struct Case {
    std::uint32_t pixels;
    bool every_pixel;
  };
  for (const Case c : {Case{65535, true}, Case{131071, true}, Case{131072, false}}) {
    SCOPED_TRACE(c.pixels);
    const LabStats stats = compute_lab_stats(alternating(c.pixels));
    if (c.every_pixel) {
      EXPECT_NEAR(stats.mean[0], 50.0f, 0.01f);
      EXPECT_NEAR(stats.std[0], 50.0f, 0.01f);
    } else {
      // Step 2 reads only the even (white) pixels.
      EXPECT_NEAR(stats.mean[0], 100.0f, 1e-3f);
      EXPECT_EQ(stats.std[0], 0.5f);
    }
  }
}

TEST(LabStats, DeviationIsCappedAt100) {
  // Saturated blue and yellow halves: b spans far more than ±100.
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 64; ++i) {
    const bool blue = i % 2 == 0;
    px.insert(px.end(),
              {static_cast<std::uint8_t>(blue ? 0 : 255), static_cast<std::uint8_t>(blue ? 0 : 255),
               static_cast<std::uint8_t>(blue ? 255 : 0), 255});
  }
  const LabStats stats = compute_lab_stats(make_image(64, 1, std::move(px)));
  EXPECT_EQ(stats.std[2], 100.0f);
}

}  // namespace
}  // namespace zavren::color_mgmt
