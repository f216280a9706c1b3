#include "zavren/denoise_expand/denoise_expand.hpp"

#include <gtest/gtest.h>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::denoise_expand {
namespace {

using contracts::DenoiseSettings;
using contracts::EdgeExpandSettings;
using contracts::ImageRgba8;
using namespace tool_common::testing;

TEST(Denoise, NothingToDoAndFlatImagesGiveCopies) {
  const ImageRgba8 img = noisy_skin_image(30, 20);
  DenoiseSettings s;
  s.enabled = true;
  s.detail_preserve = 100.0f;  // never starts the stage by itself
  s.luminance = 0.5f;
  s.chroma = 0.5f;
  s.high_pass_sharpen = 0.5f;
  EXPECT_EQ(denoise_luma_chroma(img, s).value(), img);
  s = DenoiseSettings{false, 80.0f, 80.0f, 65.0f, 80.0f};
  EXPECT_EQ(denoise_luma_chroma(img, s).value(), img);
  s.enabled = true;
  const ImageRgba8 flat = flat_image(17, 9, 90, 140, 200, 12);
  EXPECT_EQ(denoise_luma_chroma(flat, s).value(), flat);
  EXPECT_EQ(denoise_luma_chroma(ImageRgba8{}, s).value(), ImageRgba8{});
}

TEST(Denoise, ReducesNoiseKeepsAlphaAndIgnoresThreadCount) {
  const ImageRgba8 img = noisy_skin_image(64, 48);
  const DenoiseSettings s{true, 80.0f, 70.0f, 40.0f, 0.0f};
  const ImageRgba8 out = denoise_luma_chroma(img, s).value();
  EXPECT_FALSE(alpha_differs(out, img));
  auto roughness = [](const ImageRgba8& im) {
    long sum = 0;
    for (std::size_t i = 4; i < im.data().size(); i += 4) {
      sum += std::abs(int(im.data()[i + 1]) - int(im.data()[i - 3]));
    }
    return sum;
  };
  EXPECT_LT(roughness(out), roughness(img) / 2);
  support::set_parallel_enabled(false);
  EXPECT_EQ(denoise_luma_chroma(img, s).value(), out);
  support::set_parallel_enabled(true);

  // The sharpen alone changes the image; each chroma window size runs.
  const ImageRgba8 sharp = denoise_luma_chroma(img, {true, 0.0f, 0.0f, 65.0f, 60.0f}).value();
  EXPECT_GT(changed_pixels(sharp, img), 0u);
  EXPECT_NE(denoise_luma_chroma(img, {true, 0.0f, 55.0f, 65.0f, 0.0f}).value(),
            denoise_luma_chroma(img, {true, 0.0f, 56.0f, 65.0f, 0.0f}).value());
}

TEST(EdgeExpand, MarginsAndThreshold) {
  const ImageRgba8 img = noisy_skin_image(100, 50);
  EdgeExpandSettings s;
  s.enabled = true;
  s.top_pct = 0.2f;
  EXPECT_EQ(expand_edges(img, s).value(), img);
  EXPECT_EQ(expand_canvas_preview(img, s).value(), img);
  s.top_pct = 0.3f;  // passes the threshold, adds no whole row on a 50-pixel side
  s.left_pct = 10.0f;
  s.right_pct = 35.0f;
  const ImageRgba8 out = expand_edges(img, s).value();
  EXPECT_EQ(out.width(), 100u + 10 + 35);
  EXPECT_EQ(out.height(), 50u);
  s.enabled = false;
  EXPECT_EQ(expand_edges(img, s).value(), img);
}

TEST(EdgeExpand, DevelopFormContinuesThePicture) {
  const ImageRgba8 img = noisy_skin_image(40, 30);
  EdgeExpandSettings s{true, 20.0f, 20.0f, 25.0f, 25.0f, 100.0f};
  const ImageRgba8 out = expand_edges(img, s).value();
  const ExpandMargins m = expand_margins(s.clamped(), 40, 30);
  ASSERT_EQ(out.width(), 40 + m.left + m.right);
  // The input sits at (left, top) unchanged, alpha included.
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const auto* a = img.data().data() + (y * 40 + x) * 4;
      const auto* b = out.data().data() + ((y + m.top) * out.width() + x + m.left) * 4;
      ASSERT_TRUE(std::equal(a, a + 4, b));
    }
  }
  // New pixels are opaque and close to the picture's colours; the result repeats exactly.
  const auto* corner = out.data().data();
  EXPECT_EQ(corner[3], 255);
  EXPECT_NEAR(corner[0], 200, 30);
  EXPECT_EQ(expand_edges(img, s).value(), out);
  support::set_parallel_enabled(false);
  EXPECT_EQ(expand_edges(img, s).value(), out);
  support::set_parallel_enabled(true);

  // A flat one-pixel-wide input continues flat (only the faint noise, within ±1.8 levels).
  const ImageRgba8 line = flat_image(1, 5, 100, 100, 100);
  const ImageRgba8 wide = expand_edges(line, s).value();
  for (std::size_t i = 0; i < wide.data().size(); i += 4) EXPECT_NEAR(wide.data()[i], 100, 2);
}

TEST(EdgeExpand, PreviewFormPaintsFlatNearBlack) {
  const ImageRgba8 img = flat_image(10, 10, 200, 100, 50, 128);
  EdgeExpandSettings s{true, 10.0f, 0.0f, 0.0f, 20.0f, 50.0f};
  const ImageRgba8 out = expand_canvas_preview(img, s).value();
  ASSERT_EQ(out.width(), 12u);
  ASSERT_EQ(out.height(), 11u);
  const auto* top = out.data().data();
  EXPECT_EQ(top[0], 10);
  EXPECT_EQ(top[3], 255);
  const auto* inside = out.data().data() + (1 * 12 + 0) * 4;
  EXPECT_EQ(inside[0], 200);
  EXPECT_EQ(inside[3], 128);
  const auto* right = out.data().data() + (1 * 12 + 11) * 4;
  EXPECT_EQ(right[0], 10);
  // An empty input grows into the flat fill in both forms.
  const ImageRgba8 none = expand_edges(ImageRgba8{}, s).value();
  EXPECT_EQ(none.width(), 0u);
}

}  // namespace
}  // namespace zavren::denoise_expand
