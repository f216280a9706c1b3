// The focus stack: its refusal, the sharpness map and temperature, the blend, and a focus series
// of a photo blurred in three bands.
#include <gtest/gtest.h>

#include <cstring>

#include "merge_test_images.hpp"
#include "zavren/photo_merge/merges.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::photo_merge {
namespace {

using testing::block_texture;
using testing::crop;
using tool_common::testing::flat_image;
using tool_common::testing::make_image;

// `src` with rows [y0, y1) out of focus: scaled down by six and back up.
ImageRgba8 blurred_band(const ImageRgba8& src, std::uint32_t y0, std::uint32_t y1) {
  const ImageRgba8 soft = raw_io::resize_lanczos3(
      raw_io::resize_lanczos3(src, src.width() / 6, src.height() / 6), src.width(), src.height());
  return make_image(src.width(), src.height(),
                    [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                      const ImageRgba8& from = (y >= y0 && y < y1) ? soft : src;
                      std::memcpy(p, testing::px(from, x, y), 4);
                    });
}

ImageRgba8 plain_average(std::span<const ImageRgba8> frames) {
  return make_image(frames[0].width(), frames[0].height(),
                    [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                      for (int c = 0; c < 3; ++c) {
                        float sum = 0;
                        for (const ImageRgba8& f : frames) sum += testing::px(f, x, y)[c];
                        p[c] = static_cast<std::uint8_t>(std::lround(sum / frames.size()));
                      }
                    });
}

TEST(FocusStack, FewerThanTwoFramesAreRefused) {
  const ImageRgba8 one = flat_image(8, 8, 1, 2, 3);
  for (std::size_t n : {0u, 1u}) {
    const std::vector<ImageRgba8> frames(n, one);
    auto stacked = stack_focus(frames, FocusStackOptions{});
    ASSERT_FALSE(stacked.has_value());
    EXPECT_EQ(stacked.error().to_string(),
              "Invalid parameter: Focus Stacking requires at least 2 focus-bracketed images");
  }
}

TEST(FocusStack, TemperatureFollowsTheSmoothness) {
  EXPECT_FLOAT_EQ(focus_temperature(0), 0.04f);
  EXPECT_FLOAT_EQ(focus_temperature(45), 0.1525f);
  EXPECT_FLOAT_EQ(focus_temperature(100), 0.29f);
  EXPECT_FLOAT_EQ(focus_temperature(-500), 0.02f);
}

TEST(FocusStack, SharpnessRadiusIsUsedWithinOneToFive) {
  const ImageRgba8 frame = block_texture(40, 30, 3);
  EXPECT_EQ(focus_sharpness_map(frame, 40, 30, 0), focus_sharpness_map(frame, 40, 30, 1));
  EXPECT_EQ(focus_sharpness_map(frame, 40, 30, 9), focus_sharpness_map(frame, 40, 30, 5));
  EXPECT_NE(focus_sharpness_map(frame, 40, 30, 1), focus_sharpness_map(frame, 40, 30, 5));
  // A single bright pixel: λ = 4 there, 1 at its four neighbours; at radius 1 the window mean at
  // the pixel holds 4 + 4 · 1 over 9 samples.
  const ImageRgba8 dot = make_image(9, 9, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    p[0] = p[1] = p[2] = (x == 4 && y == 4) ? 255 : 0;
  });
  const std::vector<float> map = focus_sharpness_map(dot, 9, 9, 1);
  EXPECT_FLOAT_EQ(map[4 * 9 + 4], 8.0f / 9.0f);
  EXPECT_FLOAT_EQ(map[0], 0.0f);
}

// Where every frame is equally sharp (flat areas, frames without an interior) the output is the
// plain average.
TEST(FocusStack, EquallySharpFramesAverage) {
  for (std::uint32_t size : {1u, 2u, 24u}) {
    const ImageRgba8 frames[] = {flat_image(size, size, 10, 20, 30),
                                 flat_image(size, size, 30, 60, 91)};
    const ImageRgba8 stacked = stack_focus(frames, FocusStackOptions{}).value();
    EXPECT_EQ(testing::px(stacked, 0, 0)[0], 20) << size;
    EXPECT_EQ(testing::px(stacked, 0, 0)[1], 40) << size;
    EXPECT_EQ(testing::px(stacked, 0, 0)[2], 61) << size;  // 60.5 rounds away from zero
    EXPECT_EQ(testing::px(stacked, 0, 0)[3], 255) << size;
  }
}

// Two frames, each sharp in one half: each half follows its sharp frame, and a lower smoothness
// gives the other frame a smaller share.
TEST(FocusStack, EachHalfFollowsItsSharpFrame) {
  const ImageRgba8 scene = block_texture(240, 160, 2);
  const ImageRgba8 frames[] = {blurred_band(scene, 80, 160), blurred_band(scene, 0, 80)};
  auto error_against_scene = [&](const ImageRgba8& img, std::uint32_t y0, std::uint32_t y1) {
    double sum = 0;
    for (std::uint32_t y = y0 + 8; y < y1 - 8; ++y) {
      for (std::uint32_t x = 8; x < 232; ++x) {
        sum += std::abs(testing::px(img, x, y)[1] - testing::px(scene, x, y)[1]);
      }
    }
    return sum;
  };
  FocusStackOptions soft;
  soft.blend_smoothness = 100;
  FocusStackOptions hard;
  hard.blend_smoothness = 0;
  const ImageRgba8 a = stack_focus(frames, soft).value();
  const ImageRgba8 b = stack_focus(frames, hard).value();
  const ImageRgba8 avg = plain_average(frames);
  for (auto [y0, y1] : {std::pair{0u, 80u}, std::pair{80u, 160u}}) {
    EXPECT_LT(error_against_scene(a, y0, y1), error_against_scene(avg, y0, y1));
    EXPECT_LT(error_against_scene(b, y0, y1), error_against_scene(a, y0, y1));
  }
}

// The forest photo focused three ways, each frame blurred in another third (and the second one
// nudged by a grid step, as a hand-held series is): every third of the stack is sharper than the
// plain average of the frames, and close to the photo itself.
TEST(FocusStack, AFocusSeriesOfThreeBandsIsSharpThroughout) {
  const ImageRgba8 photo = testing::fixture_photo("forest_path_2560x1600.jpg", 960);
  ASSERT_FALSE(photo.empty());
  const std::uint32_t h = photo.height();
  const std::uint32_t bands[4] = {0, h / 3, 2 * h / 3, h};
  const ImageRgba8 frames[] = {blurred_band(photo, bands[0], bands[1]),
                               testing::moved(blurred_band(photo, bands[1], bands[2]), 10, 0),
                               blurred_band(photo, bands[2], bands[3])};
  const ImageRgba8 stacked = stack_focus(frames, FocusStackOptions{}).value();
  const ImageRgba8 average = plain_average(frames);
  for (int b = 0; b < 3; ++b) {
    const std::uint32_t y0 = bands[b] + 12, y1 = bands[b + 1] - 12;
    const double sharp = testing::band_sharpness(stacked, y0, y1);
    EXPECT_GT(sharp, 1.15 * testing::band_sharpness(average, y0, y1)) << "band " << b;
    EXPECT_GT(sharp, 0.8 * testing::band_sharpness(photo, y0, y1)) << "band " << b;
  }
}

TEST(FocusStack, SameBytesOnAnyNumberOfThreads) {
  const ImageRgba8 frames[] = {block_texture(200, 150, 3, 1), block_texture(200, 150, 5, 2),
                               block_texture(200, 150, 2, 3), block_texture(180, 150, 4, 4)};
  const ImageRgba8 parallel = stack_focus(frames, FocusStackOptions{}).value();
  support::set_parallel_enabled(false);
  const ImageRgba8 serial = stack_focus(frames, FocusStackOptions{}).value();
  support::set_parallel_enabled(true);
  EXPECT_EQ(parallel, serial);
}

}  // namespace
}  // namespace zavren::photo_merge
