// The steps of the masked background fill (background_fill.cpp), shared by the files that hold
// them: the known weights (fill_known_weights.cpp), the pyramid push and pull
// (fill_pyramid.cpp), the column fill (fill_columns.cpp) and the row fill with the compose
// (fill_compose.cpp), with the types they hand one another and the vector helpers more than one
// of them uses.
//
// Thread safety: every step runs its rows or blocks on the data-parallel pool and writes only
// its own outputs.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::posture_clothes_ai::fill_passes {

using tool_common::Scratch;

// Columns [a, b) of one row; empty when a >= b.
struct Span {
  std::int64_t a = 0;
  std::int64_t b = 0;
  bool empty() const { return a >= b; }
  bool holds(std::int64_t x) const { return x >= a && x < b; }
  // The smallest span holding both.
  void take(Span s) {
    if (s.empty()) return;
    if (empty()) {
      *this = s;
      return;
    }
    a = std::min(a, s.a);
    b = std::max(b, s.b);
  }
};

// Where a row of the image needs work. Outside `reach` the dilated mask is 0, so the known
// weight is exactly 1 and the plate is the image there; the weight is stored for the columns of
// `reach` only. `fill` holds every pixel with k < 0.98 (the ones the compose blends), `unknown`
// every pixel with k <= 0.85 (the ones the row and column fills estimate).
struct RowWork {
  Span reach;
  Span fill;
  Span unknown;
};

// A pyramid level: premultiplied R, G, B and alpha per pixel, and per row the columns whose
// alpha may be below 1 (outside them every pixel is opaque: its block of the image is wholly
// known).
struct Level {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  Scratch<float> px;
  std::vector<Span> open;
};

// Rows per band of work on a level: the smallest levels are one band (run on the calling
// thread), since handing them to the pool costs more than their work.
inline std::uint32_t band_rows(const Level& level) {
  return std::size_t{level.w} * level.h < (std::size_t{1} << 16) ? std::max(level.h, 1u) : 8;
}

// The columns of a coarser level whose 2 × 2 blocks meet the finer span s.
inline Span halved(Span s) {
  if (s.empty()) return {};
  return {s.a / 2, (s.b + 1) / 2};
}

// The R, G, B bytes of `count` pixels with alpha 255.
inline void copy_opaque(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  static_assert(std::endian::native == std::endian::little);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v;
    std::memcpy(&v, in + i * 4, 4);
    v |= 0xFF000000u;
    std::memcpy(out + i * 4, &v, 4);
  }
}

struct FillRows;

// What every pass of the fill reads: the image, its size, each pixel's known weight (stored for
// the columns of its row's reach) and each row's spans, the plate being written, and the vector
// forms of the row loops.
struct FillInput {
  const std::uint8_t* img = nullptr;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  const float* known = nullptr;
  const RowWork* work = nullptr;
  std::uint8_t* out = nullptr;
  const FillRows* rows = nullptr;

  // The known weight of a pixel: 1 outside its row's reach.
  float known_at(std::uint32_t x, std::uint32_t y) const {
    return work[y].reach.holds(x) ? known[std::size_t{y} * w + x] : 1.0f;
  }
};

// Level-1 columns the compose's planes take beyond those a row's fill span reads, so that the
// next image row can use them too.
constexpr std::uint32_t kPlaneMargin = 8;

// Values a plane of a pyramid row holds past its columns: a vector read from its last column
// stays inside it.
constexpr std::uint32_t kPlaneSpare = 16;

// Two rows of a coarser pyramid level (pulled and divided by their alpha) around a finer row,
// one channel per plane (R, G, B, alpha) from column `from` on with kPlaneSpare values to spare,
// and the finer row's vertical weight ty.
struct PullRows {
  const float* up[4] = {nullptr, nullptr, nullptr, nullptr};
  const float* down[4] = {nullptr, nullptr, nullptr, nullptr};
  std::int32_t from = 0;
  std::int32_t coarse_w = 0;
  float ty = 0.0f;
};

// The coarser level's rows `up` and `down` (RGBA floats) as planes of columns from .. to − 1 in
// planes[0..3] and planes[4..7].
inline void build_pull_rows(const float* up, const float* down, std::uint32_t from,
                            std::uint32_t to, std::int32_t coarse_w, float ty, float* const* planes,
                            PullRows& pr) {
  for (int c = 0; c < 4; ++c) {
    for (std::uint32_t i = from; i < to; ++i) {
      planes[c][i - from] = up[std::size_t{i} * 4 + c];
      planes[4 + c][i - from] = down[std::size_t{i} * 4 + c];
    }
    pr.up[c] = planes[c];
    pr.down[c] = planes[4 + c];
  }
  pr.from = static_cast<std::int32_t>(from);
  pr.coarse_w = coarse_w;
  pr.ty = ty;
}

// The colour and confidence planes of the column fill (one plane each, n pixels apiece).
struct ColumnPlanes {
  Scratch<float> values;
  float* planes[4] = {nullptr, nullptr, nullptr, nullptr};
};

// 1–3. The dilated mask turned into each pixel's known weight (`known`, w × h values, stored for
// the columns of each row's reach), with each row's spans of work in `work` (h of them).
void known_weights(std::span<const float> mask, std::uint32_t w, std::uint32_t h, int r,
                   float* known, RowWork* work);

// 4–5. The push of the pyramid: levels[0] holds the image's open columns only (its pixels are
// formed where they are read), then the coarser levels, up to level 6. Also copies the pixels
// the compose leaves as they are.
std::vector<Level> push_levels(const FillInput& in);

// 6. The pull, from the coarsest level down to level 1.
void pull_levels(std::vector<Level>& levels, const FillRows& rows);

// A pulled level's colours divided by their alpha, in place, where the alpha is above 0.00001.
void unpremultiply(Level& level);

// 8. The column fill's colour and confidence planes for the pixels it estimates.
ColumnPlanes fill_columns(const FillInput& in);

// The column fill of one row of a block of columns: lanes j of the block at image row y, with
// the nearest known pixel above (row, -1 for none, and its bytes) and below, and whether the
// pixel itself is known. Writes the colour and confidence planes of the lanes (their values are
// read only for the pixels the fill estimates) and moves the pixel below up to this row where
// this row's pixel is known.
struct ColumnLanes {
  std::int32_t y = 0;
  const std::int32_t* above = nullptr;
  const std::uint32_t* above_px = nullptr;
  std::int32_t* below = nullptr;
  std::uint32_t* below_px = nullptr;
  const std::uint8_t* row = nullptr;  // the image row at the block's first column
  const float* k = nullptr;           // known weights from the block's first column
  std::int64_t ua = 0;                // lanes ua .. ub - 1 may be unknown; the others are known
  std::int64_t ub = 0;
  float* planes[4] = {nullptr, nullptr, nullptr, nullptr};  // R, G, B, confidence at lane 0
};

// What the compose of one row reads. Indexed by column: the row's pixels, their known weights,
// the nearest known pixels left and right of the pixels the row fill estimates (-1 for none)
// with those pixels' bytes, and the column fill. Level 1 of the pyramid (pulled and divided by
// its alpha) is read at its two rows around the row, with the row's vertical weight ty.
struct ComposeRow {
  const std::uint8_t* img = nullptr;
  const float* k = nullptr;
  const std::int32_t* left = nullptr;
  const std::int32_t* right = nullptr;
  const std::uint32_t* left_px = nullptr;
  const std::uint32_t* right_px = nullptr;
  const float* col[4] = {nullptr, nullptr, nullptr, nullptr};  // R, G, B, confidence planes
  const float* up = nullptr;                                   // null without a coarser level
  const float* down = nullptr;
  std::int32_t coarse_w = 0;
  float ty = 0.0f;
  // The same two rows of level 1 one channel per plane (R, G, B, alpha), from column
  // planes_from on, with kPlaneSpare values to spare at the end, for the vector forms.
  const float* up_planes[4] = {nullptr, nullptr, nullptr, nullptr};
  const float* down_planes[4] = {nullptr, nullptr, nullptr, nullptr};
  std::int32_t planes_from = 0;
  std::uint8_t* out = nullptr;
};

// The fill's row loops in one vector form (fill_vector.cpp), each lane taking the plain form's
// operations in the same order. Each takes whole vectors from its first column (or pixel, or
// lane) and returns the first it left; the caller does the rest with the plain form, and the
// plain forms leave everything.
struct FillRows {
  // Whether the forms are vector forms (the pulls and the compose then read the planes of
  // PullRows and ComposeRow).
  bool vectors;
  // The pull of a finer row's pixels x0 .. x1 − 1 (RGBA floats, premultiplied) whose alpha is
  // below 0.999.
  std::uint32_t (*pull_row)(float* row, std::uint32_t x0, std::uint32_t x1, const PullRows& pr);
  // Level-1 pixels i0 .. i1 − 1 in the general form from the image rows r0 and r1 and their
  // known weights (k0 stored on reach0, k1 on reach1), while their blocks stay inside the row.
  std::uint32_t (*push_known)(const std::uint8_t* r0, const std::uint8_t* r1, const float* k0,
                              const float* k1, Span reach0, Span reach1, std::uint32_t w,
                              std::uint32_t i0, std::uint32_t i1, float* out);
  // Level-1 pixels i0 .. i1 − 1 of wholly known 2 × 2 blocks, while they stay inside the row.
  std::uint32_t (*average_blocks)(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t w,
                                  std::uint32_t i0, std::uint32_t i1, float* o);
  // Level-2 pixels i0 .. i1 − 1 of wholly known 4 × 4 blocks (rows[0..3] the image rows of the
  // block), while they stay inside the row.
  std::uint32_t (*average_blocks4)(const std::uint8_t* const* rows, std::uint32_t w,
                                   std::uint32_t i0, std::uint32_t i1, float* o);
  // The downward walk of the column fill over lanes j0 .. j1 − 1 of one row: where the pixel is
  // known (k > 0.85) the nearest known pixel above the rows below becomes this row's.
  std::size_t (*walk_down)(std::int32_t y, const float* k, const std::uint8_t* row, std::size_t j0,
                           std::size_t j1, std::int32_t* last, std::uint32_t* last_px);
  // The column fill of lanes j0 .. j1 − 1 of one row.
  std::int64_t (*column_lanes)(const ColumnLanes& cl, std::int64_t j0, std::int64_t j1);
  // The first column from x0 on whose known weight exceeds 0.85, or where the plain search is
  // to go on.
  std::int32_t (*first_known)(const float* k, std::int32_t x0, std::int32_t x1);
  // The compose of the row's columns x0 .. x1 − 1.
  std::int32_t (*compose_span)(const ComposeRow& r, std::int32_t x0, std::int32_t x1);
};

// The forms the vector path takes.
const FillRows& fill_rows();

// 7 and 9. Row fill and compose into the plate, a row at a time.
void compose_rows(const FillInput& in, std::vector<Level>& levels, const ColumnPlanes& col);

}  // namespace zavren::posture_clothes_ai::fill_passes
