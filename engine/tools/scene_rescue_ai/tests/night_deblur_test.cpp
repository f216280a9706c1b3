#include "zavren/scene_rescue_ai/night_deblur.hpp"

#include <gtest/gtest.h>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::scene_rescue_ai {
namespace {

using contracts::ImageRgba8;
using namespace tool_common::testing;

TEST(NightDeblur, NothingToDoGivesACopy) {
  const ImageRgba8 img = noisy_skin_image(30, 20);
  EXPECT_EQ(rescue_night_and_deblur(img, 0.0f, 0.0f).value(), img);
  EXPECT_EQ(rescue_night_and_deblur(img, 0.5f, 0.5f).value(), img);
  EXPECT_EQ(rescue_night_and_deblur(ImageRgba8{}, 80.0f, 80.0f).value(), ImageRgba8{});
}

TEST(NightDeblur, UniformImagesStayAndResultsTurnOpaque) {
  const ImageRgba8 flat = flat_image(25, 15, 60, 90, 120, 7);
  for (auto [n, d] : {std::pair{100.0f, 0.0f}, std::pair{0.0f, 100.0f}, std::pair{70.0f, 70.0f}}) {
    const ImageRgba8 out = rescue_night_and_deblur(flat, n, d).value();
    for (std::size_t i = 0; i < out.data().size(); i += 4) {
      ASSERT_NEAR(out.data()[i], 60, 1);
      ASSERT_NEAR(out.data()[i + 1], 90, 1);
      ASSERT_NEAR(out.data()[i + 2], 120, 1);
      ASSERT_EQ(out.data()[i + 3], 255);
    }
  }
}

TEST(NightDeblur, NightRescueSmoothsAndDeblurIsGatedAndBounded) {
  const ImageRgba8 noisy = noisy_skin_image(80, 60);
  const ImageRgba8 night = rescue_night_and_deblur(noisy, 100.0f, 0.0f).value();
  auto roughness = [](const ImageRgba8& im) {
    long sum = 0;
    for (std::size_t i = 4; i < im.data().size(); i += 4) {
      sum += std::abs(int(im.data()[i]) - int(im.data()[i - 4]));
    }
    return sum;
  };
  EXPECT_LT(roughness(night), roughness(noisy));
  support::set_parallel_enabled(false);
  EXPECT_EQ(rescue_night_and_deblur(noisy, 100.0f, 60.0f).value(), [&] {
    support::set_parallel_enabled(true);
    return rescue_night_and_deblur(noisy, 100.0f, 60.0f).value();
  }());
  support::set_parallel_enabled(true);

  // A faint ramp (differences below the gate) is untouched; a hard edge moves at most 34.
  const ImageRgba8 edge = make_image(40, 10, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = x < 20 ? 10 : 250;
  });
  const ImageRgba8 sharp = rescue_night_and_deblur(edge, 0.0f, 100.0f).value();
  for (std::size_t i = 0; i < sharp.data().size(); i += 4) {
    ASSERT_LE(std::abs(int(sharp.data()[i]) - int(edge.data()[i])), 34);
  }
  EXPECT_GT(changed_pixels(sharp, edge), 0u);
  const ImageRgba8 faint = make_image(40, 10, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(100 + x / 8);
  });
  EXPECT_EQ(changed_pixels(rescue_night_and_deblur(faint, 0.0f, 100.0f).value(), faint), 0u);
}

TEST(BoxBlurRgba, RadiusZeroCopiesAndNarrowImagesKeepTheirRow) {
  const ImageRgba8 img = noisy_skin_image(1, 9);
  const std::vector<std::uint8_t> same = box_blur_rgba(img.data(), 1, 9, 0);
  EXPECT_EQ(same, img.data());
  const ImageRgba8 column = flat_image(1, 5, 10, 20, 30, 40);
  const auto blurred = box_blur_rgba(column.data(), 1, 5, 2);
  for (std::size_t i = 0; i < blurred.size(); i += 4) {
    EXPECT_EQ(blurred[i], 10);
    EXPECT_EQ(blurred[i + 3], 255);
  }
}

}  // namespace
}  // namespace zavren::scene_rescue_ai
