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

// The downward walk of the column fill over lanes j0 .. of one row, eight at a time while
// j + 8 <= j1: where the pixel is known (k > 0.85) the nearest known pixel above the rows below
// becomes this row's (row y, its bytes). Returns the first lane not done.
[[gnu::target("avx2")]] std::size_t walk_down_avx2(std::int32_t y, const float* k,
                                                   const std::uint8_t* row, std::size_t j0,
                                                   std::size_t j1, std::int32_t* last,
                                                   std::uint32_t* last_px) {
  const __m256i yv = _mm256_set1_epi32(y);
  std::size_t j = j0;
  for (; j + 8 <= j1; j += 8) {
    const __m256i known = _mm256_castps_si256(
        _mm256_cmp_ps(_mm256_loadu_ps(k + j), _mm256_set1_ps(0.85f), _CMP_GT_OQ));
    auto* l = reinterpret_cast<__m256i*>(last + j);
    auto* lp = reinterpret_cast<__m256i*>(last_px + j);
    _mm256_storeu_si256(l, _mm256_blendv_epi8(_mm256_loadu_si256(l), yv, known));
    _mm256_storeu_si256(lp, _mm256_blendv_epi8(_mm256_loadu_si256(lp), load8(row + j * 4), known));
  }
  return j;
}

// column_lanes for eight lanes at a time with AVX2, each lane taking the plain form's operations
// in the same order; the last lanes take the plain form.
[[gnu::target("avx2"), gnu::always_inline]] inline void column_lanes_8(const ColumnLanes& cl,
                                                                       std::int64_t j0,
                                                                       std::int64_t j1) {
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i yv = _mm256_set1_epi32(cl.y);
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256i ua = _mm256_set1_epi32(static_cast<std::int32_t>(cl.ua));
  const __m256i ub = _mm256_set1_epi32(static_cast<std::int32_t>(cl.ub));
  std::int64_t j = j0;
  for (; j + 8 <= j1; j += 8) {
    const __m256i jv = _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(j)), iota);
    const __m256i px = load8(cl.row + j * 4);
    // Known: outside ua .. ub - 1, or k > 0.85.
    const __m256i inside =
        _mm256_andnot_si256(_mm256_cmpgt_epi32(ua, jv), _mm256_cmpgt_epi32(ub, jv));
    const __m256 known =
        _mm256_or_ps(_mm256_castsi256_ps(_mm256_xor_si256(inside, none)),
                     _mm256_cmp_ps(_mm256_loadu_ps(cl.k + j), _mm256_set1_ps(0.85f), _CMP_GT_OQ));
    const __m256i a = load8(cl.above + j);
    const __m256i b = load8(cl.below + j);
    const __m256i apx = load8(cl.above_px + j);
    const __m256i bpx = load8(cl.below_px + j);
    const __m256i known_i = _mm256_castps_si256(known);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cl.below + j),
                        _mm256_blendv_epi8(b, yv, known_i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cl.below_px + j),
                        _mm256_blendv_epi8(bpx, px, known_i));
    const __m256 has_a = _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, none));
    const __m256 has_b = _mm256_castsi256_ps(_mm256_cmpgt_epi32(b, none));
    const __m256 both = _mm256_and_ps(has_a, has_b);
    const __m256 da = _mm256_cvtepi32_ps(_mm256_sub_epi32(yv, a));
    const __m256 db = _mm256_cvtepi32_ps(_mm256_sub_epi32(b, yv));
    const __m256 wa = falloff8(da, 0.12f);
    const __m256 wb = falloff8(db, 0.12f);
    const __m256 wsum = _mm256_add_ps(wa, wb);
    const __m256 div = _mm256_max_ps(wsum, _mm256_set1_ps(0.000001f));
    // One side only: 0.9 / (1 + 0.14 d)^2 with d the distance to that side.
    const __m256 d = select8(has_a, da, db);
    const __m256 any = _mm256_or_ps(has_a, has_b);
    // (only lanes with one side take it; the division is left out when there are none)
    __m256 single = zero;
    if (_mm256_movemask_ps(_mm256_andnot_ps(both, any)) != 0) {
      const __m256 t = _mm256_add_ps(one, _mm256_mul_ps(_mm256_set1_ps(0.14f), d));
      single = _mm256_div_ps(_mm256_set1_ps(0.9f), _mm256_mul_ps(t, t));
    }
    __m256 diff = zero;
    for (int k = 0; k < 3; ++k) {
      const __m256 pa = channel8(apx, k);
      const __m256 pb = channel8(bpx, k);
      const __m256 mean =
          _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(wa, pa), _mm256_mul_ps(wb, pb)), div);
      diff = _mm256_add_ps(diff, _mm256_and_ps(_mm256_sub_ps(pa, pb), sign));
      const __m256 c = select8(both, mean, _mm256_and_ps(any, select8(has_a, pa, pb)));
      _mm256_storeu_ps(cl.planes[k] + j, c);
    }
    const __m256 f = select8(
        _mm256_cmp_ps(_mm256_div_ps(diff, _mm256_set1_ps(3.0f)), _mm256_set1_ps(18.0f), _CMP_LT_OQ),
        _mm256_set1_ps(1.4f), _mm256_set1_ps(0.85f));
    const __m256 conf_both = _mm256_min_ps(_mm256_mul_ps(wsum, f), _mm256_set1_ps(2.4f));
    _mm256_storeu_ps(cl.planes[3] + j, select8(both, conf_both, _mm256_and_ps(any, single)));
  }
  if (j < j1) column_lanes(cl, j, j1);
}

[[gnu::target("avx2")]] void column_lanes_avx2(const ColumnLanes& cl, std::int64_t j0,
                                               std::int64_t j1) {
  column_lanes_8(cl, j0, j1);
}

// As column_lanes_avx2, compiled where the processor has AVX-512 (32 vector registers).
[[gnu::target("avx2,avx512f,avx512vl,avx512bw,avx512dq")]] void column_lanes_avx512(
    const ColumnLanes& cl, std::int64_t j0, std::int64_t j1) {
  column_lanes_8(cl, j0, j1);
}

using ColumnLanesFn = void (*)(const ColumnLanes&, std::int64_t, std::int64_t);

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
      if (in.wide) j = walk_down_avx2(yi, kr, row, ua, ub, last, last_px);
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
               const std::uint32_t* above_px, ColumnLanesFn lanes, float* const* col_planes) {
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
      lanes(cl, 0, xn);
    }
  }
};

// The column fill of one block of kColumnBlock columns starting at xa: the nearest known pixel
// above each pixel found going down the block a row at a time (cache-friendly), the nearest
// below going up, then the lanes of each row. `above` and `above_px` hold kColumnBlock entries
// per image row.
void fill_column_block(const FillInput& in, std::uint32_t xa, std::int32_t* above,
                       std::uint32_t* above_px, ColumnLanesFn lanes, float* const* col_planes) {
  ColumnBlockWalk walk(in, xa);
  // Rows above the first and below the last that have pixels to estimate in this block are
  // known throughout it: the walks start next to those rows.
  std::int64_t ylo = 0;
  while (ylo < in.h && walk.unknown_in_block(static_cast<std::size_t>(ylo)).empty()) ++ylo;
  if (ylo == in.h) return;
  std::int64_t yhi = std::int64_t{in.h} - 1;
  while (walk.unknown_in_block(static_cast<std::size_t>(yhi)).empty()) --yhi;
  walk.walk_down(ylo, yhi, above, above_px);
  walk.walk_up(ylo, yhi, above, above_px, lanes, col_planes);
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
  const ColumnLanesFn lanes = use_avx512() ? column_lanes_avx512
                              : in.wide    ? column_lanes_avx2
                                           : column_lanes;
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
          fill_column_block(in, b * kColumnBlock, above, above_px, lanes, col.planes);
        }
      },
      1);
  return col;
}

}  // namespace zavren::posture_clothes_ai::fill_passes
