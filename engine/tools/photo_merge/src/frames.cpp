/*
 * Brings the frames of a merge to one size and undoes small whole-frame movements between them.
 * For alignment, both frames are reduced to coarse grids of bits, brighter or darker than the
 * frame's own median, which lets differently exposed frames be compared. The shift with the fewest
 * differing bits is then applied to the full-size pixels. Only translation in whole grid steps is
 * found, not rotation or scale. Frames should be conformed before they are aligned, since a pair
 * of different sizes yields no shift.
 */
#include "zavren/photo_merge/frames.hpp"

#include <algorithm>
#include <limits>

#include "zavren/contracts/luma.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::photo_merge {

using contracts::ImageRgba8;

namespace {

// Grids smaller than this either way are too coarse to compare: the frame is left where it is.
constexpr std::uint32_t kMinGridCells = 16;
constexpr std::uint32_t kGridCellsAcross = 96;
constexpr std::int32_t kMinSearchCells = 2;
// At 10 cells the search tries 21 x 21 = 441 shifts, each a pass over the grid.
constexpr std::int32_t kMaxSearchCells = 10;

// The size must not be zero, or size - 1 would wrap; shift_frame returns early for empty frames.
std::uint32_t clamp_index(std::int64_t v, std::uint32_t size) {
  if (v < 0) return 0;
  if (v >= static_cast<std::int64_t>(size)) return size - 1;
  return static_cast<std::uint32_t>(v);
}

// Compares cell (gx, gy) of `a` with cell (gx + dx, gy + dy) of `b`. Leaving out a margin of
// `radius` cells keeps the shifted index inside the grid and judges every shift on the same number
// of cells, so the counts compare directly.
std::uint32_t mismatched_cells(const std::vector<std::uint8_t>& a,
                               const std::vector<std::uint8_t>& b, SamplingGrid grid,
                               std::int32_t radius, std::int32_t dx, std::int32_t dy) {
  std::uint32_t errors = 0;
  const auto cols = static_cast<std::int32_t>(grid.cols);
  const auto rows = static_cast<std::int32_t>(grid.rows);
  for (std::int32_t gy = radius; gy < rows - radius; ++gy) {
    const std::uint8_t* ra = a.data() + static_cast<std::size_t>(gy) * grid.cols;
    const std::uint8_t* rb = b.data() + static_cast<std::size_t>(gy + dy) * grid.cols;
    for (std::int32_t gx = radius; gx < cols - radius; ++gx) errors += ra[gx] != rb[gx + dx];
  }
  return errors;
}

}  // namespace

// Keeps the input order and returns copies. Both sides of the target are fixed by the first frame,
// so a frame with another aspect ratio is stretched.
std::vector<ImageRgba8> conform_frames_to_first(std::span<const ImageRgba8> frames) {
  std::vector<ImageRgba8> out;
  if (frames.empty()) return out;
  out.reserve(frames.size());
  const std::uint32_t w = frames.front().width();
  const std::uint32_t h = frames.front().height();
  for (const ImageRgba8& frame : frames) {
    if (frame.width() == w && frame.height() == h) {
      out.push_back(frame);
    } else {
      out.push_back(raw_io::resize_lanczos3(frame, w, h));
    }
  }
  return out;
}

// The step is rounded down, so the grid can have more columns than the target: width 4000 gives
// step 41 and 97 columns, width 191 gives step 1 and 191 columns. Rows use the same step, which
// keeps the cells square.
SamplingGrid alignment_grid(std::uint32_t width, std::uint32_t height) {
  SamplingGrid grid;
  grid.step = std::max<std::uint32_t>(1, width / kGridCellsAcross);
  grid.cols = width / grid.step;
  grid.rows = height / grid.step;
  return grid;
}

std::vector<std::uint8_t> median_threshold_bitmap(const ImageRgba8& frame, SamplingGrid grid) {
  const std::size_t cells = std::size_t{grid.cols} * grid.rows;
  std::vector<std::uint8_t> lumas(cells);
  const std::uint8_t* px = frame.data().data();
  const std::size_t stride = std::size_t{frame.width()} * 4;
  for (std::uint32_t gy = 0; gy < grid.rows; ++gy) {
    const std::uint8_t* row = px + std::size_t{gy} * grid.step * stride;
    for (std::uint32_t gx = 0; gx < grid.cols; ++gx) {
      // One pixel, the top left of the cell, stands for the whole cell; nothing is averaged.
      const std::uint8_t* p = row + std::size_t{gx} * grid.step * 4;
      const float luma = std::clamp(contracts::luma_rec601(p[0], p[1], p[2]), 0.0f, 255.0f);
      lumas[std::size_t{gy} * grid.cols + gx] = static_cast<std::uint8_t>(luma);
    }
  }
  std::vector<std::uint8_t> bits(cells, 0);
  if (cells == 0) return bits;
  // The median is picked from a copy because nth_element reorders its input, while the bits need
  // the lumas in grid order.
  std::vector<std::uint8_t> sorted = lumas;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(cells / 2),
                   sorted.end());
  const std::uint8_t median = sorted[cells / 2];
  // Lumas 10, 20, 30, 40 have the median 30 and give bits 0, 0, 1, 1; doubled to 20, 40, 60, 80
  // they give the same bits.
  for (std::size_t i = 0; i < cells; ++i) bits[i] = lumas[i] >= median ? 1 : 0;
  return bits;
}

FrameShift find_frame_shift(const ImageRgba8& reference, const ImageRgba8& frame,
                            std::uint32_t max_shift) {
  if (reference.width() != frame.width() || reference.height() != frame.height()) return {};
  const SamplingGrid grid = alignment_grid(reference.width(), reference.height());
  if (grid.cols < kMinGridCells || grid.rows < kMinGridCells) return {};
  const std::vector<std::uint8_t> a = median_threshold_bitmap(reference, grid);
  const std::vector<std::uint8_t> b = median_threshold_bitmap(frame, grid);
  // The pixel limit becomes whole cells: 200 pixels at step 41 are 4 cells. The lower bound of 2
  // cells also holds when max_shift is smaller than that.
  const auto radius = static_cast<std::int32_t>(
      std::clamp<std::uint32_t>(max_shift / grid.step, kMinSearchCells, kMaxSearchCells));
  std::uint32_t best_error = std::numeric_limits<std::uint32_t>::max();
  FrameShift best;
  bool found = false;
  for (std::int32_t dy = -radius; dy <= radius; ++dy) {
    for (std::int32_t dx = -radius; dx <= radius; ++dx) {
      const std::uint32_t error = mismatched_cells(a, b, grid, radius, dx, dy);
      if (!found || error < best_error) {
        found = true;
        best_error = error;
        best = {dx, dy};
      }
    }
  }
  // Back from cells to pixels: 3 cells at step 41 are 123 pixels.
  const auto step = static_cast<std::int32_t>(grid.step);
  return {best.dx * step, best.dy * step};
}

// Output (x, y) reads source (x + dx, y + dy), the same direction as mismatched_cells, so a found
// shift is applied without changing its sign. Reads past an edge repeat the border: with dx = 5
// and width 100, columns 95 to 99 all repeat source column 99.
ImageRgba8 shift_frame(const ImageRgba8& frame, FrameShift shift) {
  const std::uint32_t w = frame.width();
  const std::uint32_t h = frame.height();
  if (shift == FrameShift{} || w == 0 || h == 0) return frame;
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  const std::uint8_t* src = frame.data().data();
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = src + std::size_t{clamp_index(std::int64_t{y} + shift.dy, h)} * w * 4;
    std::uint8_t* dst = out.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row + std::size_t{clamp_index(std::int64_t{x} + shift.dx, w)} * 4;
      std::copy(p, p + 4, dst + std::size_t{x} * 4);
    }
  }
  // The result is dereferenced unchecked, so the buffer must hold exactly w x h x 4 bytes.
  return std::move(*ImageRgba8::from_raw(w, h, std::move(out)));
}

ImageRgba8 align_frame_to_reference(const ImageRgba8& reference, const ImageRgba8& frame,
                                    std::uint32_t max_shift) {
  return shift_frame(frame, find_frame_shift(reference, frame, max_shift));
}

}  // namespace zavren::photo_merge
