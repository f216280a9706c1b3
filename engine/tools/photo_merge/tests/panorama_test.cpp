// The panorama stitch: its refusals, the overlap search and gains, the ramps, and three
// overlapping hand-held crops of a wide photo joined without a visible seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "merge_test_images.hpp"
#include "zavren/photo_merge/merges.hpp"

namespace zavren::photo_merge {
namespace {

using testing::block_texture;
using testing::crop;
using tool_common::testing::flat_image;
using tool_common::testing::make_image;

PanoramaOptions planar() {
  PanoramaOptions o;
  o.projection = PanoramaProjection::Planar;
  return o;
}

TEST(PanoramaStitch, RefusesWhatItCannotStitch) {
  const ImageRgba8 frame = block_texture(40, 30);
  struct Case {
    std::vector<ImageRgba8> frames;
    PanoramaProjection projection;
    std::string error;
  };
  const Case cases[] = {
      {{},
       PanoramaProjection::Planar,
       "Invalid parameter: Panorama Stitch requires at least 2 overlapping photos"},
      {{frame},
       PanoramaProjection::Cylindrical,
       "Invalid parameter: Panorama Stitch requires at least 2 overlapping photos"},
      {{frame, frame},
       PanoramaProjection::Spherical,
       "Invalid parameter: The spherical projection is not available; choose cylindrical or "
       "planar"},
      {{frame, block_texture(11, 30)},
       PanoramaProjection::Planar,
       "Invalid parameter: Panorama frame 2 is 11 pixels wide at the panorama's height; at least "
       "12 are needed to find its overlap"},
      // A one-row strip beside a tall frame would be stretched four million pixels wide.
      {{block_texture(40, 2000), block_texture(2000, 1)},
       PanoramaProjection::Planar,
       "Invalid parameter: Panorama of up to 4000040 x 2000 pixels is too large; at most 134 "
       "megapixels can be stitched (are the photos of one scene and one orientation?)"},
      // 6 × 60 at a height of 30 conforms to the 16-pixel minimum width: wide enough.
  };
  for (const Case& c : cases) {
    PanoramaOptions o;
    o.projection = c.projection;
    auto stitched = stitch_panorama(c.frames, o);
    ASSERT_FALSE(stitched.has_value()) << c.error;
    EXPECT_EQ(stitched.error().to_string(), c.error);
  }
  const ImageRgba8 narrow_but_tall = block_texture(6, 60);
  const ImageRgba8 ok[] = {frame, narrow_but_tall, block_texture(12, 30)};
  EXPECT_TRUE(stitch_panorama(ok, planar()).has_value());
}

// Two frames of 1000 × 800: candidates 100, 111, … 496. Crops of one texture overlapping by
// 309 (a candidate) are found at 309 and give the texture back exactly.
TEST(PanoramaStitch, FindsTheOverlapAmongTheCandidates) {
  const ImageRgba8 wide = block_texture(1691, 800, 9);
  const ImageRgba8 left = crop(wide, 0, 0, 1000, 800);
  const ImageRgba8 right = crop(wide, 691, 0, 1000, 800);
  EXPECT_EQ(best_panorama_overlap(left, right), 309u);
  const ImageRgba8 frames[] = {left, right};
  EXPECT_EQ(stitch_panorama(frames, planar()).value(), wide);
}

// A frame twice as bright as its left neighbour gets the lower bound 0.75, not 0.5; without
// exposure matching every gain is 1.
TEST(PanoramaStitch, GainsStayWithinTheirBounds) {
  const ImageRgba8 frames[] = {flat_image(100, 50, 60, 60, 60), flat_image(100, 50, 120, 120, 120),
                               flat_image(100, 50, 40, 40, 40)};
  const PanoramaPlacement matched = place_panorama_frames(frames, true);
  EXPECT_FLOAT_EQ(matched.gains[0], 1.0f);
  EXPECT_FLOAT_EQ(matched.gains[1], 0.75f);
  EXPECT_FLOAT_EQ(matched.gains[2], 1.32f);  // 0.75 · 3 = 2.25 → upper bound
  const PanoramaPlacement plain = place_panorama_frames(frames, false);
  EXPECT_EQ(plain.gains, (std::vector<float>{1, 1, 1}));
  // Uniform frames tie everywhere: the smallest overlap, 10, wins.
  EXPECT_EQ(plain.offsets, (std::vector<std::uint64_t>{0, 90, 180}));
}

// Ramps of 0 to 8 pixels are all 8 wide; outer edges are never faded, and where one frame alone
// covers the canvas the output is its value times its gain.
TEST(PanoramaStitch, RampsAreAtLeastEightPixels) {
  const ImageRgba8 frames[] = {flat_image(100, 20, 200, 100, 50), flat_image(100, 20, 100, 50, 25)};
  std::vector<ImageRgba8> results;
  for (std::uint32_t feather : {0u, 3u, 8u}) {
    PanoramaOptions o = planar();
    o.match_exposure = false;
    o.feather_px = feather;
    results.push_back(stitch_panorama(frames, o).value());
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
  const ImageRgba8& r = results[0];
  EXPECT_EQ(r.width(), 190u);
  EXPECT_EQ(testing::px(r, 0, 0)[0], 200);
  EXPECT_EQ(testing::px(r, 189, 0)[0], 100);
  PanoramaOptions matched = planar();
  const ImageRgba8 gained = stitch_panorama(frames, matched).value();
  EXPECT_EQ(testing::px(gained, 189, 0)[0], 132);  // 100 · 1.32
}

TEST(PanoramaStitch, CylindricalWarpKeepsTheSizeAndTheCentre) {
  const ImageRgba8 frame = block_texture(200, 120, 4);
  const ImageRgba8 warped = warp_cylindrical(frame, kCylinderFocalFactor);
  EXPECT_EQ(warped.width(), 200u);
  EXPECT_EQ(warped.height(), 120u);
  EXPECT_EQ(0, std::memcmp(testing::px(warped, 100, 60), testing::px(frame, 100, 60), 4));
  EXPECT_NE(warped, frame);
  const ImageRgba8 frames[] = {frame, frame};
  PanoramaOptions o = planar();
  EXPECT_EQ(conform_panorama_frames(frames, o)[1], frame);
  o.projection = PanoramaProjection::Cylindrical;
  EXPECT_EQ(conform_panorama_frames(frames, o)[1], warped);
}

// A frame of another height is scaled to the first frame's height, aspect kept, at least 16 wide.
TEST(PanoramaStitch, FramesOfOtherHeightsAreScaledToTheFirst) {
  const ImageRgba8 frames[] = {block_texture(100, 80), block_texture(300, 160, 7, 2),
                               block_texture(4, 160)};
  const std::vector<ImageRgba8> conformed = conform_panorama_frames(frames, planar());
  EXPECT_EQ(conformed[1].width(), 150u);
  EXPECT_EQ(conformed[1].height(), 80u);
  EXPECT_EQ(conformed[2].width(), 16u);
}

// The content of `src` turned by `degrees` about its centre (bilinear, edges repeated).
ImageRgba8 rotated(const ImageRgba8& src, double degrees) {
  const double a = degrees * 3.14159265358979 / 180.0;
  const double cx = src.width() / 2.0, cy = src.height() / 2.0;
  const int w = static_cast<int>(src.width()), h = static_cast<int>(src.height());
  return make_image(
      src.width(), src.height(), [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        const double sx = std::cos(a) * (x - cx) + std::sin(a) * (y - cy) + cx;
        const double sy = -std::sin(a) * (x - cx) + std::cos(a) * (y - cy) + cy;
        const int x0 = std::clamp(static_cast<int>(std::floor(sx)), 0, w - 2);
        const int y0 = std::clamp(static_cast<int>(std::floor(sy)), 0, h - 2);
        const double fx = std::clamp(sx - x0, 0.0, 1.0), fy = std::clamp(sy - y0, 0.0, 1.0);
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int xx, int yy) { return double(testing::px(src, xx, yy)[c]); };
          const double v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
          p[c] = static_cast<std::uint8_t>(std::lround(v));
        }
      });
}

// How much neighbouring columns differ, on average over the rows: a seam is a column pair that
// differs far more than the picture's columns usually do.
std::vector<double> column_steps(const ImageRgba8& img) {
  std::vector<double> steps(img.width() - 1, 0.0);
  for (std::uint32_t y = 0; y < img.height(); ++y) {
    for (std::uint32_t x = 0; x + 1 < img.width(); ++x) {
      const std::uint8_t* a = testing::px(img, x, y);
      const std::uint8_t* b = testing::px(img, x + 1, y);
      steps[x] += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    }
  }
  for (double& s : steps) s /= img.height();
  return steps;
}

// Three crops of the wide lake photo, each 480 wide with about a third in common, moved up or
// down by a few pixels and turned by under half a degree as a hand-held camera would: the stitch
// places them near their true offsets and leaves no column pair at a seam that stands out from
// the picture's own detail.
TEST(PanoramaStitch, HandheldCropsOfAWidePhotoJoinWithoutASeam) {
  const ImageRgba8 wide = testing::fixture_photo("evening_glow_lake_sky_2560x1600.jpg", 1200);
  ASSERT_FALSE(wide.empty());
  const std::uint32_t h = wide.height() - 16;
  const ImageRgba8 frames[] = {rotated(crop(wide, 0, 8, 480, h), 0.0),
                               rotated(crop(wide, 340, 5, 480, h), 0.4),
                               rotated(crop(wide, 680, 11, 480, h), -0.3)};
  for (PanoramaProjection projection :
       {PanoramaProjection::Planar, PanoramaProjection::Cylindrical}) {
    PanoramaOptions o;
    o.projection = projection;
    const std::vector<ImageRgba8> conformed = conform_panorama_frames(frames, o);
    const PanoramaPlacement placement = place_panorama_frames(conformed, true);
    if (projection == PanoramaProjection::Planar) {
      EXPECT_NEAR(double(placement.offsets[1]), 340.0, 12.0);
      EXPECT_NEAR(double(placement.offsets[2]), 680.0, 24.0);
    }
    for (float gain : placement.gains) EXPECT_NEAR(gain, 1.0f, 0.05f);

    const ImageRgba8 pano = stitch_panorama(frames, o).value();
    EXPECT_EQ(pano.height(), h);
    const std::vector<double> steps = column_steps(pano);
    std::vector<double> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    const double typical = sorted[sorted.size() * 9 / 10];
    for (std::size_t i = 1; i < 3; ++i) {
      const auto seam = static_cast<std::size_t>(placement.offsets[i]);
      for (std::size_t x = seam > 60 ? seam - 60 : 0; x < std::min(seam + 60, steps.size()); ++x) {
        EXPECT_LE(steps[x], typical * 2) << "column " << x << " near seam " << seam;
      }
    }
  }
}

}  // namespace
}  // namespace zavren::photo_merge
