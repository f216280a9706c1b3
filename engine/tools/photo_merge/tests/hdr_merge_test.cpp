// The HDR exposure fusion: its failures, the weights' worked values, alignment and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// Highlight protection plays a near-white pixel down by a share that ramps with its brightest
// channel, from nothing at 0.92 (byte 234) to four fifths of its weight at white (at 100).
TEST(HdrMerge, HighlightProtectionRampsUpToWhite) {
  // Weights: well-exposedness and the highlight factor (grey, so colourfulness is the same for
  // both frames).
  const auto expected = [](std::uint8_t bright, float factor) {
    const float l_hi = bright / 255.0f, l_lo = 40 / 255.0f;
    const float w_hi = std::exp(-(l_hi - 0.5f) * (l_hi - 0.5f) / 0.0968f) * factor;
    const float w_lo = std::exp(-(l_lo - 0.5f) * (l_lo - 0.5f) / 0.0968f);
    return (w_hi * l_hi + w_lo * l_lo) / (w_hi + w_lo) * 255.0f;
  };
  double previous_share = 0.0;
  for (int bright = 226; bright <= 255; ++bright) {
    const auto b = static_cast<std::uint8_t>(bright);
    const ImageRgba8 frames[] = {flat_image(4, 4, b, b, b), flat_image(4, 4, 40, 40, 40)};
    HdrMergeOptions o = plain_options();
    const std::uint8_t unprotected = merge_hdr(frames, o).value().data()[0];
    EXPECT_NEAR(unprotected, expected(b, 1.0f), 0.51) << bright;
    o.highlight_protect = 100;
    const std::uint8_t protected_ = merge_hdr(frames, o).value().data()[0];
    // How much of the full protection the pixel gets: none up to 234, all of it at white, and
    // more the brighter the pixel, with no jump between neighbouring bytes.
    const double full = expected(b, 0.2f);
    const double share = (unprotected - protected_) / (expected(b, 1.0f) - full);
    if (bright <= 234) {
      EXPECT_EQ(protected_, unprotected) << bright;
    }
    if (bright == 255) {
      EXPECT_NEAR(protected_, full, 0.51);
    }
    EXPECT_GE(share, previous_share - 0.08) << bright;
    EXPECT_LE(share - previous_share, 0.3) << bright;
    previous_share = share;
  }
}

// The largest difference between the means of two neighbouring 8 × 8 blocks, over the channels.
int largest_block_step(const ImageRgba8& img) {
  const std::uint32_t bw = img.width() / 8, bh = img.height() / 8;
  std::vector<double> means(std::size_t{bw} * bh * 3, 0.0);
  for (std::uint32_t y = 0; y < bh * 8; ++y) {
    for (std::uint32_t x = 0; x < bw * 8; ++x) {
      const std::uint8_t* p = testing::px(img, x, y);
      for (int c = 0; c < 3; ++c) means[(std::size_t{y / 8} * bw + x / 8) * 3 + c] += p[c] / 64.0;
    }
  }
  double largest = 0.0;
  for (std::uint32_t by = 0; by < bh; ++by) {
    for (std::uint32_t bx = 0; bx < bw; ++bx) {
      for (int c = 0; c < 3; ++c) {
        const double m = means[(std::size_t{by} * bw + bx) * 3 + c];
        if (bx + 1 < bw) {
          largest = std::max(largest, std::abs(m - means[(std::size_t{by} * bw + bx + 1) * 3 + c]));
        }
        if (by + 1 < bh) {
          largest = std::max(largest, std::abs(m - means[(std::size_t{by + 1} * bw + bx) * 3 + c]));
        }
      }
    }
  }
  return static_cast<int>(std::lround(largest));
}

// A smooth purple backdrop shot at three exposures, each frame with a little sensor noise: its
// brightest frame crosses into near white somewhere along the gradient. Protecting highlights
// there must not break the smooth gradient into patches, so the merge is as smooth as the same
// merge without protection.
TEST(HdrMerge, ProtectedHighlightsKeepASmoothGradientSmooth) {
  const std::uint32_t w = 256, h = 96;
  std::uint32_t state = 12345u;
  const auto noise = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 29) - 3.5f;  // -3.5 .. 3.5 levels
  };
  const auto frame = [&](float gain) {
    return make_image(w, h, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
      const float t = (static_cast<float>(x) + 0.5f * static_cast<float>(y)) / (w + 0.5f * h);
      const float purple[3] = {0.55f + 0.25f * t, 0.30f + 0.20f * t, 0.70f + 0.25f * t};
      for (int c = 0; c < 3; ++c) {
        const float v = purple[c] * gain * 255.0f + noise();
        p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
      }
    });
  };
  const ImageRgba8 frames[] = {frame(0.55f), frame(0.85f), frame(1.25f)};
  HdrMergeOptions o;
  o.align_handheld = false;
  o.highlight_protect = 0;
  const int unprotected = largest_block_step(merge_hdr(frames, o).value());
  o.highlight_protect = 70;
  const int protected_ = largest_block_step(merge_hdr(frames, o).value());
  EXPECT_LE(protected_, unprotected + 1) << "unprotected " << unprotected;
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
