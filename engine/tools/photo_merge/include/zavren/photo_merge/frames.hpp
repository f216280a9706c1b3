// Preparing bracketed frames before a merge: conforming every frame to the first frame's size,
// and aligning a frame to a reference by one whole-pixel translation found on median threshold
// bitmaps (hand-held shake only: no rotation, scale or warp).
//
//   std::vector<ImageRgba8> frames = conform_frames_to_first(loaded);
//   frames[1] = align_frame_to_reference(frames[0], frames[1], 16);
//
// Thread safety: pure functions of their inputs; any number of calls may run at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zavren/contracts/image.hpp"

namespace zavren::photo_merge {

// The largest shifts, in pixels, the HDR merge and the focus stack align with.
inline constexpr std::uint32_t kHdrMaxShift = 24;
inline constexpr std::uint32_t kFocusMaxShift = 16;

// A copy of every frame at the first frame's width and height, in the same order: a frame of
// that size is copied unchanged, any other is resampled to it with Lanczos3 on all four channels
// (the aspect ratio is not kept). An empty list gives an empty list; frames must not be empty.
std::vector<contracts::ImageRgba8> conform_frames_to_first(
    std::span<const contracts::ImageRgba8> frames);

// The sampling grid of one alignment: cell (gx, gy) samples pixel (gx · step, gy · step).
struct SamplingGrid {
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::uint32_t step = 1;
};

// The grid of a reference of this size: step ⌊width / 96⌋ (at least 1), cols ⌊width / step⌋,
// rows ⌊height / step⌋.
SamplingGrid alignment_grid(std::uint32_t width, std::uint32_t height);

// One byte per cell in row-major order: 1 where the cell's luma (Rec. 601 on the bytes, clamped
// and truncated to 0..255) is at least the median of all cells' lumas, else 0. The grid must lie
// inside the frame.
std::vector<std::uint8_t> median_threshold_bitmap(const contracts::ImageRgba8& frame,
                                                  SamplingGrid grid);

// A whole-pixel shift, in pixels: output pixel (x, y) takes the frame's pixel (x + dx, y + dy).
struct FrameShift {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  friend bool operator==(const FrameShift&, const FrameShift&) = default;
};

// The shift that lines `frame` up with `reference` (both of one size), in whole grid steps within
// ⌊max_shift / step⌋ steps clamped to 2..10; (0, 0) when the grid is under 16 cells either way.
// Among shifts with equal bitmap error the first in scan order (rows of dy from −R, dx from −R
// within each) wins.
FrameShift find_frame_shift(const contracts::ImageRgba8& reference,
                            const contracts::ImageRgba8& frame, std::uint32_t max_shift);

// `frame` moved by `shift`; pixels beyond the frame's edges repeat its last row or column.
contracts::ImageRgba8 shift_frame(const contracts::ImageRgba8& frame, FrameShift shift);

// `frame` shifted to line up with `reference` (find_frame_shift, then shift_frame); a plain copy
// when the shift is (0, 0). Both frames must have one size (conform first).
contracts::ImageRgba8 align_frame_to_reference(const contracts::ImageRgba8& reference,
                                               const contracts::ImageRgba8& frame,
                                               std::uint32_t max_shift);

}  // namespace zavren::photo_merge
