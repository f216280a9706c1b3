#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "fill_passes.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::posture_clothes_ai::fill_passes {

using support::parallel_rows;

namespace {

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

// Each mask row's columns from its first to its last value above 0, widened by r: outside them
// the row's maximum is 0 (it starts at 0 and passes over values that are not numbers). Empty for
// a row without a value above 0.
std::vector<Span> dilated_spans(std::span<const float> mask, std::uint32_t w, std::uint32_t h,
                                int r, bool wide) {
  const std::int64_t wi = w;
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
  return dilated;
}

// The column maximum of a row reads the rows r above to r below it: a row's reach (into
// work[y].reach, its other spans cleared) is what their spans cover. Returns where each marked
// row's horizontal maximum is needed: wherever the reach of a row within r of it goes.
std::vector<Span> reaches(const std::vector<Span>& dilated, int r, RowWork* work) {
  const auto hi = static_cast<std::int64_t>(dilated.size());
  std::vector<Span> needed(dilated.size());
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
  return needed;
}

// The known weights of each row's reach from the horizontal maxima `rows` of the marked rows in
// its window, and the row's fill and unknown spans.
void weights_and_spans(const Scratch<float>& rows, std::uint32_t w, std::uint32_t h, int r,
                       const std::vector<Span>& dilated, bool wide, float* known, RowWork* work) {
  const std::int64_t hi = h;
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

}  // namespace

// The square maximum filter of side 2r + 1 turned into the known weight, for the columns each
// row's window of the mask reaches, with the spans of work of every row.
void known_weights(std::span<const float> mask, std::uint32_t w, std::uint32_t h, int r,
                   float* known, RowWork* work) {
  const bool wide = use_avx2();
  const std::vector<Span> dilated = dilated_spans(mask, w, h, r, wide);
  const std::vector<Span> needed = reaches(dilated, r, work);
  Scratch<float> rows(std::size_t{w} * h);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      if (dilated[y].empty()) continue;
      row_maximum(mask.data() + std::size_t{y} * w, w, r, needed[y],
                  rows.data() + std::size_t{y} * w);
    }
  });
  weights_and_spans(rows, w, h, r, dilated, wide, known, work);
}

}  // namespace zavren::posture_clothes_ai::fill_passes
