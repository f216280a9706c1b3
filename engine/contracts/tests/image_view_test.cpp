/*
 * Tests views, which address an image's pixels in place through a pointer, a size and a stride.
 * Regions narrow a view, are clipped to it and can be nested, and writing through one changes the
 * image itself. Clipping forgives oversized requests, whereas reaching a row or pixel outside a
 * view ends the program.
 */
#include "zavren/contracts/image_view.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zavren::contracts {
namespace {

// Every sample holds its own index, so the expected value at (x, y), channel c, is (y × w + x) × 3
// + c.
ImageRgbF32 numbered_image(std::uint32_t w, std::uint32_t h) {
  std::vector<float> px(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>(i);
  return ImageRgbF32::from_raw(w, h, std::move(px)).value();
}

TEST(ImageView, WholeImageRowsAndPixels) {
  ImageRgbF32 img = numbered_image(4, 3);
  RgbF32View v = view_of(img);
  EXPECT_EQ(v.width(), 4u);
  EXPECT_EQ(v.height(), 3u);
  EXPECT_EQ(v.channels(), 3u);
  // The stride counts samples, not pixels or bytes: 4 × 3 = 12, so row 2 starts at sample 24.
  EXPECT_EQ(v.stride(), 12u);
  EXPECT_EQ(v.row(2).size(), 12u);
  EXPECT_EQ(v.row(2)[0], 24.0f);
  EXPECT_EQ(v.at(3, 1)[2], (1 * 4 + 3) * 3 + 2.0f);
}

TEST(ImageView, RegionReadsAndWritesOnlyItsPixels) {
  ImageRgbF32 img = numbered_image(6, 5);
  // An independent copy, needed to prove that samples outside the tile stay untouched.
  const ImageRgbF32 before = img;
  RgbF32View tile = view_of(img).region({2, 1, 3, 2});
  ASSERT_EQ(tile.width(), 3u);
  ASSERT_EQ(tile.height(), 2u);
  EXPECT_EQ(tile.at(0, 0)[0], before.data()[(1 * 6 + 2) * 3]);
  for (std::uint32_t y = 0; y < tile.height(); ++y)
    for (float& s : tile.row(y)) s = -1.0f;
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      const std::size_t i = (std::size_t{y} * 6 + x) * 3;
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(img.data()[i + c], inside ? -1.0f : before.data()[i + c]) << x << "," << y;
    }
  }
}

TEST(ImageView, RegionsAreClippedToTheView) {
  ImageRgba8 img = ImageRgba8::from_raw(5, 4, std::vector<std::uint8_t>(80, 7)).value();
  struct Case {
    Roi roi;
    Roi expected;
  };
  const Case cases[] = {
      {{3, 2, 10, 10}, {3, 2, 2, 2}},                    // runs past the right and bottom edges
      {{5, 0, 1, 1}, {0, 0, 0, 0}},                      // starts at the right edge
      {{0, 4, 1, 1}, {0, 0, 0, 0}},                      // starts below the image
      {{0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 0, 5, 4}},  // huge sizes do not wrap
      {{4, 3, 0xFFFFFFFFu, 1}, {4, 3, 1, 1}},
  };
  for (const Case& c : cases) {
    // A region that misses the image becomes all zeros, position included, rather than keeping its
    // origin.
    EXPECT_EQ(clip_roi(c.roi, 5, 4), c.expected);
    ConstRgba8View r = view_of(std::as_const(img)).region(c.roi);
    EXPECT_EQ(r.width(), c.expected.width);
    EXPECT_EQ(r.height(), c.expected.height);
  }
  // A region of a region stays inside the first one.
  ConstRgba8View inner = view_of(std::as_const(img)).region({1, 1, 3, 2}).region({2, 1, 9, 9});
  EXPECT_EQ(inner.width(), 1u);
  EXPECT_EQ(inner.height(), 1u);
  // The second region is relative to the first: (1 + 2, 1 + 1) is pixel (3, 2) of the image.
  EXPECT_EQ(inner.data(), img.data().data() + (2 * 5 + 3) * 4);
}

TEST(ImageViewDeathTest, AccessOutsideTheViewStopsTheProgram) {
  ImageRgbF32 img = numbered_image(4, 4);
  RgbF32View tile = view_of(img).region({1, 1, 2, 2});
  // Row 2 of the tile is row 3 of the image, so the memory exists; the view's own bounds are what
  // count.
  EXPECT_DEATH((void)tile.row(2), "outside the view");
  EXPECT_DEATH((void)tile.at(2, 0), "outside the view");
  // A stride of 11 is shorter than one row of 4 × 3 = 12 samples, so construction itself fails.
  EXPECT_DEATH((void)RgbF32View(img.pixels().data(), 4, 4, 3, 11), "outside the view");
}

TEST(ImageView, EmptyImageGivesEmptyViews) {
  ImageRgbF32 img;
  EXPECT_TRUE(view_of(img).empty());
  EXPECT_TRUE(view_of(img).region({0, 0, 10, 10}).empty());
}

}  // namespace
}  // namespace zavren::contracts
