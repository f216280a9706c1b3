// Conforming frames to the first frame's size and aligning them by whole grid steps.
#include "zavren/photo_merge/frames.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "merge_test_images.hpp"

namespace zavren::photo_merge {
namespace {

using contracts::ImageRgba8;
using testing::block_texture;
using testing::moved;
using tool_common::testing::flat_image;

TEST(ConformFrames, EveryFrameTakesTheFirstFramesSize) {
  const ImageRgba8 first = block_texture(150, 100);
  const ImageRgba8 larger = block_texture(300, 200, 7, 5);
  const ImageRgba8 portrait = block_texture(80, 120, 7, 9);
  const ImageRgba8 frames[] = {first, larger, portrait, first};
  const std::vector<ImageRgba8> out = conform_frames_to_first(frames);
  ASSERT_EQ(out.size(), 4u);
  for (const ImageRgba8& f : out) {
    EXPECT_EQ(f.width(), 150u);
    EXPECT_EQ(f.height(), 100u);
  }
  EXPECT_EQ(out[0], first);  // already the size: bit for bit
  EXPECT_EQ(out[3], first);
  EXPECT_EQ(out[1], raw_io::resize_lanczos3(larger, 150, 100));
  EXPECT_EQ(out[2], raw_io::resize_lanczos3(portrait, 150, 100));  // stretched, not fitted
  EXPECT_TRUE(conform_frames_to_first({}).empty());
}

TEST(AlignmentGrid, StepAndCellsFollowTheWidth) {
  struct Case {
    std::uint32_t w, h, step, cols, rows;
  };
  for (const Case& c : {Case{1800, 1200, 18, 100, 66}, Case{1800, 280, 18, 100, 15},
                        Case{191, 100, 1, 191, 100}, Case{192, 100, 2, 96, 50}}) {
    const SamplingGrid g = alignment_grid(c.w, c.h);
    EXPECT_EQ(g.step, c.step) << c.w;
    EXPECT_EQ(g.cols, c.cols) << c.w;
    EXPECT_EQ(g.rows, c.rows) << c.w;
  }
}

TEST(MedianThresholdBitmap, CellsAtOrAboveTheMedianAreSet) {
  // Lumas 10, 20, 30, 40 across one row: the median is the element at index 2, 30.
  const ImageRgba8 frame =
      tool_common::testing::make_image(4, 1, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(10 * (x + 1));
      });
  EXPECT_EQ(median_threshold_bitmap(frame, {4, 1, 1}), (std::vector<std::uint8_t>{0, 0, 1, 1}));
}

// Moved by one grid step (18 pixels at 1800 wide) the frame is moved back exactly; edge columns
// repeat the frame's last column. A move of a few pixels is below the grid and stays.
TEST(AlignFrame, WholeStepsAreMovedBackAndSmallerMovesStay) {
  const ImageRgba8 reference = block_texture(1800, 1200, 30);
  const ImageRgba8 right_by_step = moved(reference, 18, 0);
  EXPECT_EQ(find_frame_shift(reference, right_by_step, kHdrMaxShift), (FrameShift{18, 0}));
  const ImageRgba8 back = align_frame_to_reference(reference, right_by_step, kHdrMaxShift);
  for (std::uint32_t y = 0; y < 1200; y += 37) {
    for (std::uint32_t x = 0; x < 1800 - 18; x += 13) {
      ASSERT_EQ(0, std::memcmp(testing::px(back, x, y), testing::px(reference, x, y), 4)) << x;
    }
    for (std::uint32_t x = 1800 - 18; x < 1800; ++x) {
      ASSERT_EQ(0, std::memcmp(testing::px(back, x, y), testing::px(right_by_step, 1799, y), 4));
    }
  }

  const ImageRgba8 down_two_steps = moved(reference, 0, 36);
  EXPECT_EQ(find_frame_shift(reference, down_two_steps, kFocusMaxShift), (FrameShift{0, 36}));

  const ImageRgba8 nudged = moved(reference, 4, 3);
  EXPECT_EQ(align_frame_to_reference(reference, nudged, kHdrMaxShift), nudged);
  EXPECT_EQ(align_frame_to_reference(reference, reference, kHdrMaxShift), reference);
}

TEST(AlignFrame, GridsUnderSixteenCellsAreNeverShifted) {
  const ImageRgba8 low = block_texture(1800, 280, 30);
  const ImageRgba8 low_moved = moved(low, 36, 0);
  EXPECT_EQ(align_frame_to_reference(low, low_moved, kHdrMaxShift), low_moved);
  const ImageRgba8 tiny = block_texture(15, 40, 2);
  EXPECT_EQ(find_frame_shift(tiny, moved(tiny, 2, 0), kHdrMaxShift), FrameShift{});
}

// Uniform frames: every bit is set, every candidate ties at 0 and the first one, (−R, −R), wins.
TEST(AlignFrame, UniformFramesTakeTheFirstCandidate) {
  const ImageRgba8 grey = flat_image(1800, 1200, 90, 90, 90);
  EXPECT_EQ(find_frame_shift(grey, grey, kHdrMaxShift), (FrameShift{-36, -36}));
  EXPECT_EQ(align_frame_to_reference(grey, grey, kHdrMaxShift), grey);
}

}  // namespace
}  // namespace zavren::photo_merge
