// The known weights of the background fill: the square maximum filter of the mask turned into
// each pixel's weight, with the spans of work of every row.
//
// The vector forms of its row loops are written once with Highway: foreach_target.h includes
// this file again for each target below, compiling the code in HWY_NAMESPACE for it
// (N_AVX2, N_AVX3), and the code under HWY_ONCE is compiled once. The plain forms beside them
// are the reference; tool_common::pick_vector_form chooses among the three, so the one
// process-wide cap (and the tests forcing a path) reaches them like every other kernel.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fill_passes.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fill_known_weights.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

namespace zavren::posture_clothes_ai::fill_passes {
namespace {
// The reference form of the known weights of a span of columns (defined below, once).
void known_span_plain(const float* const* src, int count, std::int64_t x0, std::int64_t x1,
                      float* dst);
}  // namespace
}  // namespace zavren::posture_clothes_ai::fill_passes

HWY_BEFORE_NAMESPACE();
namespace zavren::posture_clothes_ai::fill_passes::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// A whole vector of floats. Each operation below is the lane-wise one the plain form takes
// (Max keeps its second value where the first is not a number, as std::max(m, v) keeps m).
using Floats = hn::ScalableTag<float>;

// The first index below n where src holds a value above 0 (not a number is not), else n; a
// vector at a time.
std::int64_t first_positive(const float* src, std::int64_t n) {
  const Floats d;
  const auto lanes = static_cast<std::int64_t>(hn::Lanes(d));
  const auto zero = hn::Zero(d);
  std::int64_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    // Whether any lane is, then which: one test per vector (FindFirstTrue's −1 for none costs
    // the loop a second branch).
    const auto positive = hn::LoadU(d, src + i) > zero;
    if (!hn::AllFalse(d, positive)) {
      return i + static_cast<std::int64_t>(hn::FindKnownFirstTrue(d, positive));
    }
  }
  while (i < n && !(src[i] > 0.0f)) ++i;
  return i;
}

// The last index where src (n values, one of them above 0) holds a value above 0: the last
// vector holding one, then its values from the end.
std::int64_t last_positive(const float* src, std::int64_t n) {
  const Floats d;
  const auto lanes = static_cast<std::int64_t>(hn::Lanes(d));
  const auto zero = hn::Zero(d);
  std::int64_t i = n;
  for (; i >= lanes; i -= lanes) {
    if (!hn::AllFalse(d, hn::LoadU(d, src + i - lanes) > zero)) break;
  }
  do --i;
  while (!(src[i] > 0.0f));
  return i;
}

// The widest window radius of the maximum filter (its window holds at most 2 × 8 + 1 values).
constexpr int kMaxRadius = 8;
// Columns of the row maximum taken together.
constexpr int kRowChunk = 64;

// The maximum over src[x − r .. x + r] (inside the row) for x from x0 on, in chunks of 64
// columns while x + 64 <= x1; returns the first column not done. The values are first taken as
// max(v, 0) (0 for values that are not numbers, as the plain form passes over them and starts
// at 0); the maximum of numbers does not depend on the order in which it is taken, so each
// chunk takes maxima over 2, 4, 8 and 16 neighbours and then the window of 2r + 1 as the
// maximum of two overlapping power-of-two runs.
std::int64_t row_max(const float* src, int r, std::int64_t x0, std::int64_t x1, float* dst) {
  const Floats d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const auto zero = hn::Zero(d);
  const int len = 2 * r + 1;
  int run = 1;
  while (run * 2 <= len) run *= 2;
  // The buffers hold the maxima over runs of `width` values from each chunk position,
  // kRowChunk + 2r of them; whole vectors read up to lanes − 1 positions past those (for
  // results that are not used), never past the buffer.
  constexpr int kMaxLanes = HWY_MAX_BYTES / sizeof(float);
  HWY_ALIGN float a[kRowChunk + 2 * kMaxRadius + kMaxLanes] = {};
  HWY_ALIGN float b[kRowChunk + 2 * kMaxRadius + kMaxLanes] = {};
  const int span = kRowChunk + 2 * r;
  std::int64_t x = x0;
  for (; x + kRowChunk <= x1; x += kRowChunk) {
    const float* from = src + x - r;
    int i = 0;
    for (; i + lanes <= span; i += lanes) {
      hn::Store(hn::Max(hn::LoadU(d, from + i), zero), d, a + i);
    }
    if (i < span) {
      hn::StoreU(hn::Max(hn::LoadU(d, from + span - lanes), zero), d, a + span - lanes);
    }
    float* cur = a;
    float* next = b;
    for (int width = 1; width < run; width *= 2) {
      // next[j] = max(cur[j], cur[j + width]) for the positions still needed.
      const int count = span - 2 * width + 1;
      for (int j = 0; j < count; j += lanes) {
        hn::Store(hn::Max(hn::LoadU(d, cur + j), hn::LoadU(d, cur + j + width)), d, next + j);
      }
      std::swap(cur, next);
    }
    for (int j = 0; j < kRowChunk; j += lanes) {
      hn::StoreU(hn::Max(hn::LoadU(d, cur + j), hn::LoadU(d, cur + j + len - run)), d, dst + x + j);
    }
  }
  return x;
}

// The known weights of columns x0 .. x1 − 1 (as known_span_plain) a vector of columns at a
// time; the last ones plainly.
void known_span(const float* const* src, int count, std::int64_t x0, std::int64_t x1, float* dst) {
  const Floats d;
  const auto lanes = static_cast<std::int64_t>(hn::Lanes(d));
  const auto zero = hn::Zero(d);
  const auto one = hn::Set(d, 1.0f);
  const auto c016 = hn::Set(d, 0.16f);
  std::int64_t x = x0;
  for (; x + lanes <= x1; x += lanes) {
    auto m = zero;
    for (int i = 0; i < count; ++i) m = hn::Max(hn::LoadU(d, src[i] + x), m);
    const auto k = hn::Div(hn::Sub(c016, m), c016);
    hn::StoreU(hn::Min(hn::Max(k, zero), one), d, dst + x);
  }
  known_span_plain(src, count, x, x1, dst);
}

}  // namespace zavren::posture_clothes_ai::fill_passes::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::posture_clothes_ai::fill_passes {

using support::parallel_rows;

namespace {

// The plain forms of the row loops above, their reference.
std::int64_t first_positive_plain(const float* src, std::int64_t n) {
  std::int64_t i = 0;
  while (i < n && !(src[i] > 0.0f)) ++i;
  return i;
}

std::int64_t last_positive_plain(const float* src, std::int64_t n) {
  std::int64_t i = n - 1;
  while (!(src[i] > 0.0f)) --i;
  return i;
}

// The plain form leaves every column to the blocks of row_maximum.
std::int64_t row_max_plain(const float*, int, std::int64_t x0, std::int64_t, float*) {
  return x0;
}

// The known weights of columns x0 .. x1 − 1 of a row from the horizontal maxima of the marked
// rows of its window (`count` rows, none not a number): the maximum over them from 0, then
// clamp((0.16 − d) / 0.16, 0, 1).
void known_span_plain(const float* const* src, int count, std::int64_t x0, std::int64_t x1,
                      float* dst) {
  for (std::int64_t x = x0; x < x1; ++x) {
    float v = 0.0f;
    for (int i = 0; i < count; ++i) v = std::max(v, src[i][x]);
    dst[x] = std::clamp((0.16f - v) / 0.16f, 0.0f, 1.0f);
  }
}

// One form of each row loop of the known weights.
struct KnownForms {
  std::int64_t (*first_positive)(const float* src, std::int64_t n);
  std::int64_t (*last_positive)(const float* src, std::int64_t n);
  std::int64_t (*row_max)(const float* src, int r, std::int64_t x0, std::int64_t x1, float* dst);
  void (*known_span)(const float* const* src, int count, std::int64_t x0, std::int64_t x1,
                     float* dst);
};

constexpr KnownForms kPlainForms = {first_positive_plain, last_positive_plain, row_max_plain,
                                    known_span_plain};
constexpr KnownForms kAvx2Forms = {N_AVX2::first_positive, N_AVX2::last_positive, N_AVX2::row_max,
                                   N_AVX2::known_span};
constexpr KnownForms kAvx512Forms = {N_AVX3::first_positive, N_AVX3::last_positive, N_AVX3::row_max,
                                     N_AVX3::known_span};

// Columns per block of the maximum filter, whose running maxima stay in registers.
constexpr int kMaxBlock = 16;

// The running maxima of 16 columns, starting at 0. Each step is std::max(m, v), which keeps m
// where the new value is not above it: values that are not numbers are passed over. The compiler
// turns the loops into vector maxima.
struct MaxBlock {
  float m[kMaxBlock] = {};
  void take(const float* v) {
    for (int j = 0; j < kMaxBlock; ++j) m[j] = std::max(m[j], v[j]);
  }
  void store(float* out) const { std::copy_n(m, kMaxBlock, out); }
};

// The maximum of src over columns x − r .. x + r (clipped to the row) for the columns of s.
void row_maximum(const float* src, std::int64_t w, int r, Span s, const KnownForms& forms,
                 float* dst) {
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
  x = forms.row_max(src, r, x, in1, dst);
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
                                int r, const KnownForms& forms) {
  const std::int64_t wi = w;
  std::vector<Span> dilated(h);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* src = mask.data() + std::size_t{y} * w;
      const std::int64_t first = forms.first_positive(src, wi);
      if (first == wi) {
        dilated[y] = {};
        continue;
      }
      const std::int64_t last = forms.last_positive(src, wi);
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
                       const std::vector<Span>& dilated, const KnownForms& forms, float* known,
                       RowWork* work) {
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
      forms.known_span(src, count, rw.reach.a, rw.reach.b, dst);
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
  const KnownForms& forms = tool_common::pick_vector_form(kPlainForms, kAvx2Forms, kAvx512Forms);
  const std::vector<Span> dilated = dilated_spans(mask, w, h, r, forms);
  const std::vector<Span> needed = reaches(dilated, r, work);
  Scratch<float> rows(std::size_t{w} * h);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      if (dilated[y].empty()) continue;
      row_maximum(mask.data() + std::size_t{y} * w, w, r, needed[y], forms,
                  rows.data() + std::size_t{y} * w);
    }
  });
  weights_and_spans(rows, w, h, r, dilated, forms, known, work);
}

}  // namespace zavren::posture_clothes_ai::fill_passes

#endif  // HWY_ONCE
