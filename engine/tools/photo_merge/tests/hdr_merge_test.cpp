// The HDR exposure fusion: its failures, the weights' worked values, alignment and threads.
#include <gtest/gtest.h>

#include <cstring>

#include "merge_test_images.hpp"
#include "zavren/photo_merge/merges.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::photo_merge {
namespace {

using testing::block_texture;
using tool_common::testing::flat_image;
using tool_common::testing::make_image;

HdrMergeOptions plain_options() {
  HdrMergeOptions o;
  o.align_handheld = false;
  o.deghost_strength = 0;
  o.tone_strength = 0;
  o.highlight_protect = 0;
  return o;
}

TEST(HdrMerge, FewerThanTwoFramesOrAnEmptyFrameAreRefused) {
  const ImageRgba8 one = flat_image(8, 8, 100, 100, 100);
  for (std::size_t n : {0u, 1u}) {
    const std::vector<ImageRgba8> frames(n, one);
    auto merged = merge_hdr(frames, HdrMergeOptions{});
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().to_string(),
              "Invalid parameter: HDR Merge requires at least 2 exposure-bracketed images");
  }
  const ImageRgba8 with_empty[] = {one, ImageRgba8{}};
  auto merged = merge_hdr(with_empty, HdrMergeOptions{});
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().kind(), contracts::EngineError::Kind::InvalidParameter);
}

TEST(HdrMerge, ExposureEstimatesAreMeanLumaWithAFloor) {
  const ImageRgba8 frames[] = {flat_image(4, 4, 255, 255, 255), flat_image(4, 4, 0, 0, 0),
                               flat_image(4, 4, 51, 51, 51)};
  const std::vector<float> e = estimate_frame_exposures(frames);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_FLOAT_EQ(e[0], 1.0f);
  EXPECT_FLOAT_EQ(e[1], 0.05f);
  EXPECT_FLOAT_EQ(e[2], 0.2f);
}

// Identical frames give each pixel's own value, then the tone expansion around mid-grey
// (× 1.28 at 100); alpha is ignored and the output opaque.
TEST(HdrMerge, IdenticalFramesKeepTheirValuesBeforeTheToneExpansion) {
  const ImageRgba8 frame =
      make_image(16, 16, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        p[0] = static_cast<std::uint8_t>(x * 16);
        p[1] = static_cast<std::uint8_t>(y * 16);
        p[2] = 128;
        p[3] = 7;
      });
  const ImageRgba8 frames[] = {frame, frame, frame};
  HdrMergeOptions o = plain_options();
  o.deghost_strength = 65;
  o.highlight_protect = 70;
  const ImageRgba8 flat = merge_hdr(frames, o).value();
  for (std::size_t i = 0; i < flat.data().size(); i += 4) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(flat.data()[i + c], frame.data()[i + c]) << i;
    EXPECT_EQ(flat.data()[i + 3], 255);
  }
  o.tone_strength = 250;  // behaves as 100
  const ImageRgba8 expanded = merge_hdr(frames, o).value();
  for (std::size_t i = 0; i < expanded.data().size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const float v = (frame.data()[i + c] / 255.0f - 0.5f) * 1.28f + 0.5f;
      EXPECT_EQ(expanded.data()[i + c], std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)) << i;
    }
  }
}

// A near-white pixel (a channel byte of 245 or more) takes a fifth of its weight at 100; 244 is
// not near white.
TEST(HdrMerge, HighlightProtectionStartsAtByte245) {
  for (std::uint8_t bright : {std::uint8_t{244}, std::uint8_t{245}}) {
    const ImageRgba8 frames[] = {flat_image(4, 4, bright, bright, bright),
                                 flat_image(4, 4, 40, 40, 40)};
    HdrMergeOptions o = plain_options();
    const std::uint8_t unprotected = merge_hdr(frames, o).value().data()[0];
    o.highlight_protect = 100;
    const std::uint8_t protected_ = merge_hdr(frames, o).value().data()[0];
    if (bright == 244) {
      EXPECT_EQ(protected_, unprotected);
    } else {
      EXPECT_LT(protected_, unprotected);
      // Weights: well-exposedness only (grey, so colourfulness gives 0.363 to both).
      const float l_hi = 245 / 255.0f, l_lo = 40 / 255.0f;
      const float w_hi = std::exp(-(l_hi - 0.5f) * (l_hi - 0.5f) / 0.0968f) * 0.2f;
      const float w_lo = std::exp(-(l_lo - 0.5f) * (l_lo - 0.5f) / 0.0968f);
      EXPECT_NEAR(protected_, (w_hi * l_hi + w_lo * l_lo) / (w_hi + w_lo) * 255.0f, 0.51);
    }
  }
}

// Deghosting below 1 is off; from 1 on, content the middle frame does not show loses weight.
TEST(HdrMerge, DeghostingPlaysDownContentThatMoved) {
  const ImageRgba8 scene = flat_image(32, 32, 120, 120, 120);
  const ImageRgba8 ghost = make_image(32, 32, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = x < 16 ? 120 : 250;  // something bright walked into the right half
  });
  const ImageRgba8 frames[] = {ghost, scene, scene};
  HdrMergeOptions o = plain_options();
  const ImageRgba8 off = merge_hdr(frames, o).value();
  o.deghost_strength = 0.9f;
  EXPECT_EQ(merge_hdr(frames, o).value(), off);
  o.deghost_strength = 100;
  const ImageRgba8 on = merge_hdr(frames, o).value();
  EXPECT_EQ(testing::px(on, 4, 4)[0], 120);
  EXPECT_LT(testing::px(on, 28, 4)[0], testing::px(off, 28, 4)[0]);
  EXPECT_LE(testing::px(on, 28, 4)[0], 121);
}

// Two frames: the second is the reference, and the first, moved by one grid step, is moved back.
TEST(HdrMerge, HandheldFramesAreAlignedToTheMiddleFrame) {
  const ImageRgba8 reference = block_texture(1800, 1200, 30);
  const ImageRgba8 shaken[] = {testing::moved(reference, -18, 0), reference};
  const ImageRgba8 still[] = {reference, reference};
  HdrMergeOptions o;
  o.deghost_strength = 0;
  const ImageRgba8 aligned = merge_hdr(shaken, o).value();
  const ImageRgba8 expected = merge_hdr(still, o).value();
  for (std::uint32_t y = 0; y < 1200; y += 11) {
    ASSERT_EQ(
        0, std::memcmp(testing::px(aligned, 18, y), testing::px(expected, 18, y), (1800 - 18) * 4))
        << y;
  }
}

TEST(HdrMerge, FramesOfOtherSizesAreStretchedToTheFirst) {
  const ImageRgba8 frames[] = {block_texture(60, 40), block_texture(120, 90, 7, 4)};
  const ImageRgba8 merged = merge_hdr(frames, HdrMergeOptions{}).value();
  EXPECT_EQ(merged.width(), 60u);
  EXPECT_EQ(merged.height(), 40u);
}

TEST(HdrMerge, SameBytesOnAnyNumberOfThreads) {
  const ImageRgba8 frames[] = {block_texture(300, 200, 5, 1), block_texture(300, 200, 5, 2),
                               block_texture(300, 200, 5, 3)};
  const ImageRgba8 parallel = merge_hdr(frames, HdrMergeOptions{}).value();
  support::set_parallel_enabled(false);
  const ImageRgba8 serial = merge_hdr(frames, HdrMergeOptions{}).value();
  support::set_parallel_enabled(true);
  EXPECT_EQ(parallel, serial);
}

}  // namespace
}  // namespace zavren::photo_merge
