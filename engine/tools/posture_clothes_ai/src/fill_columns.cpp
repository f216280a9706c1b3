#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fill_passes.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/thread_arena.hpp"

namespace zavren::posture_clothes_ai::fill_passes {

using support::parallel_rows;
using tool_common::ThreadArena;

namespace {

void column_lanes(const ColumnLanes& cl, std::int64_t j0, std::int64_t j1) {
  const std::int32_t y = cl.y;
  for (std::int64_t j = j0; j < j1; ++j) {
    std::uint32_t px;
    std::memcpy(&px, cl.row + j * 4, 4);
    const bool known = j < cl.ua || j >= cl.ub || cl.k[j] > 0.85f;
    const std::int32_t a = cl.above[j];
    const std::int32_t b = cl.below[j];
    const std::uint32_t apx = cl.above_px[j];
    const std::uint32_t bpx = cl.below_px[j];
    cl.below[j] = known ? y : b;
    cl.below_px[j] = known ? px : bpx;
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (a >= 0 && b >= 0) {
      const auto da = static_cast<float>(y - a), db = static_cast<float>(b - y);
      const float wa = 1.0f / ((1.0f + 0.12f * da) * (1.0f + 0.12f * da));
      const float wb = 1.0f / ((1.0f + 0.12f * db) * (1.0f + 0.12f * db));
      const float div = std::max(wa + wb, 0.000001f);
      float diff = 0.0f;
      for (int k = 0; k < 3; ++k) {
        const auto pa = static_cast<float>((apx >> (8 * k)) & 255u);
        const auto pb = static_cast<float>((bpx >> (8 * k)) & 255u);
        c[k] = (wa * pa + wb * pb) / div;
        diff += std::fabs(pa - pb);
      }
      const float f = diff / 3.0f < 18.0f ? 1.4f : 0.85f;
      c[3] = std::min((wa + wb) * f, 2.4f);
    } else if (a >= 0 || b >= 0) {
      const std::uint32_t spx = a >= 0 ? apx : bpx;
      const auto d = static_cast<float>(a >= 0 ? y - a : b - y);
      for (int k = 0; k < 3; ++k) c[k] = static_cast<float>((spx >> (8 * k)) & 255u);
      c[3] = 0.9f / ((1.0f + 0.14f * d) * (1.0f + 0.14f * d));
    }
    for (int k = 0; k < 4; ++k) cl.planes[k][j] = c[k];
  }
}

// The column fill of lanes j0 .. of one row: whole vectors in the vector form, the rest plainly.
void lanes_of_row(const FillRows& rows, const ColumnLanes& cl, std::int64_t j0, std::int64_t j1) {
  column_lanes(cl, rows.column_lanes(cl, j0, j1), j1);
}

constexpr std::uint32_t kColumnBlock = 32;

// The walks of the column fill over one block of kColumnBlock columns starting at xa: `last`
// and `last_px` hold, for every column of the block, the nearest known pixel (row, -1 for none,
// and its bytes) on the side the walk comes from.
struct ColumnBlockWalk {
  static constexpr std::int64_t kAhead = 3;

  const FillInput& in;
  std::uint32_t xa = 0;
  std::uint32_t xn = 0;  // the block's columns: xa .. xa + xn - 1
  std::int32_t last[kColumnBlock];
  std::uint32_t last_px[kColumnBlock];

  ColumnBlockWalk(const FillInput& fill, std::uint32_t x)
      : in(fill), xa(x), xn(std::min(kColumnBlock, fill.w - x)) {}

  // The known weights and the pixels of one row of a block (kColumnBlock of each).
  static void prefetch_block(const float* k, const std::uint8_t* px) {
    __builtin_prefetch(k);
    __builtin_prefetch(k + 16);
    for (int b = 0; b < 2; ++b) __builtin_prefetch(px + b * 64);
  }
  // The block's columns [xa, xa + xn) meet the row's unknown span in [ja, jb).
  Span unknown_in_block(std::size_t y) const {
    const Span u = in.work[y].unknown;
    return Span{std::max<std::int64_t>(u.a - xa, 0), std::min<std::int64_t>(u.b - xa, xn)};
  }
  // Row y as the last known row for every column of the block (none outside the image).
  void start(std::int64_t y) {
    if (y >= 0 && y < in.h) {
      std::fill_n(last, xn, static_cast<std::int32_t>(y));
      std::memcpy(last_px, in.img + (static_cast<std::size_t>(y) * in.w + xa) * 4,
                  std::size_t{xn} * 4);
    } else {
      std::fill_n(last, xn, -1);
      std::fill_n(last_px, xn, 0u);
    }
  }

  // Rows ylo .. yhi from the top: the nearest known pixel above each pixel of a row with pixels
  // to estimate, into `above` and `above_px` (kColumnBlock entries per image row).
  void walk_down(std::int64_t ylo, std::int64_t yhi, std::int32_t* above, std::uint32_t* above_px) {
    const std::uint32_t w = in.w;
    start(ylo - 1);
    for (std::int64_t y = ylo; y <= yhi; ++y) {
      const Span u = unknown_in_block(static_cast<std::size_t>(y));
      // A row without pixels to estimate here is known throughout the block, and its own
      // entries are never read.
      if (u.empty()) {
        start(y);
        continue;
      }
      const std::size_t at = static_cast<std::size_t>(y) * w + xa;
      const std::uint8_t* row = in.img + at * 4;
      const float* kr = in.known + at;
      // The walk goes down a narrow block: the rows ahead are fetched early.
      if (y + kAhead <= yhi)
        prefetch_block(in.known + at + kAhead * w, in.img + (at + kAhead * w) * 4);
      std::copy_n(last, xn, above + static_cast<std::size_t>(y) * kColumnBlock);
      std::copy_n(last_px, xn, above_px + static_cast<std::size_t>(y) * kColumnBlock);
      // Outside the unknown span every pixel is known.
      const auto yi = static_cast<std::int32_t>(y);
      const auto ua = static_cast<std::size_t>(u.a);
      const auto ub = static_cast<std::size_t>(u.b);
      std::fill_n(last, ua, yi);
      std::memcpy(last_px, row, ua * 4);
      std::size_t j = ua;
      j = in.rows->walk_down(yi, kr, row, ua, ub, last, last_px);
      for (; j < ub; ++j) {
        const bool known = kr[j] > 0.85f;
        std::uint32_t px;
        std::memcpy(&px, row + j * 4, 4);
        last[j] = known ? yi : last[j];
        last_px[j] = known ? px : last_px[j];
      }
      std::fill(last + ub, last + xn, yi);
      std::memcpy(last_px + ub, row + ub * 4, (xn - ub) * 4);
    }
  }

  // Rows yhi .. ylo from the bottom: the nearest known pixel below, and the lanes of each row
  // with pixels to estimate written into the colour and confidence planes.
  void walk_up(std::int64_t ylo, std::int64_t yhi, const std::int32_t* above,
               const std::uint32_t* above_px, float* const* col_planes) {
    const std::uint32_t w = in.w;
    start(yhi + 1);
    for (std::int64_t y = yhi; y >= ylo; --y) {
      const std::size_t at = static_cast<std::size_t>(y) * w + xa;
      const Span u = unknown_in_block(static_cast<std::size_t>(y));
      if (u.empty()) {
        start(y);
        continue;
      }
      if (y - kAhead >= ylo)
        prefetch_block(in.known + at - kAhead * w, in.img + (at - kAhead * w) * 4);
      ColumnLanes cl;
      cl.y = static_cast<std::int32_t>(y);
      cl.above = above + static_cast<std::size_t>(y) * kColumnBlock;
      cl.above_px = above_px + static_cast<std::size_t>(y) * kColumnBlock;
      cl.below = last;
      cl.below_px = last_px;
      cl.row = in.img + at * 4;
      cl.k = in.known + at;
      cl.ua = u.a;
      cl.ub = u.b;
      for (int c = 0; c < 4; ++c) cl.planes[c] = col_planes[c] + at;
      lanes_of_row(*in.rows, cl, 0, xn);
    }
  }
};

// The column fill of one block of kColumnBlock columns starting at xa: the nearest known pixel
// above each pixel found going down the block a row at a time (cache-friendly), the nearest
// below going up, then the lanes of each row. `above` and `above_px` hold kColumnBlock entries
// per image row.
void fill_column_block(const FillInput& in, std::uint32_t xa, std::int32_t* above,
                       std::uint32_t* above_px, float* const* col_planes) {
  ColumnBlockWalk walk(in, xa);
  // Rows above the first and below the last that have pixels to estimate in this block are
  // known throughout it: the walks start next to those rows.
  std::int64_t ylo = 0;
  while (ylo < in.h && walk.unknown_in_block(static_cast<std::size_t>(ylo)).empty()) ++ylo;
  if (ylo == in.h) return;
  std::int64_t yhi = std::int64_t{in.h} - 1;
  while (walk.unknown_in_block(static_cast<std::size_t>(yhi)).empty()) --yhi;
  walk.walk_down(ylo, yhi, above, above_px);
  walk.walk_up(ylo, yhi, above, above_px, col_planes);
}

}  // namespace

// 8. Column fill, for the pixels it estimates (colour and confidence, one plane each), a block of
// columns at a time; every pixel gets the same values as a column-by-column walk. Pixels outside
// their row's unknown span are known.
ColumnPlanes fill_columns(const FillInput& in) {
  const std::size_t n = std::size_t{in.w} * in.h;
  ColumnPlanes col;
  col.values = Scratch<float>(n * 4);
  for (int c = 0; c < 4; ++c) col.planes[c] = col.values.data() + c * n;
  const bool any_unknown =
      std::any_of(in.work, in.work + in.h, [](const RowWork& rw) { return !rw.unknown.empty(); });
  if (!any_unknown) return col;
  const std::uint32_t blocks = (in.w + kColumnBlock - 1) / kColumnBlock;
  parallel_rows(
      blocks,
      [&](std::uint32_t b0, std::uint32_t b1) {
        const std::size_t entries = std::size_t{in.h} * kColumnBlock;
        ThreadArena arena(ThreadArena::need<std::int32_t>(entries) * 2);
        std::int32_t* above = arena.take<std::int32_t>(entries);
        auto* above_px = arena.take<std::uint32_t>(entries);
        for (std::uint32_t b = b0; b < b1; ++b) {
          fill_column_block(in, b * kColumnBlock, above, above_px, col.planes);
        }
      },
      1);
  return col;
}

}  // namespace zavren::posture_clothes_ai::fill_passes
