#include "zavren/posture_clothes_ai/background_fill.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/pixel_math.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/thread_arena.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::posture_clothes_ai {

using support::parallel_rows;
using tool_common::Scratch;
using tool_common::ThreadArena;

namespace {

// Whether the AVX2 forms may run.
bool use_avx2() {
  return tool_common::vector_path_allows(tool_common::VectorPath::Avx2);
}

// Whether the widest forms may run: the AVX2 code compiled for AVX-512 processors.
bool use_avx512() {
  return tool_common::vector_path_allows(tool_common::VectorPath::Avx512);
}

// The first index below n where src holds a value above 0 (not a number is not), else n;
// eight values at a time.
[[gnu::target("avx2")]] std::int64_t first_positive_avx2(const float* src, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const int m = _mm256_movemask_ps(
        _mm256_cmp_ps(_mm256_loadu_ps(src + i), _mm256_setzero_ps(), _CMP_GT_OQ));
    if (m != 0) return i + std::countr_zero(static_cast<unsigned>(m));
  }
  while (i < n && !(src[i] > 0.0f)) ++i;
  return i;
}

// The last index where src (n values, one of them above 0) holds a value above 0.
[[gnu::target("avx2")]] std::int64_t last_positive_avx2(const float* src, std::int64_t n) {
  std::int64_t i = n;
  for (; i >= 8; i -= 8) {
    const int m = _mm256_movemask_ps(
        _mm256_cmp_ps(_mm256_loadu_ps(src + i - 8), _mm256_setzero_ps(), _CMP_GT_OQ));
    if (m != 0) return i - 8 + 31 - std::countl_zero(static_cast<unsigned>(m));
  }
  do --i;
  while (!(src[i] > 0.0f));
  return i;
}

// The first column from x0 on whose known weight exceeds 0.85, looking eight at a time while
// x + 8 <= x1; returns where the plain search is to go on (a column whose weight is above 0.85,
// or the first of fewer than eight left).
[[gnu::target("avx2")]] std::int32_t first_known_avx2(const float* k, std::int32_t x0,
                                                      std::int32_t x1) {
  std::int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    const int m = _mm256_movemask_ps(
        _mm256_cmp_ps(_mm256_loadu_ps(k + x), _mm256_set1_ps(0.85f), _CMP_GT_OQ));
    if (m != 0) return x + std::countr_zero(static_cast<unsigned>(m));
  }
  return x;
}

// The maximum over src[x − r .. x + r] (inside the row) for x from x0 on, in chunks of 64
// columns while x + 64 <= x1; returns the first column not done. The values are first taken as
// max(v, 0) (0 for values that are not numbers, as the plain form passes over them and starts
// at 0); the maximum of numbers does not depend on the order in which it is taken, so each
// chunk takes maxima over 2, 4, 8 and 16 neighbours and then the window of 2r + 1 as the
// maximum of two overlapping power-of-two runs.
[[gnu::target("avx2")]] std::int64_t row_max_avx2(const float* src, int r, std::int64_t x0,
                                                  std::int64_t x1, float* dst) {
  constexpr int kChunk = 64;
  const int len = 2 * r + 1;
  int run = 1;
  while (run * 2 <= len) run *= 2;
  // runs[i] holds the maximum over the `run` values from chunk position i; kChunk + 2r of them
  // are read, and the buffer leaves room for whole vectors past them.
  // (positions past those filled are read only for results that are not used)
  alignas(32) float a[kChunk + 2 * 8 + 24] = {};
  alignas(32) float b[kChunk + 2 * 8 + 24] = {};
  const int span = kChunk + 2 * r;
  std::int64_t x = x0;
  for (; x + kChunk <= x1; x += kChunk) {
    const float* from = src + x - r;
    int i = 0;
    for (; i + 8 <= span; i += 8) {
      _mm256_store_ps(a + i, _mm256_max_ps(_mm256_loadu_ps(from + i), _mm256_setzero_ps()));
    }
    if (i < span) {
      _mm256_storeu_ps(a + span - 8,
                       _mm256_max_ps(_mm256_loadu_ps(from + span - 8), _mm256_setzero_ps()));
    }
    float* cur = a;
    float* next = b;
    for (int width = 1; width < run; width *= 2) {
      // next[i] = max(cur[i], cur[i + width]) for the positions still needed.
      const int count = span - 2 * width + 1;
      for (int i = 0; i < count; i += 8) {
        _mm256_store_ps(next + i,
                        _mm256_max_ps(_mm256_loadu_ps(cur + i), _mm256_loadu_ps(cur + i + width)));
      }
      std::swap(cur, next);
    }
    for (int i = 0; i < kChunk; i += 8) {
      _mm256_storeu_ps(dst + x + i, _mm256_max_ps(_mm256_loadu_ps(cur + i),
                                                  _mm256_loadu_ps(cur + i + len - run)));
    }
  }
  return x;
}

// The known weights of columns x0 .. x1 − 1 of a row from the horizontal maxima of the marked
// rows of its window (`count` rows, none not a number): the maximum over them from 0, then
// clamp((0.16 − d) / 0.16, 0, 1). Eight columns at a time; the last ones plainly.
void known_span(const float* const* src, int count, std::int64_t x0, std::int64_t x1, float* dst) {
  for (std::int64_t x = x0; x < x1; ++x) {
    float v = 0.0f;
    for (int i = 0; i < count; ++i) v = std::max(v, src[i][x]);
    dst[x] = std::clamp((0.16f - v) / 0.16f, 0.0f, 1.0f);
  }
}

[[gnu::target("avx2")]] void known_span_avx2(const float* const* src, int count, std::int64_t x0,
                                             std::int64_t x1, float* dst) {
  const __m256 c016 = _mm256_set1_ps(0.16f);
  std::int64_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    __m256 m = _mm256_setzero_ps();
    for (int i = 0; i < count; ++i) m = _mm256_max_ps(_mm256_loadu_ps(src[i] + x), m);
    const __m256 k = _mm256_div_ps(_mm256_sub_ps(c016, m), c016);
    _mm256_storeu_ps(dst + x,
                     _mm256_min_ps(_mm256_max_ps(k, _mm256_setzero_ps()), _mm256_set1_ps(1.0f)));
  }
  known_span(src, count, x, x1, dst);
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
std::uint32_t band_rows(const Level& level) {
  return std::size_t{level.w} * level.h < (std::size_t{1} << 16) ? std::max(level.h, 1u) : 8;
}

// The columns of a coarser level whose 2 × 2 blocks meet the finer span s.
Span halved(Span s) {
  if (s.empty()) return {};
  return {s.a / 2, (s.b + 1) / 2};
}

// The R, G, B bytes of `count` pixels with alpha 255.
void copy_opaque(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  static_assert(std::endian::native == std::endian::little);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v;
    std::memcpy(&v, in + i * 4, 4);
    v |= 0xFF000000u;
    std::memcpy(out + i * 4, &v, 4);
  }
}

// A pulled level's colours divided by their alpha, in place, where the alpha exceeds 0.00001
// (only those pixels contribute to a pull): each coarser pixel is read by about sixteen finer
// ones, so its quotients are formed once instead of at every read, with the same values. An
// opaque pixel divides by 1 and keeps its values, so only the open columns are visited.
void unpremultiply(Level& level) {
  parallel_rows(
      level.h,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
          const Span s = level.open[y];
          for (std::int64_t x = s.a; x < s.b; ++x) {
            float* q =
                level.px.data() + (std::size_t{y} * level.w + static_cast<std::size_t>(x)) * 4;
            if (!(q[3] > 0.00001f)) continue;
            for (int c = 0; c < 3; ++c) q[c] = q[c] / q[3];
          }
        }
      },
      band_rows(level));
}

// The pull of one finer pixel p (premultiplied colour and alpha, alpha below 0.999) at (x, y)
// from the coarser level, already pulled and unpremultiplied.
inline void pull_pixel(float* p, std::uint32_t x, std::uint32_t y, const Level& coarse) {
  const float cx = std::clamp((static_cast<float>(x) + 0.5f) * 0.5f - 0.5f, 0.0f,
                              static_cast<float>(coarse.w - 1));
  const float cy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f,
                              static_cast<float>(coarse.h - 1));
  const auto x0 = static_cast<std::uint32_t>(std::floor(cx));
  const auto y0 = static_cast<std::uint32_t>(std::floor(cy));
  const std::uint32_t x1 = std::min(x0 + 1, coarse.w - 1);
  const std::uint32_t y1 = std::min(y0 + 1, coarse.h - 1);
  const float tx = cx - static_cast<float>(x0);
  const float ty = cy - static_cast<float>(y0);
  const std::uint32_t nx[4] = {x0, x1, x0, x1};
  const std::uint32_t ny[4] = {y0, y0, y1, y1};
  const float nw[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
  float acc[3] = {0, 0, 0};
  float total = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const float* q = coarse.px.data() + (std::size_t{ny[k]} * coarse.w + nx[k]) * 4;
    if (!(q[3] > 0.00001f)) continue;
    total += nw[k];
    for (int c = 0; c < 3; ++c) acc[c] += nw[k] * q[c];
  }
  if (total > 0.00001f) {
    for (int c = 0; c < 3; ++c) p[c] = p[c] + (acc[c] / total) * (1.0f - p[3]);
    p[3] = 1.0f;
  }
}

// Columns per block of the maximum filter, whose running maxima stay in registers.
constexpr int kMaxBlock = 16;

// The running maxima of 16 columns, starting at 0. Each step keeps m where the new value is
// not above it (the maxps rule with the new value first), which is std::max(m, v): values that
// are not numbers are passed over.
struct MaxBlock {
  __m128 m[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  void take(const float* v) {
    for (int j = 0; j < 4; ++j) m[j] = _mm_max_ps(_mm_loadu_ps(v + 4 * j), m[j]);
  }
  void store(float* out) const {
    for (int j = 0; j < 4; ++j) _mm_storeu_ps(out + 4 * j, m[j]);
  }
};

// The maximum of src over columns x − r .. x + r (clipped to the row) for the columns of s.
void row_maximum(const float* src, std::int64_t w, int r, Span s, float* dst) {
  // The maximum ignores values that are not numbers, so its order does not matter: the
  // columns whose window stays inside the row take it a block of columns at a time.
  const std::int64_t in0 = std::max<std::int64_t>(s.a, std::min<std::int64_t>(r, w));
  const std::int64_t in1 = std::max<std::int64_t>(std::min<std::int64_t>(s.b, w - r), in0);
  auto edge = [&](std::int64_t x) {
    float m = 0.0f;
    const std::int64_t a = std::max<std::int64_t>(x - r, 0);
    const std::int64_t b = std::min<std::int64_t>(x + r, w - 1);
    for (std::int64_t k = a; k <= b; ++k) m = std::max(m, src[k]);
    dst[x] = m;
  };
  for (std::int64_t x = s.a; x < std::min(in0, s.b); ++x) edge(x);
  std::int64_t x = in0;
  if (use_avx2()) x = row_max_avx2(src, r, x, in1, dst);
  for (; x + kMaxBlock <= in1; x += kMaxBlock) {
    MaxBlock m;
    for (std::int64_t k = -r; k <= r; ++k) m.take(src + x + k);
    m.store(dst + x);
  }
  for (; x < in1; ++x) {
    float m = 0.0f;
    for (std::int64_t k = -r; k <= r; ++k) m = std::max(m, src[x + k]);
    dst[x] = m;
  }
  for (std::int64_t x = std::max(in1, s.a); x < s.b; ++x) edge(x);
}

// The square maximum filter of side 2r + 1 turned into the known weight, for the columns each
// row's window of the mask reaches, with the spans of work of every row.
void known_weights(std::span<const float> mask, std::uint32_t w, std::uint32_t h, int r,
                   float* known, RowWork* work) {
  const std::size_t n = std::size_t{w} * h;
  const std::int64_t wi = w;
  const std::int64_t hi = h;
  // Each mask row's columns from its first to its last value above 0, widened by r: outside
  // them the row's maximum is 0 (it starts at 0 and passes over values that are not numbers).
  const bool wide = use_avx2();
  std::vector<Span> dilated(h);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* src = mask.data() + std::size_t{y} * w;
      std::int64_t first = 0;
      if (wide) {
        first = first_positive_avx2(src, wi);
      } else {
        while (first < wi && !(src[first] > 0.0f)) ++first;
      }
      if (first == wi) {
        dilated[y] = {};
        continue;
      }
      std::int64_t last = wi - 1;
      if (wide) {
        last = last_positive_avx2(src, wi);
      } else {
        while (!(src[last] > 0.0f)) --last;
      }
      dilated[y] = {std::max<std::int64_t>(first - r, 0), std::min<std::int64_t>(last + r + 1, wi)};
    }
  });
  // The column maximum of a row reads the rows r above to r below it: a row's reach is what
  // their spans cover, and a marked row's horizontal maximum is needed wherever the reach of a
  // row within r of it goes.
  std::vector<Span> needed(h);
  for (std::int64_t y = 0; y < hi; ++y) {
    Span s;
    for (std::int64_t j = std::max<std::int64_t>(y - r, 0);
         j <= std::min<std::int64_t>(y + r, hi - 1); ++j)
      s.take(dilated[static_cast<std::size_t>(j)]);
    work[y] = {s, {}, {}};
  }
  for (std::int64_t y = 0; y < hi; ++y) {
    if (dilated[static_cast<std::size_t>(y)].empty()) continue;
    Span s;
    for (std::int64_t j = std::max<std::int64_t>(y - r, 0);
         j <= std::min<std::int64_t>(y + r, hi - 1); ++j)
      s.take(work[j].reach);
    needed[static_cast<std::size_t>(y)] = s;
  }

  Scratch<float> rows(n);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      if (dilated[y].empty()) continue;
      row_maximum(mask.data() + std::size_t{y} * w, wi, r, needed[y],
                  rows.data() + std::size_t{y} * w);
    }
  });
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
      RowWork& rw = work[y];
      if (rw.reach.empty()) continue;
      const std::int64_t a = std::max<std::int64_t>(y - r, 0);
      const std::int64_t b = std::min<std::int64_t>(y + r, hi - 1);
      // Rows with no value above 0 have a maximum of 0 throughout and change nothing.
      const float* src[17];  // the window holds at most 2 × 8 + 1 rows
      int count = 0;
      for (std::int64_t j = a; j <= b; ++j) {
        if (!dilated[static_cast<std::size_t>(j)].empty())
          src[count++] = rows.data() + static_cast<std::size_t>(j) * w;
      }
      float* dst = known + static_cast<std::size_t>(y) * w;
      if (wide) {
        known_span_avx2(src, count, rw.reach.a, rw.reach.b, dst);
      } else {
        known_span(src, count, rw.reach.a, rw.reach.b, dst);
      }
      // The first and last columns where a test holds.
      auto hull = [&](auto holds) {
        std::int64_t x0 = rw.reach.a;
        while (x0 < rw.reach.b && !holds(dst[x0])) ++x0;
        if (x0 == rw.reach.b) return Span{};
        std::int64_t x1 = rw.reach.b - 1;
        while (!holds(dst[x1])) --x1;
        return Span{x0, x1 + 1};
      };
      const Span fill = hull([](float k) { return !(k >= 0.98f); });
      const Span unknown = hull([](float k) { return !(k > 0.85f); });
      rw.fill = fill;
      rw.unknown = unknown;
    }
  });
}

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
  // planes_from on, with at least 7 columns to spare at the end, for the vector paths.
  const float* up_planes[4] = {nullptr, nullptr, nullptr, nullptr};
  const float* down_planes[4] = {nullptr, nullptr, nullptr, nullptr};
  std::int32_t planes_from = 0;
  std::uint8_t* out = nullptr;
};

// The compose of the row's columns x0 .. x1 − 1. Written without branches, one column after
// another with nothing carried between them, so that the compiler turns it into vector code for
// the wider instruction sets below; each value comes from the same operations in the same order
// as a pixel-by-pixel reading of the steps (a choice between two values picks one, it never
// changes one), so every instruction set gives the same bytes.
template <bool kPulled>
[[gnu::always_inline]] inline void compose_span(const ComposeRow& r, std::int32_t x0,
                                                std::int32_t x1) {
  static_assert(std::endian::native == std::endian::little);
  // The row's pointers held in locals: the stores to the output could otherwise alias them and
  // force a reload every column.
  const std::uint8_t* const img = r.img;
  const float* const kr = r.k;
  const std::int32_t* const left = r.left;
  const std::int32_t* const right = r.right;
  const std::uint32_t* const left_px = r.left_px;
  const std::uint32_t* const right_px = r.right_px;
  const float* const col[4] = {r.col[0], r.col[1], r.col[2], r.col[3]};
  const float* const up = r.up;
  const float* const down = r.down;
  const std::int32_t coarse_w = r.coarse_w;
  std::uint8_t* const out = r.out;
  const float cx_max = static_cast<float>(coarse_w - 1);
  const float ty = r.ty;
  for (std::int32_t x = x0; x < x1; ++x) {
    std::uint32_t px;
    std::memcpy(&px, img + static_cast<std::size_t>(x) * 4, 4);
    const float k = kr[x];
    float ip[3];
    for (int c = 0; c < 3; ++c) ip[c] = static_cast<float>((px >> (8 * c)) & 255u);

    // Level 0 of the pyramid at this pixel, (R k, G k, B k, k), pulled from level 1.
    float p[3] = {ip[0] * k, ip[1] * k, ip[2] * k};
    float alpha = k;
    if constexpr (kPulled) {
      const float cx = std::clamp((static_cast<float>(x) + 0.5f) * 0.5f - 0.5f, 0.0f, cx_max);
      const auto xa = static_cast<std::int32_t>(cx);  // cx >= 0: truncation is the floor
      const std::int32_t xb = std::min(xa + 1, coarse_w - 1);
      const float tx = cx - static_cast<float>(xa);
      const float nw[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
      const float* q[4] = {up + xa * 4, up + xb * 4, down + xa * 4, down + xb * 4};
      float acc[3] = {0.0f, 0.0f, 0.0f};
      float total = 0.0f;
      for (int n = 0; n < 4; ++n) {
        const bool use = q[n][3] > 0.00001f;
        total = use ? total + nw[n] : total;
        for (int c = 0; c < 3; ++c) acc[c] = use ? acc[c] + nw[n] * q[n][c] : acc[c];
      }
      const bool pulled = total > 0.00001f;
      for (int c = 0; c < 3; ++c) p[c] = pulled ? p[c] + (acc[c] / total) * (1.0f - alpha) : p[c];
      alpha = pulled ? 1.0f : alpha;
    }
    const float pa = std::max(alpha, 0.0001f);

    // Row fill, from one or both nearest known pixels; nothing for known pixels.
    const bool unknown = !(k > 0.85f);
    const std::int32_t l = left[x];
    const std::int32_t rr = right[x];
    const bool has_l = unknown && l >= 0;
    const bool has_r = unknown && rr >= 0;
    const float dl = static_cast<float>(x - l);
    const float dr = static_cast<float>(rr - x);
    const float wl = 1.0f / ((1.0f + 0.18f * dl) * (1.0f + 0.18f * dl));
    const float wr = 1.0f / ((1.0f + 0.18f * dr) * (1.0f + 0.18f * dr));
    const float hdiv = std::max(wl + wr, 0.000001f);
    const bool both = has_l && has_r;
    float hc = both ? std::min(wl + wr, 2.0f) : (has_l ? wl : (has_r ? wr : 0.0f));
    float hrgb[3];
    for (int c = 0; c < 3; ++c) {
      const auto lc = static_cast<float>((left_px[x] >> (8 * c)) & 255u);
      const auto rc = static_cast<float>((right_px[x] >> (8 * c)) & 255u);
      hrgb[c] = both ? (wl * lc + wr * rc) / hdiv : (has_l ? lc : (has_r ? rc : 0.0f));
    }
    // Column fill.
    // (read for every pixel, so that the loop has no branch; kept only for the pixels it
    // estimates)
    float cf[4];
    for (int c = 0; c < 4; ++c) cf[c] = col[c][x];
    const float v = unknown ? cf[3] : 0.0f;
    float vrgb[3];
    for (int c = 0; c < 3; ++c) vrgb[c] = unknown ? cf[c] : 0.0f;

    const float div = std::max(v + hc + 0.06f, 0.00001f);
    std::uint32_t o = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      const float fill = (vrgb[c] * v + hrgb[c] * hc + (p[c] / pa) * 0.06f) / div;
      float t = fill * (1.0f - k) + ip[c] * k;
      // Clamped to 0 .. 255 and cut toward zero, not-a-number to 0.
      t = t > 0.0f ? t : 0.0f;
      t = t >= 255.0f ? 255.0f : t;
      o |= static_cast<std::uint32_t>(static_cast<std::int32_t>(t)) << (8 * c);
    }
    // Pixels with k >= 0.98 keep the image's colour.
    o = k >= 0.98f ? (px | 0xFF000000u) : o;
    std::memcpy(out + static_cast<std::size_t>(x) * 4, &o, 4);
  }
}

void compose_span_plain(const ComposeRow& r, std::int32_t x0, std::int32_t x1) {
  if (r.up != nullptr) {
    compose_span<true>(r, x0, x1);
  } else {
    compose_span<false>(r, x0, x1);
  }
}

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
void build_pull_rows(const float* up, const float* down, std::uint32_t from, std::uint32_t to,
                     std::int32_t coarse_w, float ty, float* const* planes, PullRows& pr) {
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

// The pull of a finer row's pixels x0 .. (RGBA floats, premultiplied) whose alpha is below
// 0.999, eight at a time while x + 8 <= x1; returns the first column not done. The pixels are
// read in the lane order 0, 2, 4, 6, 1, 3, 5, 7 (what the transposes give), which changes no
// lane's arithmetic.
[[gnu::target("avx2")]] std::uint32_t pull_row_avx2(float* row, std::uint32_t x0, std::uint32_t x1,
                                                    const PullRows& pr) {
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  std::uint32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    float* q = row + std::size_t{x} * 4;
    const __m256 a0 = _mm256_loadu_ps(q);
    const __m256 a1 = _mm256_loadu_ps(q + 8);
    const __m256 a2 = _mm256_loadu_ps(q + 16);
    const __m256 a3 = _mm256_loadu_ps(q + 24);
    const __m256 t0 = _mm256_unpacklo_ps(a0, a1);
    const __m256 t1 = _mm256_unpackhi_ps(a0, a1);
    const __m256 t2 = _mm256_unpacklo_ps(a2, a3);
    const __m256 t3 = _mm256_unpackhi_ps(a2, a3);
    __m256 alpha = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 need = _mm256_cmp_ps(alpha, _mm256_set1_ps(0.999f), _CMP_LT_OQ);
    if (_mm256_movemask_ps(need) == 0) continue;
    __m256 p[3] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                   _mm256_shuffle_ps(t1, t3, 0x44)};
    const __m256 xf = _mm256_cvtepi32_ps(
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(x)), order));
    pull8(pr, xf, p, alpha, need);
    const __m256 u0 = _mm256_unpacklo_ps(p[0], p[1]);
    const __m256 u1 = _mm256_unpacklo_ps(p[2], alpha);
    const __m256 u2 = _mm256_unpackhi_ps(p[0], p[1]);
    const __m256 u3 = _mm256_unpackhi_ps(p[2], alpha);
    _mm256_storeu_ps(q, _mm256_shuffle_ps(u0, u1, 0x44));
    _mm256_storeu_ps(q + 8, _mm256_shuffle_ps(u0, u1, 0xEE));
    _mm256_storeu_ps(q + 16, _mm256_shuffle_ps(u2, u3, 0x44));
    _mm256_storeu_ps(q + 24, _mm256_shuffle_ps(u2, u3, 0xEE));
  }
  return x;
}

// compose_span for eight columns at a time with AVX2, each lane taking the operations of the
// plain form in the same order (no fused multiply-adds; min and max pick the same operand as the
// plain form's comparisons for every value that occurs here: none is not-a-number); the last
// columns take the plain form.
template <bool kPulled>
[[gnu::target("avx2"), gnu::always_inline]] inline void compose_span_avx2_t(const ComposeRow& r,
                                                                            std::int32_t x0,
                                                                            std::int32_t x1) {
  const std::uint8_t* const img = r.img;
  const float* const kr = r.k;
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i opaque = _mm256_set1_epi32(static_cast<std::int32_t>(0xFF000000u));
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  PullRows pull_rows;
  for (int c = 0; c < 4; ++c) {
    pull_rows.up[c] = r.up_planes[c];
    pull_rows.down[c] = r.down_planes[c];
  }
  pull_rows.from = r.planes_from;
  pull_rows.coarse_w = r.coarse_w;
  pull_rows.ty = r.ty;
  std::int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    const __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(x), iota);
    const __m256 xf = _mm256_cvtepi32_ps(xi);
    const __m256i px =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(img + std::size_t(x) * 4));
    const __m256 k = _mm256_loadu_ps(kr + x);
    __m256 ip[3];
    __m256 p[3];
    for (int c = 0; c < 3; ++c) {
      ip[c] = channel8(px, c);
      p[c] = _mm256_mul_ps(ip[c], k);
    }
    __m256 alpha = k;
    if constexpr (kPulled) {
      pull8(pull_rows, xf, p, alpha, _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
    }
    const __m256 pa = _mm256_max_ps(alpha, _mm256_set1_ps(0.0001f));

    const __m256 unknown = _mm256_cmp_ps(k, _mm256_set1_ps(0.85f), _CMP_NGT_UQ);
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.left + x));
    const __m256i rr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.right + x));
    const __m256i none = _mm256_set1_epi32(-1);
    const __m256 has_l = _mm256_and_ps(unknown, _mm256_castsi256_ps(_mm256_cmpgt_epi32(l, none)));
    const __m256 has_r = _mm256_and_ps(unknown, _mm256_castsi256_ps(_mm256_cmpgt_epi32(rr, none)));
    const __m256 both = _mm256_and_ps(has_l, has_r);
    const __m256 wl = falloff8(_mm256_cvtepi32_ps(_mm256_sub_epi32(xi, l)), 0.18f);
    const __m256 wr = falloff8(_mm256_cvtepi32_ps(_mm256_sub_epi32(rr, xi)), 0.18f);
    const __m256 wsum = _mm256_add_ps(wl, wr);
    const __m256 hdiv = _mm256_max_ps(wsum, _mm256_set1_ps(0.000001f));
    const __m256 hc = select8(both, _mm256_min_ps(wsum, _mm256_set1_ps(2.0f)),
                              select8(has_l, wl, select8(has_r, wr, zero)));
    const __m256i lpx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.left_px + x));
    const __m256i rpx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.right_px + x));
    const __m256 v = _mm256_and_ps(unknown, _mm256_loadu_ps(r.col[3] + x));
    const __m256 div = _mm256_max_ps(_mm256_add_ps(_mm256_add_ps(v, hc), _mm256_set1_ps(0.06f)),
                                     _mm256_set1_ps(0.00001f));
    const __m256 keep = _mm256_sub_ps(one, k);
    // Pulled pixels have alpha 1, and a value divided by 1 is itself: when every lane is so,
    // the divisions are left out.
    const bool opaque_pyramid = _mm256_movemask_ps(_mm256_cmp_ps(pa, one, _CMP_EQ_OQ)) == 0xFF;
    __m256i o = opaque;
    for (int c = 0; c < 3; ++c) {
      const __m256 lc = channel8(lpx, c);
      const __m256 rc = channel8(rpx, c);
      const __m256 hrgb = select8(
          both, _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(wl, lc), _mm256_mul_ps(wr, rc)), hdiv),
          select8(has_l, lc, select8(has_r, rc, zero)));
      const __m256 vrgb = _mm256_and_ps(unknown, _mm256_loadu_ps(r.col[c] + x));
      const __m256 fill = _mm256_div_ps(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vrgb, v), _mm256_mul_ps(hrgb, hc)),
                        _mm256_mul_ps(opaque_pyramid ? p[c] : _mm256_div_ps(p[c], pa),
                                      _mm256_set1_ps(0.06f))),
          div);
      __m256 t = _mm256_add_ps(_mm256_mul_ps(fill, keep), _mm256_mul_ps(ip[c], k));
      t = _mm256_min_ps(_mm256_max_ps(t, zero), _mm256_set1_ps(255.0f));
      o = _mm256_or_si256(o, _mm256_slli_epi32(_mm256_cvttps_epi32(t), 8 * c));
    }
    const __m256 copy = _mm256_cmp_ps(k, _mm256_set1_ps(0.98f), _CMP_GE_OQ);
    o = _mm256_castps_si256(
        select8(copy, _mm256_castsi256_ps(_mm256_or_si256(px, opaque)), _mm256_castsi256_ps(o)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.out + std::size_t(x) * 4), o);
  }
  if (x < x1) compose_span<kPulled>(r, x, x1);
}

[[gnu::target("avx2")]] void compose_span_avx2(const ComposeRow& r, std::int32_t x0,
                                               std::int32_t x1) {
  if (r.up != nullptr) {
    compose_span_avx2_t<true>(r, x0, x1);
  } else {
    compose_span_avx2_t<false>(r, x0, x1);
  }
}

// The same code where the processor has AVX-512: still eight lanes, but with 32 vector
// registers the compiler need not keep values on the stack. The same operations, the same bytes.
[[gnu::target("avx2,avx512f,avx512vl,avx512bw,avx512dq")]] void compose_span_avx512(
    const ComposeRow& r, std::int32_t x0, std::int32_t x1) {
  if (r.up != nullptr) {
    compose_span_avx2_t<true>(r, x0, x1);
  } else {
    compose_span_avx2_t<false>(r, x0, x1);
  }
}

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

// The sums over the rows r0 and r1 of the R, G, B, A bytes of the pixels 2i and 2i + 1.
[[gnu::target("avx2")]] inline __m256i pair_sum8(const std::uint8_t* r0, const std::uint8_t* r1,
                                                 std::uint32_t i) {
  const __m256i a = _mm256_cvtepu8_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + std::size_t{i} * 8)));
  const __m256i b = _mm256_cvtepu8_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + std::size_t{i} * 8)));
  return _mm256_add_epi32(a, b);
}

// The known weights of the sixteen columns x .. x + 15 of a row whose weights are stored on
// `reach` (1 elsewhere), split into the even and the odd columns.
[[gnu::target("avx2")]] inline void weights16(const float* k, Span reach, std::int32_t x,
                                              __m256& even, __m256& odd) {
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256i ra = _mm256_set1_epi32(static_cast<std::int32_t>(reach.a));
  const __m256i rb = _mm256_set1_epi32(static_cast<std::int32_t>(reach.b));
  __m256 half[2];
  for (int h = 0; h < 2; ++h) {
    const __m256i col = _mm256_add_epi32(_mm256_set1_epi32(x + 8 * h), iota);
    const __m256i inside =
        _mm256_andnot_si256(_mm256_cmpgt_epi32(ra, col), _mm256_cmpgt_epi32(rb, col));
    half[h] = _mm256_blendv_ps(one, _mm256_loadu_ps(k + x + 8 * h), _mm256_castsi256_ps(inside));
  }
  even = _mm256_castpd_ps(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(half[0], half[1], _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
  odd = _mm256_castpd_ps(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(half[0], half[1], _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
}

// The sixteen RGBA pixels x .. x + 15 of a row, split into the even and the odd ones.
[[gnu::target("avx2")]] inline void pixels16(const std::uint8_t* row, std::int32_t x, __m256i& even,
                                             __m256i& odd) {
  const __m256 a = _mm256_castsi256_ps(load8(row + std::size_t(x) * 4));
  const __m256 b = _mm256_castsi256_ps(load8(row + std::size_t(x + 8) * 4));
  even = _mm256_castpd_si256(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
  odd = _mm256_castpd_si256(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
}

// The first pyramid level's pixels from i0 on in the general form, eight at a time while their
// blocks stay inside the row and i < i1, from the image rows r0 and r1 and their known weights
// (k0 stored on reach0, k1 on reach1); each lane sums in the plain form's order (upper row
// first, left pixel first). Returns the first pixel not done.
[[gnu::target("avx2")]] std::uint32_t push_known_avx2(const std::uint8_t* r0,
                                                      const std::uint8_t* r1, const float* k0,
                                                      const float* k1, Span reach0, Span reach1,
                                                      std::uint32_t w, std::uint32_t i0,
                                                      std::uint32_t i1, float* out) {
  const std::uint32_t end = std::min(i1, w / 2);  // 2i + 1 < w for every pixel done
  const std::uint8_t* rows[2] = {r0, r1};
  const float* ks[2] = {k0, k1};
  const Span reaches[2] = {reach0, reach1};
  std::uint32_t i = i0;
  for (; i + 8 <= end; i += 8) {
    const auto x = static_cast<std::int32_t>(2 * i);
    __m256 sum[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                     _mm256_setzero_ps()};
    for (int t = 0; t < 2; ++t) {
      __m256 ke, ko;
      __m256i pe, po;
      weights16(ks[t], reaches[t], x, ke, ko);
      pixels16(rows[t], x, pe, po);
      for (int c = 0; c < 3; ++c) {
        sum[c] = _mm256_add_ps(sum[c], _mm256_mul_ps(channel8(pe, c), ke));
        sum[c] = _mm256_add_ps(sum[c], _mm256_mul_ps(channel8(po, c), ko));
      }
      sum[3] = _mm256_add_ps(_mm256_add_ps(sum[3], ke), ko);
    }
    const __m256 some = _mm256_cmp_ps(sum[3], _mm256_set1_ps(0.00001f), _CMP_GT_OQ);
    const __m256 a =
        _mm256_min_ps(_mm256_mul_ps(sum[3], _mm256_set1_ps(0.25f)), _mm256_set1_ps(1.0f));
    __m256 v[4];
    for (int c = 0; c < 3; ++c)
      v[c] = _mm256_and_ps(some, _mm256_mul_ps(_mm256_div_ps(sum[c], sum[3]), a));
    v[3] = _mm256_and_ps(some, a);
    // Back to R, G, B, alpha per pixel.
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]);
    const __m256 t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]);
    const __m256 t3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    float* o = out + std::size_t{i} * 4;
    _mm256_storeu_ps(o, _mm256_permute2f128_ps(u0, u1, 0x20));
    _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
    _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
    _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
  }
  return i;
}

// The first pyramid level's pixels i0 .. of wholly known 2 × 2 blocks of the image rows r0 and
// r1 (w pixels each), two at a time with AVX2: each colour the whole-number sum of the four bytes
// times 0.25, alpha 1, as the plain form gives them. Stops before the first pixel whose block
// is cut by the right edge or that is past i1, and returns it.
[[gnu::target("avx2")]] std::uint32_t average_blocks_avx2(const std::uint8_t* r0,
                                                          const std::uint8_t* r1, std::uint32_t w,
                                                          std::uint32_t i0, std::uint32_t i1,
                                                          float* o) {
  const std::uint32_t end = std::min(i1, w / 2);  // 2i + 1 < w
  std::uint32_t i = i0;
  for (; i + 2 <= end; i += 2) {
    const __m256i s0 = pair_sum8(r0, r1, i);
    const __m256i s1 = pair_sum8(r0, r1, i + 1);
    const __m256i t = _mm256_add_epi32(_mm256_permute2x128_si256(s0, s1, 0x20),
                                       _mm256_permute2x128_si256(s0, s1, 0x31));
    const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(t), _mm256_set1_ps(0.25f));
    _mm256_storeu_ps(o + std::size_t{i} * 4, _mm256_blend_ps(f, _mm256_set1_ps(1.0f), 0x88));
  }
  return i;
}

// Level-1 columns the compose's planes take beyond those a row's fill span reads, so that the
// next image row can use them too.
constexpr std::uint32_t kPlaneMargin = 8;

// Level-2 pixels from i0 on whose 4 × 4 blocks of the image are wholly known (rows[0..3] the
// image rows of the block, top to bottom), while i < i1 and the block stays inside the row:
// each level-1 pixel is its whole-number sum times 0.25 (alpha 1), and the level-2 pixel the
// sum of its four level-1 pixels in the general form's order (upper row first, left first)
// times 0.25. Returns the first pixel not done.
[[gnu::target("avx2")]] std::uint32_t average_blocks4_avx2(const std::uint8_t* const* rows,
                                                           std::uint32_t w, std::uint32_t i0,
                                                           std::uint32_t i1, float* o) {
  const std::uint32_t end = std::min(i1, w / 4);  // 4i + 3 < w
  const __m256 quarter = _mm256_set1_ps(0.25f);
  const __m256 alpha = _mm256_set1_ps(1.0f);
  std::uint32_t i = i0;
  for (; i < end; ++i) {
    __m256 q[2];  // the two level-1 rows' pixels 2i and 2i + 1, one per 128-bit half
    for (int t = 0; t < 2; ++t) {
      const __m256i sa = pair_sum8(rows[2 * t], rows[2 * t + 1], 2 * i);
      const __m256i sb = pair_sum8(rows[2 * t], rows[2 * t + 1], 2 * i + 1);
      const __m256i sum = _mm256_add_epi32(_mm256_permute2x128_si256(sa, sb, 0x20),
                                           _mm256_permute2x128_si256(sa, sb, 0x31));
      q[t] = _mm256_blend_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), quarter), alpha, 0x88);
    }
    __m128 v = _mm_add_ps(_mm256_castps256_ps128(q[0]), _mm256_extractf128_ps(q[0], 1));
    v = _mm_add_ps(v, _mm256_castps256_ps128(q[1]));
    v = _mm_add_ps(v, _mm256_extractf128_ps(q[1], 1));
    _mm_storeu_ps(o + std::size_t{i} * 4, _mm_mul_ps(v, _mm_set1_ps(0.25f)));
  }
  return i;
}

using ComposeSpanFn = void (*)(const ComposeRow&, std::int32_t, std::int32_t);

ComposeSpanFn compose_span_fn() {
  if (use_avx512()) return compose_span_avx512;
  return use_avx2() ? compose_span_avx2 : compose_span_plain;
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

// A coarser level of `fine`, with its open columns, pixels not yet formed.
Level coarser_level(const Level& fine) {
  Level coarse;
  coarse.w = (fine.w + 1) / 2;
  coarse.h = (fine.h + 1) / 2;
  coarse.px = Scratch<float>(std::size_t{coarse.w} * coarse.h * 4);
  coarse.open.resize(coarse.h);
  for (std::uint32_t j = 0; j < coarse.h; ++j) {
    Span s = fine.open[2 * j];
    s.take(fine.open[std::min(2 * j + 1, fine.h - 1)]);
    coarse.open[j] = halved(s);
  }
  return coarse;
}

// The general form of a pixel of a level from the 2 × 2 block of the finer level at columns xs
// and rows ys; with no finer level (level 1) from the image and its known weights.
void general_pixel(const FillInput& in, const Level* fine, const std::uint32_t* xs,
                   const std::uint32_t* ys, float* o) {
  float sum[4] = {0, 0, 0, 0};
  for (int yi = 0; yi < 2; ++yi) {
    for (int xi = 0; xi < 2; ++xi) {
      const std::uint32_t yy = ys[yi];
      const std::uint32_t xx = xs[xi];
      if (fine == nullptr) {
        const std::size_t at = std::size_t{yy} * in.w + xx;
        const float k = in.known_at(xx, yy);
        for (int c = 0; c < 3; ++c) sum[c] += in.img[at * 4 + c] * k;
        sum[3] += k;
      } else {
        const float* p = fine->px.data() + (std::size_t{yy} * fine->w + xx) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += p[c];
      }
    }
  }
  if (sum[3] > 0.00001f) {
    const float a = std::min(sum[3] * 0.25f, 1.0f);
    for (int c = 0; c < 3; ++c) o[c] = sum[c] / sum[3] * a;
    o[3] = a;
  } else {
    o[0] = o[1] = o[2] = o[3] = 0.0f;
  }
}

// Columns c0 .. c1 − 1 of row j of level 1 (open columns `open`) into `o` (the row's start).
// Outside the open columns the four weights are 1: the sums are whole numbers, held exactly,
// alpha is 4 × 0.25 = 1 and each colour the sum divided by 4, as the general form gives them.
void level1_row(const FillInput& in, std::uint32_t j, Span open, std::uint32_t c0, std::uint32_t c1,
                float* o) {
  const std::uint32_t w = in.w;
  const std::uint32_t ys[2] = {2 * j, std::min(2 * j + 1, in.h - 1)};
  const std::uint8_t* r0 = in.img + std::size_t{ys[0]} * w * 4;
  const std::uint8_t* r1 = in.img + std::size_t{ys[1]} * w * 4;
  auto opaque = [&](std::uint32_t i0, std::uint32_t i1) {
    if (in.wide) i0 = average_blocks_avx2(r0, r1, w, i0, i1, o);
    for (std::uint32_t i = i0; i < i1; ++i) {
      const std::uint32_t xa = 2 * i;
      const std::uint32_t xb = std::min(2 * i + 1, w - 1);
      for (int c = 0; c < 3; ++c) {
        const int s = r0[xa * 4 + c] + r0[xb * 4 + c] + r1[xa * 4 + c] + r1[xb * 4 + c];
        o[i * 4 + c] = static_cast<float>(s) * 0.25f;
      }
      o[i * 4 + 3] = 1.0f;
    }
  };
  const auto ia =
      static_cast<std::uint32_t>(open.empty() ? c1 : std::clamp<std::int64_t>(open.a, c0, c1));
  const auto ib =
      static_cast<std::uint32_t>(open.empty() ? c1 : std::clamp<std::int64_t>(open.b, ia, c1));
  opaque(c0, ia);
  std::uint32_t i = ia;
  if (in.wide) {
    i = push_known_avx2(r0, r1, in.known + std::size_t{ys[0]} * w,
                        in.known + std::size_t{ys[1]} * w, in.work[ys[0]].reach,
                        in.work[ys[1]].reach, w, ia, ib, o);
  }
  for (; i < ib; ++i) {
    const std::uint32_t xs[2] = {2 * i, std::min(2 * i + 1, w - 1)};
    general_pixel(in, nullptr, xs, ys, o + std::size_t{i} * 4);
  }
  opaque(ib, c1);
}

// The pixels the compose only copies (outside each row's fill span) of the image rows of
// level-1 row j, copied while they are in cache.
void copy_known_rows(const FillInput& in, std::uint32_t j) {
  const std::uint32_t ys[2] = {2 * j, std::min(2 * j + 1, in.h - 1)};
  for (int t = 0; t < (ys[1] != ys[0] ? 2 : 1); ++t) {
    const std::size_t at = std::size_t{ys[t]} * in.w * 4;
    const Span f = in.work[ys[t]].fill;
    if (f.empty()) {
      copy_opaque(in.img + at, in.out + at, in.w);
    } else {
      copy_opaque(in.img + at, in.out + at, static_cast<std::size_t>(f.a));
      copy_opaque(in.img + at + static_cast<std::size_t>(f.b) * 4,
                  in.out + at + static_cast<std::size_t>(f.b) * 4,
                  in.w - static_cast<std::size_t>(f.b));
    }
  }
}

// The level-1 columns stored by the pass that forms levels 1 and 2 together: its open columns
// (the pulls), the blocks under level 2's open columns (level 2's general form) and the columns
// the compose reads around each row's fill span (with the margin of its planes).
std::vector<Span> stored_level1_columns(const FillInput& in, const Level& one, const Level& two) {
  std::vector<Span> stored = one.open;
  for (std::uint32_t t = 0; t < one.h; ++t) {
    const Span o2 = two.open[t / 2];
    if (!o2.empty()) stored[t].take({2 * o2.a, std::min<std::int64_t>(2 * o2.b, one.w)});
  }
  for (std::uint32_t y = 0; y < in.h; ++y) {
    const Span f = in.work[y].fill;
    if (f.empty()) continue;
    const float cy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f,
                                static_cast<float>(one.h - 1));
    const auto cy0 = static_cast<std::uint32_t>(std::floor(cy));
    const std::uint32_t cy1 = std::min(cy0 + 1, one.h - 1);
    const Span cols{std::max<std::int64_t>(f.a / 2 - 1 - kPlaneMargin, 0),
                    std::min<std::int64_t>((f.b - 1) / 2 + 2 + kPlaneMargin, one.w)};
    stored[cy0].take(cols);
    stored[cy1].take(cols);
  }
  return stored;
}

// Columns i0 .. i1 − 1 of a level-2 row whose 4 × 4 blocks of the image (rows `rows`: the two
// image rows under each of its two level-1 rows) are wholly known, in the order the general
// form adds them, into `o` (the row's start).
void known_level2_blocks(const FillInput& in, const std::uint8_t* const* rows, std::uint32_t one_w,
                         std::uint32_t i0, std::uint32_t i1, float* o) {
  const std::uint32_t w = in.w;
  if (in.wide) i0 = average_blocks4_avx2(rows, w, i0, i1, o);
  for (std::uint32_t i = i0; i < i1; ++i) {
    const std::uint32_t cs[2] = {2 * i, std::min(2 * i + 1, one_w - 1)};
    float sum[4] = {0, 0, 0, 0};
    for (int t = 0; t < 2; ++t) {
      for (std::uint32_t c1 : cs) {
        const std::uint32_t xa = 2 * c1;
        const std::uint32_t xb = std::min(2 * c1 + 1, w - 1);
        const std::uint8_t* r0 = rows[2 * t];
        const std::uint8_t* r1 = rows[2 * t + 1];
        for (int c = 0; c < 3; ++c) {
          const int v = r0[xa * 4 + c] + r0[xb * 4 + c] + r1[xa * 4 + c] + r1[xb * 4 + c];
          sum[c] += static_cast<float>(v) * 0.25f;
        }
        sum[3] += 1.0f;
      }
    }
    for (int c = 0; c < 4; ++c) o[std::size_t{i} * 4 + c] = sum[c] * 0.25f;
  }
}

// Levels 1 and 2 in one pass over the image, appended to `levels`. Level 1 is stored only where
// it is read later (stored_level1_columns); level 2's other pixels are averages of wholly known
// 4 × 4 blocks, formed from the image.
void push_levels_one_and_two(const FillInput& in, std::vector<Level>& levels) {
  Level one = coarser_level(levels[0]);
  Level two = coarser_level(one);
  const std::vector<Span> stored = stored_level1_columns(in, one, two);
  parallel_rows(two.h, [&](std::uint32_t j0, std::uint32_t j1) {
    for (std::uint32_t j = j0; j < j1; ++j) {
      const std::uint32_t ts[2] = {2 * j, std::min(2 * j + 1, one.h - 1)};
      for (int t = 0; t < (ts[1] != ts[0] ? 2 : 1); ++t) {
        const Span st = stored[ts[t]];
        if (!st.empty()) {
          level1_row(in, ts[t], one.open[ts[t]], static_cast<std::uint32_t>(st.a),
                     static_cast<std::uint32_t>(st.b),
                     one.px.data() + std::size_t{ts[t]} * one.w * 4);
        }
        copy_known_rows(in, ts[t]);
      }
      float* o = two.px.data() + std::size_t{j} * two.w * 4;
      const Span open = two.open[j];
      const auto ia = static_cast<std::uint32_t>(open.empty() ? two.w : open.a);
      const auto ib = static_cast<std::uint32_t>(open.empty() ? two.w : open.b);
      // Image rows of the four level-1 pixels' blocks.
      const std::uint8_t* rows[4];
      for (int t = 0; t < 2; ++t) {
        rows[2 * t] = in.img + std::size_t{2 * ts[t]} * in.w * 4;
        rows[2 * t + 1] = in.img + std::size_t{std::min(2 * ts[t] + 1, in.h - 1)} * in.w * 4;
      }
      known_level2_blocks(in, rows, one.w, 0, ia, o);
      for (std::uint32_t i = ia; i < ib; ++i) {
        const std::uint32_t xs[2] = {2 * i, std::min(2 * i + 1, one.w - 1)};
        general_pixel(in, &one, xs, ts, o + std::size_t{i} * 4);
      }
      known_level2_blocks(in, rows, one.w, ib, two.w, o);
    }
  });
  levels.push_back(std::move(one));
  levels.push_back(std::move(two));
}

// Row j of `coarse` pushed from `fine` (not the image). Outside the open columns the four finer
// pixels are opaque: the alpha sum is 4, so a is 1 and each value is its sum (in the general
// form's order) divided by 4, which is the sum times 0.25 exactly; the alpha itself comes out
// as (1 + 1 + 1 + 1) × 0.25.
void push_row(const FillInput& in, const Level& fine, Level& coarse, std::uint32_t j) {
  const std::uint32_t ys[2] = {2 * j, std::min(2 * j + 1, fine.h - 1)};
  const Span open = coarse.open[j];
  float* o = coarse.px.data() + std::size_t{j} * coarse.w * 4;
  const float* f0 = fine.px.data() + std::size_t{ys[0]} * fine.w * 4;
  const float* f1 = fine.px.data() + std::size_t{ys[1]} * fine.w * 4;
  auto opaque = [&](std::uint32_t i0, std::uint32_t i1) {
    const __m128 quarter = _mm_set1_ps(0.25f);
    for (std::uint32_t i = i0; i < i1; ++i) {
      const std::size_t xa = std::size_t{2 * i} * 4;
      const std::size_t xb = std::size_t{std::min(2 * i + 1, fine.w - 1)} * 4;
      __m128 sum = _mm_add_ps(_mm_loadu_ps(f0 + xa), _mm_loadu_ps(f0 + xb));
      sum = _mm_add_ps(sum, _mm_loadu_ps(f1 + xa));
      sum = _mm_add_ps(sum, _mm_loadu_ps(f1 + xb));
      _mm_storeu_ps(o + std::size_t{i} * 4, _mm_mul_ps(sum, quarter));
    }
  };
  const auto ia = static_cast<std::uint32_t>(open.empty() ? coarse.w : open.a);
  const auto ib = static_cast<std::uint32_t>(open.empty() ? coarse.w : open.b);
  opaque(0, ia);
  for (std::uint32_t i = ia; i < ib; ++i) {
    const std::uint32_t xs[2] = {2 * i, std::min(2 * i + 1, fine.w - 1)};
    general_pixel(in, &fine, xs, ys, o + std::size_t{i} * 4);
  }
  opaque(ib, coarse.w);
}

// 4–5. The push of the pyramid: level 0 is (R k, G k, B k, k) of each pixel; it is formed where
// it is read (the first push and the compose) rather than stored, so levels[0] holds only its
// open columns. Coarser levels follow while the last is at least 9 × 9, up to level 6. The first
// push also copies the pixels the compose leaves as they are.
std::vector<Level> push_levels(const FillInput& in) {
  std::vector<Level> levels(1);
  levels[0].w = in.w;
  levels[0].h = in.h;
  levels[0].open.resize(in.h);
  for (std::uint32_t y = 0; y < in.h; ++y) levels[0].open[y] = in.work[y].reach;
  const std::uint32_t w = in.w, h = in.h;
  if (w >= 9 && h >= 9 && (w + 1) / 2 >= 9 && (h + 1) / 2 >= 9) push_levels_one_and_two(in, levels);
  while (levels.size() < 7 && levels.back().w >= 9 && levels.back().h >= 9) {
    const Level& fine = levels.back();
    Level coarse = coarser_level(fine);
    parallel_rows(
        coarse.h,
        [&](std::uint32_t j0, std::uint32_t j1) {
          for (std::uint32_t j = j0; j < j1; ++j) {
            if (levels.size() == 1) {
              level1_row(in, j, coarse.open[j], 0, coarse.w,
                         coarse.px.data() + std::size_t{j} * coarse.w * 4);
              copy_known_rows(in, j);
            } else {
              push_row(in, fine, coarse, j);
            }
          }
        },
        band_rows(coarse));
    levels.push_back(std::move(coarse));
  }
  return levels;
}

// 6. The pull: each level from the coarsest down to level 1 takes, where its alpha is below
// 0.999, the colour of the coarser level (pulled and divided by its alpha) around it.
void pull_levels(std::vector<Level>& levels, bool wide) {
  for (std::size_t lv = levels.size() - 1; lv > 1; --lv) {
    unpremultiply(levels[lv]);
    const Level& coarse = levels[lv];
    Level& fine = levels[lv - 1];
    parallel_rows(
        fine.h,
        [&](std::uint32_t y0, std::uint32_t y1) {
          const std::size_t plane_len = wide ? std::size_t{coarse.w} + 8 : 0;
          ThreadArena arena(ThreadArena::need<float>(plane_len) * 8);
          float* planes[8];
          for (float*& pl : planes) pl = arena.take<float>(plane_len);
          for (std::uint32_t y = y0; y < y1; ++y) {
            const Span s = fine.open[y];
            if (s.empty()) continue;
            auto x = static_cast<std::uint32_t>(s.a);
            if (wide) {
              const float cy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f,
                                          static_cast<float>(coarse.h - 1));
              const auto cy0 = static_cast<std::uint32_t>(std::floor(cy));
              const std::uint32_t cy1 = std::min(cy0 + 1, coarse.h - 1);
              const auto from = static_cast<std::uint32_t>(std::max<std::int64_t>(s.a / 2 - 1, 0));
              const std::uint32_t to =
                  std::min(static_cast<std::uint32_t>(s.b - 1) / 2 + 2, coarse.w);
              PullRows pr;
              build_pull_rows(coarse.px.data() + std::size_t{cy0} * coarse.w * 4,
                              coarse.px.data() + std::size_t{cy1} * coarse.w * 4, from, to,
                              static_cast<std::int32_t>(coarse.w), cy - static_cast<float>(cy0),
                              planes, pr);
              x = pull_row_avx2(fine.px.data() + std::size_t{y} * fine.w * 4, x,
                                static_cast<std::uint32_t>(s.b), pr);
            }
            for (; x < s.b; ++x) {
              float* p = fine.px.data() + (std::size_t{y} * fine.w + x) * 4;
              if (p[3] < 0.999f) pull_pixel(p, x, y, coarse);
            }
          }
        },
        band_rows(fine));
  }
}

using ColumnLanesFn = void (*)(const ColumnLanes&, std::int64_t, std::int64_t);

// The colour and confidence planes of the column fill (one plane each, n pixels apiece).
struct ColumnPlanes {
  Scratch<float> values;
  float* planes[4] = {nullptr, nullptr, nullptr, nullptr};
};

// The column fill of one block of kColumnBlock columns starting at xa: the nearest known pixel
// above each pixel found going down the block a row at a time (cache-friendly), the nearest
// below going up, then the lanes of each row. `above` and `above_px` hold kColumnBlock entries
// per image row.
constexpr std::uint32_t kColumnBlock = 32;
void fill_column_block(const FillInput& in, std::uint32_t xa, std::int32_t* above,
                       std::uint32_t* above_px, ColumnLanesFn lanes, float* const* col_planes) {
  constexpr std::int64_t kAhead = 3;
  const std::uint32_t w = in.w, h = in.h;
  const std::uint32_t xn = std::min(kColumnBlock, w - xa);
  std::int32_t last[kColumnBlock];
  std::uint32_t last_px[kColumnBlock];
  // The known weights and the pixels of one row of a block (kColumnBlock of each).
  auto prefetch_block = [](const float* k, const std::uint8_t* px) {
    __builtin_prefetch(k);
    __builtin_prefetch(k + 16);
    for (int b = 0; b < 2; ++b) __builtin_prefetch(px + b * 64);
  };
  // The block's columns [xa, xa + xn) meet the row's unknown span in [ja, jb).
  auto unknown_in_block = [&](std::size_t y) {
    const Span u = in.work[y].unknown;
    return Span{std::max<std::int64_t>(u.a - xa, 0), std::min<std::int64_t>(u.b - xa, xn)};
  };
  // Rows above the first and below the last that have pixels to estimate in this block are
  // known throughout it: the walks start next to those rows.
  std::int64_t ylo = 0;
  while (ylo < h && unknown_in_block(static_cast<std::size_t>(ylo)).empty()) ++ylo;
  if (ylo == h) return;
  std::int64_t yhi = std::int64_t{h} - 1;
  while (unknown_in_block(static_cast<std::size_t>(yhi)).empty()) --yhi;
  // The last known row before `y` for every column of the block.
  auto start = [&](std::int64_t y) {
    if (y >= 0 && y < h) {
      std::fill_n(last, xn, static_cast<std::int32_t>(y));
      std::memcpy(last_px, in.img + (static_cast<std::size_t>(y) * w + xa) * 4,
                  std::size_t{xn} * 4);
    } else {
      std::fill_n(last, xn, -1);
      std::fill_n(last_px, xn, 0u);
    }
  };
  start(ylo - 1);
  for (std::int64_t y = ylo; y <= yhi; ++y) {
    const Span u = unknown_in_block(static_cast<std::size_t>(y));
    // A row without pixels to estimate here is known throughout the block, and its own entries
    // are never read.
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

// The nearest known pixels left and right of each pixel of the fill span [fa, fb) of one row
// (-1 for none, and their bytes), a run of pixels to estimate at a time: the pixels just
// outside a run are known (outside the span k >= 0.98), or past the row's ends. Known pixels
// take none (never read).
void nearest_known_in_row(const FillInput& in, const std::uint8_t* row, const float* kr,
                          std::int32_t fa, std::int32_t fb, std::int32_t* left, std::int32_t* right,
                          std::uint32_t* left_px, std::uint32_t* right_px) {
  auto pixel = [&](std::int32_t x) {
    std::uint32_t v = 0;
    if (x >= 0) std::memcpy(&v, row + static_cast<std::size_t>(x) * 4, 4);
    return v;
  };
  for (std::int32_t x = fa; x < fb;) {
    std::int32_t e = x;
    if (in.wide) e = first_known_avx2(kr, x, fb);
    while (e < fb && !(kr[e] > 0.85f)) ++e;
    const std::int32_t l = x - 1;
    const std::int32_t rr = e < static_cast<std::int32_t>(in.w) ? e : -1;
    std::fill(left + x, left + e, l);
    std::fill(right + x, right + e, rr);
    std::fill(left_px + x, left_px + e, pixel(l));
    std::fill(right_px + x, right_px + e, pixel(rr));
    // Then the known pixels up to the next run.
    x = e;
    while (x < fb && kr[x] > 0.85f) {
      left[x] = right[x] = -1;
      left_px[x] = right_px[x] = 0;
      ++x;
    }
  }
}

// The planes of level 1 a band of rows reads, kept while consecutive rows read the same two
// level-1 rows.
struct PullPlaneCache {
  float* planes[8] = {};
  PullRows built;  // the planes last built, of level-1 rows built_row and the one below
  std::uint32_t built_row = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t built_len = 0;
};

// Points `cr` at the two rows of level 1 (pulled, unpremultiplied) around image row y and, for
// the vector forms, at their planes over the columns the fill span [fa, fb) reads.
void point_at_level1(const Level& coarse, std::uint32_t y, std::int32_t fa, std::int32_t fb,
                     bool planar, PullPlaneCache& cache, ComposeRow& cr) {
  const float cy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f,
                              static_cast<float>(coarse.h - 1));
  const auto cy0 = static_cast<std::uint32_t>(std::floor(cy));
  const std::uint32_t cy1 = std::min(cy0 + 1, coarse.h - 1);
  cr.up = coarse.px.data() + std::size_t{cy0} * coarse.w * 4;
  cr.down = coarse.px.data() + std::size_t{cy1} * coarse.w * 4;
  cr.coarse_w = static_cast<std::int32_t>(coarse.w);
  cr.ty = cy - static_cast<float>(cy0);
  if (!planar) return;
  // Level 1 columns the span reads: from the pull position of its first pixel to one past that
  // of its last. Two image rows in a row read the same two level-1 rows: the planes are built
  // with a margin and kept while they cover the span.
  const auto from = static_cast<std::uint32_t>(std::max(fa / 2 - 1, 0));
  const std::uint32_t to = std::min(static_cast<std::uint32_t>(fb - 1) / 2 + 2, coarse.w);
  if (cache.built_row != cy0 || from < static_cast<std::uint32_t>(cache.built.from) ||
      to > static_cast<std::uint32_t>(cache.built.from) + cache.built_len) {
    const std::uint32_t lo = from > kPlaneMargin ? from - kPlaneMargin : 0;
    const std::uint32_t hi = std::min(to + kPlaneMargin, coarse.w);
    build_pull_rows(cr.up, cr.down, lo, hi, cr.coarse_w, cr.ty, cache.planes, cache.built);
    cache.built_row = cy0;
    cache.built_len = hi - lo;
  }
  for (int c = 0; c < 4; ++c) {
    cr.up_planes[c] = cache.built.up[c];
    cr.down_planes[c] = cache.built.down[c];
  }
  cr.planes_from = cache.built.from;
}

// 7 and 9. Row fill and compose, a row at a time: pixels outside the row's fill span are copies
// of the image (with a coarser level the first push copied them already).
void compose_rows(const FillInput& in, std::vector<Level>& levels, const ColumnPlanes& col) {
  const std::uint32_t w = in.w;
  const bool has_coarse = levels.size() > 1;
  if (has_coarse) unpremultiply(levels[1]);
  const ComposeSpanFn compose = compose_span_fn();
  const bool planar = compose != compose_span_plain;
  parallel_rows(in.h, [&](std::uint32_t y0, std::uint32_t y1) {
    const std::size_t plane_len = has_coarse ? std::size_t{levels[1].w} + 8 : 0;
    ThreadArena arena(ThreadArena::need<std::int32_t>(w) * 4 +
                      ThreadArena::need<float>(plane_len) * 8);
    PullPlaneCache cache;
    for (float*& pl : cache.planes) pl = arena.take<float>(plane_len);
    std::int32_t* left = arena.take<std::int32_t>(w);
    std::int32_t* right = arena.take<std::int32_t>(w);
    auto* left_px = arena.take<std::uint32_t>(w);
    auto* right_px = arena.take<std::uint32_t>(w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t base = std::size_t{y} * w;
      const RowWork& rw = in.work[y];
      const std::uint8_t* row = in.img + base * 4;
      if (rw.fill.empty()) {
        if (!has_coarse) copy_opaque(row, in.out + base * 4, w);
        continue;
      }
      const auto fa = static_cast<std::int32_t>(rw.fill.a);
      const auto fb = static_cast<std::int32_t>(rw.fill.b);
      if (!has_coarse) {
        copy_opaque(row, in.out + base * 4, static_cast<std::size_t>(fa));
        copy_opaque(row + std::size_t(fb) * 4, in.out + (base + fb) * 4,
                    w - static_cast<std::size_t>(fb));
      }
      const float* kr = in.known + base;
      nearest_known_in_row(in, row, kr, fa, fb, left, right, left_px, right_px);
      ComposeRow cr;
      cr.img = row;
      cr.k = kr;
      cr.left = left;
      cr.right = right;
      cr.left_px = left_px;
      cr.right_px = right_px;
      for (int c = 0; c < 4; ++c) cr.col[c] = col.planes[c] + base;
      cr.out = in.out + base * 4;
      if (has_coarse) point_at_level1(levels[1], y, fa, fb, planar, cache, cr);
      compose(cr, fa, fb);
    }
  });
}

}  // namespace

void fill_masked_background(contracts::ConstRgba8View rgba, std::span<const float> mask,
                            contracts::Rgba8View plate) {
  if (!rgba.packed() || !plate.packed() || rgba.channels() != 4 || plate.channels() != 4 ||
      plate.width() != rgba.width() || plate.height() != rgba.height()) {
    contracts::detail::view_bounds_failure("the background fill's views");
  }
  const std::uint8_t* img = rgba.data();
  std::uint8_t* out = plate.data();
  const std::uint32_t w = rgba.width();
  const std::uint32_t h = rgba.height();
  const std::size_t n = std::size_t{w} * h;
  if (n == 0) return;
  if (mask.size() != n) {
    // Every pixel is known: the plate is the image, opaque.
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      const std::size_t at = std::size_t{y0} * w;
      copy_opaque(img + at * 4, out + at * 4, std::size_t{y1 - y0} * w);
    });
    return;
  }
  // 1–3. Dilated mask and known weight.
  const int r =
      std::clamp(tool_common::round_int(static_cast<float>(std::max(w, h)) / 260.0f), 2, 8);
  Scratch<float> known(n);
  std::vector<RowWork> work(h);
  known_weights(mask, w, h, r, known.data(), work.data());
  const FillInput in{img, w, h, known.data(), work.data(), out, use_avx2()};

  std::vector<Level> levels = push_levels(in);
  pull_levels(levels, in.wide);
  const ColumnPlanes columns = fill_columns(in);
  compose_rows(in, levels, columns);
}

std::vector<std::uint8_t> fill_masked_background(const contracts::ImageRgba8& image,
                                                 std::span<const float> mask) {
  const std::size_t n = std::size_t{image.width()} * image.height();
  if (n == 0) return {};
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(n * 4);
  fill_masked_background(contracts::view_of(image), mask,
                         tool_common::packed_view(out.data(), image.width(), image.height(), 4));
  return out;
}

}  // namespace zavren::posture_clothes_ai
