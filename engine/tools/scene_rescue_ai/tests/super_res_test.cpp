#include "zavren/scene_rescue_ai/super_res.hpp"

#include <gtest/gtest.h>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/scene_rescue_ai/night_deblur.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::scene_rescue_ai {
namespace {

using contracts::ImageRgba8;
using namespace tool_common::testing;

TEST(SuperRes, TargetSizes) {
  struct Case {
    std::uint32_t w, h;
    std::uint8_t factor;
    UpscaleSize expected;
  };
  const Case cases[] = {
      {100, 50, 2, {200, 100}},
      {100, 50, 3, {200, 100}},
      {100, 50, 4, {400, 200}},
      {100, 50, 255, {400, 200}},
      // The cap keeps the proportions: the longer side takes it, the shorter one follows.
      {13000, 8000, 2, {24000, 14769}},
      {7000, 3000, 4, {24000, 10286}},
      {3000, 7000, 4, {10286, 24000}},
      {23999, 1, 4, {24000, 1}},
      {7000, 3, 4, {24000, 10}},
      // Already at the cap: unchanged.
      {24000, 100, 2, {24000, 100}},
      {4000000000u, 1, 4, {4000000000u, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(super_res_target_size(c.w, c.h, c.factor), c.expected) << c.w << "x" << c.h;
  }
}

TEST(SuperRes, FactorOneKeepsTheImageAndOthersEnlargeOpaque) {
  const ImageRgba8 img = noisy_skin_image(16, 10);
  for (std::uint8_t f : {0, 1}) EXPECT_EQ(super_res_upscale(img, f).value(), img);
  const ImageRgba8 big = super_res_upscale(img, 3).value();
  EXPECT_EQ(big.width(), 32u);
  EXPECT_EQ(big.height(), 20u);
  for (std::size_t i = 3; i < big.data().size(); i += 4) ASSERT_EQ(big.data()[i], 255);
  // A flat image stays flat.
  const ImageRgba8 flat = super_res_upscale(flat_image(5, 5, 70, 80, 90, 10), 4).value();
  EXPECT_EQ(flat.width(), 20u);
  for (std::size_t i = 0; i < flat.data().size(); i += 4) ASSERT_NEAR(flat.data()[i], 70, 1);
  const auto err = super_res_upscale(ImageRgba8{}, 2);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().to_string(), "Export error: Invalid RGBA buffer for super-res upscale");
}

// The enlargement is the studio's one Lanczos3 resampler followed by the deblur, so an exported
// enlargement and a preview reduction never disagree on the filter or its edges.
TEST(SuperRes, EnlargesWithTheSharedResamplerThenSharpens) {
  const ImageRgba8 img = noisy_skin_image(9, 7);
  for (const auto& [factor, deblur] : {std::pair<std::uint8_t, float>{2, 28.0f}, {4, 42.0f}}) {
    const ImageRgba8 big = raw_io::resize_lanczos3(img, 9u * factor, 7u * factor);
    const ImageRgba8 expected = rescue_night_and_deblur(big, 0.0f, deblur).value();
    EXPECT_EQ(super_res_upscale(img, factor).value(), expected) << int{factor};
  }
}

}  // namespace
}  // namespace zavren::scene_rescue_ai
