// The steps of the masked background fill (background_fill.cpp), shared by the files that hold
// them: the known weights (fill_known_weights.cpp), the pyramid push and pull
// (fill_pyramid.cpp), the column fill (fill_columns.cpp) and the row fill with the compose
// (fill_compose.cpp), with the types they hand one another and the vector helpers more than one
// of them uses.
//
// Thread safety: every step runs its rows or blocks on the data-parallel pool and writes only
// its own outputs.
#pragma once

#include <immintrin.h>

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

// Whether the AVX2 forms may run.
inline bool use_avx2() {
  return tool_common::vector_path_allows(tool_common::VectorPath::Avx2);
}

// Whether the widest forms may run: the AVX2 code compiled for AVX-512 processors.
inline bool use_avx512() {
  return tool_common::vector_path_allows(tool_common::VectorPath::Avx512);
}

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

// What every pass of the fill reads: the image, its size, each pixel's known weight (stored for
// the columns of its row's reach) and each row's spans, the plate being written, and whether
// the AVX2 forms run.
struct FillInput {
  const std::uint8_t* img = nullptr;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  const float* known = nullptr;
  const RowWork* work = nullptr;
  std::uint8_t* out = nullptr;
  bool wide = false;

  // The known weight of a pixel: 1 outside its row's reach.
  float known_at(std::uint32_t x, std::uint32_t y) const {
    return work[y].reach.holds(x) ? known[std::size_t{y} * w + x] : 1.0f;
  }
};

// Level-1 columns the compose's planes take beyond those a row's fill span reads, so that the
// next image row can use them too.
constexpr std::uint32_t kPlaneMargin = 8;

// Eight 32-bit values from p.
[[gnu::target("avx2")]] inline __m256i load8(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// The values of p at the eight offsets `picks` (0 .. 7).
[[gnu::target("avx2")]] inline __m256 pick8(const float* p, __m256i picks) {
  return _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), picks);
}

// Channel c of eight RGBA pixels as floats.
[[gnu::target("avx2")]] inline __m256 channel8(__m256i v, int c) {
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8 * c), _mm256_set1_epi32(255)));
}

// yes where the mask is set, no elsewhere.
[[gnu::target("avx2")]] inline __m256 select8(__m256 mask, __m256 yes, __m256 no) {
  return _mm256_blendv_ps(no, yes, mask);
}

// 1 / (1 + a d)^2.
[[gnu::target("avx2")]] inline __m256 falloff8(__m256 d, float a) {
  const __m256 t = _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(_mm256_set1_ps(a), d));
  return _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(t, t));
}

// Two rows of a coarser pyramid level (pulled and divided by their alpha) around a finer row,
// one channel per plane (R, G, B, alpha) from column `from` on with 7 columns to spare, and the
// finer row's vertical weight ty.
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

// The pull of eight finer pixels (colours p premultiplied, alpha) at the columns xf, the first
// lane the leftmost and the others at most 7 to its right, for the lanes set in `apply`: the
// plain form's operations in the same order (no fused multiply-adds; every value read is a
// number). Each lane's four neighbours lie at xa .. xa + 5 of the first lane's: eight values of
// each plane from there, picked per lane.
[[gnu::target("avx2")]] inline void pull8(const PullRows& pr, __m256 xf, __m256* p, __m256& alpha,
                                          __m256 apply) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 tiny = _mm256_set1_ps(0.00001f);
  const __m256 ty = _mm256_set1_ps(pr.ty);
  const __m256 omty = _mm256_set1_ps(1 - pr.ty);
  const __m256 cx = _mm256_min_ps(
      _mm256_max_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(xf, half), half), half), zero),
      _mm256_set1_ps(static_cast<float>(pr.coarse_w - 1)));
  const __m256i xa = _mm256_cvttps_epi32(cx);
  const __m256i xb = _mm256_min_epi32(_mm256_add_epi32(xa, _mm256_set1_epi32(1)),
                                      _mm256_set1_epi32(pr.coarse_w - 1));
  const __m256 tx = _mm256_sub_ps(cx, _mm256_cvtepi32_ps(xa));
  const __m256 omtx = _mm256_sub_ps(one, tx);
  const __m256 nw[4] = {_mm256_mul_ps(omtx, omty), _mm256_mul_ps(tx, omty), _mm256_mul_ps(omtx, ty),
                        _mm256_mul_ps(tx, ty)};
  const std::int32_t first = _mm256_cvtsi256_si32(xa);
  const __m256i base = _mm256_set1_epi32(first);
  const __m256i picks[2] = {_mm256_sub_epi32(xa, base), _mm256_sub_epi32(xb, base)};
  const std::size_t at = static_cast<std::size_t>(first - pr.from);
  const float* const* planes[2] = {pr.up, pr.down};
  __m256 acc[3] = {zero, zero, zero};
  __m256 total = zero;
  for (int n = 0; n < 4; ++n) {
    const __m256 a = pick8(planes[n / 2][3] + at, picks[n % 2]);
    const __m256 use = _mm256_cmp_ps(a, tiny, _CMP_GT_OQ);
    total = select8(use, _mm256_add_ps(total, nw[n]), total);
    for (int c = 0; c < 3; ++c) {
      const __m256 q = pick8(planes[n / 2][c] + at, picks[n % 2]);
      acc[c] = select8(use, _mm256_add_ps(acc[c], _mm256_mul_ps(nw[n], q)), acc[c]);
    }
  }
  const __m256 pulled = _mm256_and_ps(apply, _mm256_cmp_ps(total, tiny, _CMP_GT_OQ));
  const __m256 rest = _mm256_sub_ps(one, alpha);
  for (int c = 0; c < 3; ++c) {
    p[c] = select8(pulled, _mm256_add_ps(p[c], _mm256_mul_ps(_mm256_div_ps(acc[c], total), rest)),
                   p[c]);
  }
  alpha = select8(pulled, one, alpha);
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

// 6. The pull, from the coarsest level down to level 1 (`wide`: the AVX2 forms run).
void pull_levels(std::vector<Level>& levels, bool wide);

// A pulled level's colours divided by their alpha, in place, where the alpha is above 0.00001.
void unpremultiply(Level& level);

// 8. The column fill's colour and confidence planes for the pixels it estimates.
ColumnPlanes fill_columns(const FillInput& in);

// 7 and 9. Row fill and compose into the plate, a row at a time.
void compose_rows(const FillInput& in, std::vector<Level>& levels, const ColumnPlanes& col);

}  // namespace zavren::posture_clothes_ai::fill_passes
