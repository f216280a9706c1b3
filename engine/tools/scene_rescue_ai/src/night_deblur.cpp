#include "zavren/scene_rescue_ai/night_deblur.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "scene_stages.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/box_pass.hpp"
#include "zavren/tool_common/fast_pow.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/thread_arena.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::scene_rescue_ai {

using contracts::ImageRgba8;
using support::parallel_rows;
using tool_common::Scratch;
using tool_common::ThreadArena;

namespace detail {

namespace {

// The box blur of RGBA bytes row by row, a band of rows at a time, without full-size planes.
//
// A blurred value is the mean over the rows y - r .. y + r of the horizontal means of those
// rows, each a float quotient S / (2r + 1) of the integer sum S of the bytes x - r .. x + r in
// its row (pixels and rows beyond the image repeat the edge ones), the row sum taken in double
// and multiplied by 1 / (2r + 1), then cut to a byte. S is exact in any order, and so is the
// double sum while 2r + 1 <= 2048: a horizontal mean that is not 0 is at least 1 / (2r + 1), so
// a float multiple of 2^-(23 + b) with 2^b >= 2r + 1, and 2r + 1 of them stay below 2^(8 + b):
// 31 + 2b bits (41 for the radii up to 10 that night rescue and deblur use). So each value is
// the same however the rows are banded and whichever vector width adds them, and the same as a
// blur over whole planes.
//
// The rows run in the interleaved layout with alpha as a fourth channel (its means are computed
// and dropped: the blurred alpha is 255), so the loops are plain runs over 4w values that the
// compiler turns into vector code.

// Horizontal means of one row of w pixels into m (4w floats): the pixels whose window lies
// inside the row as plain runs over the row's values, the r pixels at each end with their
// window's indices held to the row. `part` holds 4w values of working room. Sum holds the
// window's byte sums: 16 bits up to a radius of 128.
template <class Sum>
[[gnu::always_inline]] inline void means_row_body(const std::uint8_t* __restrict src,
                                                  std::uint32_t w, int r, Sum* __restrict acc,
                                                  Sum* __restrict part, float* __restrict m) {
  const std::size_t n = std::size_t{w} * 4;
  const auto edge = static_cast<std::size_t>(r) * 4;
  const std::size_t inner_end = n > 2 * edge ? n - edge : edge;
  const std::size_t inner = inner_end - edge;  // values of pixels r .. w - r - 1
  // Inner value edge + i is the sum of src[i + 4j], j = 0 .. 2r.
  const auto width = static_cast<std::size_t>(2 * r + 1);
  if (width < 9 || inner == 0) {
    for (std::size_t i = 0; i < inner; ++i) acc[edge + i] = src[i];
    for (std::size_t j = 4; j <= 2 * edge; j += 4) {
      const std::uint8_t* s = src + j;
      for (std::size_t i = 0; i < inner; ++i) {
        acc[edge + i] = static_cast<Sum>(acc[edge + i] + s[i]);
      }
    }
  } else {
    // Wide windows from sums of 1, 2, 4, 8 ... pixels (part holds the sums of k pixels from each
    // value on, doubled in place), one for each bit of the width: a few runs instead of 2r + 1.
    // Whole-number sums, so the same totals.
    const std::size_t len = inner + 2 * edge;  // the values the inner windows read
    for (std::size_t i = 0; i < len; ++i) part[i] = src[i];
    bool first = true;
    std::size_t offset = 0;
    for (std::size_t k = 1; k <= width; k *= 2) {
      if ((width & k) != 0) {
        const Sum* p = part + offset;
        if (first) {
          for (std::size_t i = 0; i < inner; ++i) acc[edge + i] = p[i];
        } else {
          for (std::size_t i = 0; i < inner; ++i) {
            acc[edge + i] = static_cast<Sum>(acc[edge + i] + p[i]);
          }
        }
        first = false;
        offset += 4 * k;
      }
      if (2 * k <= width) {
        const std::size_t valid = len - 4 * (2 * k - 1);
        for (std::size_t i = 0; i < valid; ++i) {
          part[i] = static_cast<Sum>(part[i] + part[i + 4 * k]);
        }
      }
    }
  }
  // The pixels x0 .. x1 - 1 near the ends: the first window summed with its indices held to the
  // row, the next ones moved on by one pixel (whole numbers, so the same sums).
  const auto last = static_cast<std::int64_t>(w) - 1;
  auto at = [&](std::int64_t j, std::size_t c) {
    return src[static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, last)) * 4 + c];
  };
  auto run_ends = [&](std::int64_t x0, std::int64_t x1) {
    if (x0 >= x1) return;
    for (std::size_t c = 0; c < 4; ++c) {
      // The indices of the first window beyond either end all read that end's pixel: counted
      // at once rather than one at a time (a window may be far wider than the row).
      const std::int64_t lo = std::max<std::int64_t>(x0 - r, 0);
      const std::int64_t hi = std::min<std::int64_t>(x0 + r, last);
      std::uint32_t sum = static_cast<std::uint32_t>(lo - (x0 - r)) * at(0, c) +
                          static_cast<std::uint32_t>((x0 + r) - hi) * at(last, c);
      for (std::int64_t j = lo; j <= hi; ++j) sum += at(j, c);
      for (std::int64_t x = x0; x < x1; ++x) {
        acc[static_cast<std::size_t>(x) * 4 + c] = static_cast<Sum>(sum);
        sum = sum + at(x + r + 1, c) - at(x - r, c);
      }
    }
  };
  const std::int64_t head = std::min<std::int64_t>(r, w);
  run_ends(0, head);
  run_ends(std::max<std::int64_t>(head, static_cast<std::int64_t>(inner_end / 4)), last + 1);
  const float norm = static_cast<float>(2 * r + 1);
  for (std::size_t i = 0; i < n; ++i) {
    m[i] = static_cast<float>(static_cast<std::int32_t>(acc[i])) / norm;
  }
}

[[gnu::always_inline]] inline void add_row_body(double* sum, const float* m, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sum[i] += m[i];
}

// Alpha 255 for `pixels` RGBA pixels, a whole pixel at a time (vector code, unlike a store to
// every fourth byte).
[[gnu::always_inline]] inline void make_opaque(std::uint8_t* __restrict px, std::size_t pixels) {
  for (std::size_t x = 0; x < pixels; ++x) {
    std::uint32_t v;
    std::memcpy(&v, px + x * 4, 4);
    v |= 0xff000000u;
    std::memcpy(px + x * 4, &v, 4);
  }
}

// The bytes of the row whose window sums are `sum` into `out` (n values, alpha 255), then the
// sums moved on by one row: + add - sub (both null when the band ends).
[[gnu::always_inline]] inline void emit_row_body(double* __restrict sum,
                                                 const float* __restrict add,
                                                 const float* __restrict sub, double inv,
                                                 std::size_t n, std::uint8_t* __restrict out) {
  auto byte = [inv](double s) {
    float v = static_cast<float>(s * inv);
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return static_cast<std::uint8_t>(static_cast<int>(v));
  };
  if (add == nullptr) {
    for (std::size_t i = 0; i < n; ++i) out[i] = byte(sum[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const double s = sum[i];
      out[i] = byte(s);
      sum[i] = s + (static_cast<double>(add[i]) - static_cast<double>(sub[i]));
    }
  }
  make_opaque(out, n / 4);
}

// The deblur of one row's n values (RGBA) from its blurs of radius 1 and 2, alpha 255.
[[gnu::always_inline]] inline void deblur_row_body(const std::uint8_t* __restrict px,
                                                   const std::uint8_t* __restrict b1,
                                                   const std::uint8_t* __restrict b2, std::size_t n,
                                                   float k, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = px[i];
    const float detail =
        0.65f * (v - static_cast<float>(b1[i])) + 0.35f * (v - static_cast<float>(b2[i]));
    float t = (std::fabs(detail) - 2.2f) / 5.3f;
    t = t < 0.0f ? 0.0f : (1.0f < t ? 1.0f : t);
    const float g = t * t * (3.0f - 2.0f * t);
    float change = k * detail * g;
    change = change < -34.0f ? -34.0f : (34.0f < change ? 34.0f : change);
    float r = v + change;
    r = r > 0.0f ? r : 0.0f;
    r = r < 255.0f ? r : 255.0f;
    out[i] = static_cast<std::uint8_t>(static_cast<int>(r));
  }
  make_opaque(out, n / 4);
}

// e^x rounded to float through the double-precision exp2 of fast_pow.hpp: the correctly rounded
// float except within about 1e-12 of a midpoint between two floats (the library's expf is within
// 0.502 units in the last place), so the two can differ by one unit in rare cases. Arguments
// below -138 give 0, as expf does (the double is far below the smallest float).
[[gnu::always_inline]] inline float exp_rounded(float x) {
  const double t = static_cast<double>(x) * 1.4426950408889634;
  return static_cast<float>(tool_common::exp2_double(t > -200.0 ? t : -200.0));
}

inline std::uint8_t cut_byte(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 255.0f ? v : 255.0f;
  return static_cast<std::uint8_t>(static_cast<int>(v));
}

// The night rescue of one row of w pixels from its blurs of the chroma radius (a) and the luma
// radius (b), without branches; alpha 255. The exponentials are exp_rounded, so a byte can differ
// by one level from the same formula with the library's expf.
[[gnu::always_inline]] inline void night_row_body(const std::uint8_t* __restrict px,
                                                  const std::uint8_t* __restrict a,
                                                  const std::uint8_t* __restrict b, std::size_t w,
                                                  float n, std::uint8_t* __restrict out) {
  auto cb = [](float r, float g, float bl) { return -0.168736f * r - 0.331264f * g + 0.5f * bl; };
  auto cr = [](float r, float g, float bl) { return 0.5f * r - 0.418688f * g - 0.081312f * bl; };
  auto luma = [](float r, float g, float bl) { return contracts::luma_rec601(r, g, bl); };
  for (std::size_t x = 0; x < w; ++x) {
    const float R = px[x * 4], G = px[x * 4 + 1], B = px[x * 4 + 2];
    const float Ra = a[x * 4], Ga = a[x * 4 + 1], Ba = a[x * 4 + 2];
    const float Rb = b[x * 4], Gb = b[x * 4 + 1], Bb = b[x * 4 + 2];
    const float cb0 = cb(R, G, B), cr0 = cr(R, G, B), cba = cb(Ra, Ga, Ba), cra = cr(Ra, Ga, Ba);
    const float sim = std::fabs(cb0 - cba) + std::fabs(cr0 - cra);
    float amt = n * 0.92f * (0.65f * exp_rounded(-sim * sim / 3528.0f) + 0.35f);
    amt = amt < 0.0f ? 0.0f : (0.96f < amt ? 0.96f : amt);
    const float cb1 = cb0 + (cba - cb0) * amt;
    const float cr1 = cr0 + (cra - cr0) * amt;
    const float y = luma(R, G, B);
    const float yb = luma(Rb, Gb, Bb);
    const float yn = y / 255.0f;
    const float e = (24.0f * n + 14.0f) * (1.0f + 0.85f * (1.0f - (yn < 1.0f ? yn : 1.0f)));
    const float f = exp_rounded(-(y - yb) * (y - yb) / (2.0f * e * e));
    float bl = n * 0.78f * f;
    bl = bl < 0.0f ? 0.0f : (0.85f < bl ? 0.85f : bl);
    const float y1v = y + (yb - y) * bl;
    out[x * 4] = cut_byte(y1v + 1.402f * cr1);
    out[x * 4 + 1] = cut_byte(y1v - 0.344136f * cb1 - 0.714136f * cr1);
    out[x * 4 + 2] = cut_byte(y1v + 1.772f * cb1);
    out[x * 4 + 3] = 255;
  }
}

struct BoxKernels {
  void (*means_row)(const std::uint8_t*, std::uint32_t, int, std::uint16_t*, std::uint16_t*,
                    float*);
  void (*add_row)(double*, const float*, std::size_t);
  void (*emit_row)(double*, const float*, const float*, double, std::size_t, std::uint8_t*);
  void (*deblur_row)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::size_t,
                     float, std::uint8_t*);
  void (*night_row)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::size_t,
                    float, std::uint8_t*);
};

// The row functions compiled for the baseline, AVX2 and AVX-512; without contraction every one
// does the same float and double operations, so they give the same values.
#define ZAVREN_BOX_KERNELS(suffix, attr)                                                           \
  attr void means_row_##suffix(const std::uint8_t* src, std::uint32_t w, int r,                    \
                               std::uint16_t* acc, std::uint16_t* part, float* m) {                \
    means_row_body(src, w, r, acc, part, m);                                                       \
  }                                                                                                \
  attr void add_row_##suffix(double* sum, const float* m, std::size_t n) {                         \
    add_row_body(sum, m, n);                                                                       \
  }                                                                                                \
  attr void emit_row_##suffix(double* sum, const float* add, const float* sub, double inv,         \
                              std::size_t n, std::uint8_t* out) {                                  \
    emit_row_body(sum, add, sub, inv, n, out);                                                     \
  }                                                                                                \
  attr void deblur_row_##suffix(const std::uint8_t* px, const std::uint8_t* b1,                    \
                                const std::uint8_t* b2, std::size_t n, float k,                    \
                                std::uint8_t* out) {                                               \
    deblur_row_body(px, b1, b2, n, k, out);                                                        \
  }                                                                                                \
  attr void night_row_##suffix(const std::uint8_t* px, const std::uint8_t* a,                      \
                               const std::uint8_t* b, std::size_t w, float n, std::uint8_t* out) { \
    night_row_body(px, a, b, w, n, out);                                                           \
  }                                                                                                \
  constexpr BoxKernels kBoxKernels_##suffix{means_row_##suffix, add_row_##suffix,                  \
                                            emit_row_##suffix, deblur_row_##suffix,                \
                                            night_row_##suffix};

ZAVREN_BOX_KERNELS(plain, )
ZAVREN_BOX_KERNELS(avx2, [[gnu::target("avx2")]])
ZAVREN_BOX_KERNELS(avx512, [[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]])
#undef ZAVREN_BOX_KERNELS

BoxKernels box_kernels() {
  return tool_common::pick_vector_form(kBoxKernels_plain, kBoxKernels_avx2, kBoxKernels_avx512);
}

// One band's walk down the blurred rows: the horizontal means of the 2r + 2 rows in reach sit in
// a ring, and one double sum per value holds the window of the current row.
class BoxRows {
 public:
  // The arena room a walk over rows of w pixels with radius r takes.
  static std::size_t need(std::uint32_t w, int r) {
    const std::size_t n = std::size_t{w} * 4;
    const auto ring = static_cast<std::size_t>(2 * r + 2);
    return ThreadArena::need<float>(n * ring) + ThreadArena::need<double>(n) +
           2 * ThreadArena::need<std::uint16_t>(n);
  }

  BoxRows(ThreadArena& arena, const BoxKernels& k, contracts::ConstRgba8View rgba, int r)
      : k_(k),
        rgba_(rgba.data()),
        stride_(rgba.stride()),
        w_(rgba.width()),
        h_(rgba.height()),
        r_(r),
        n_(std::size_t{rgba.width()} * 4),
        ring_size_(2 * r + 2),
        inv_(1.0 / static_cast<double>(2 * r + 1)) {
    ring_ = arena.take<float>(n_ * static_cast<std::size_t>(ring_size_));
    sum_ = arena.take<double>(n_);
    acc_ = arena.take<std::uint16_t>(n_);
    part_ = arena.take<std::uint16_t>(n_);
  }

  // Starts the walk at row y.
  void start(std::uint32_t y) {
    y_ = y;
    base_ = std::int64_t{y} - r_;
    std::fill_n(sum_, n_, 0.0);
    for (std::int64_t k = base_; k <= std::int64_t{y} + r_; ++k) k_.add_row(sum_, means(k), n_);
  }

  // The current row's blurred bytes into `out` (w × 4, alpha 255); then, when `more`, moves on
  // to the next row.
  void row(std::uint8_t* out, bool more) {
    if (!more) {
      k_.emit_row(sum_, nullptr, nullptr, inv_, n_, out);
      return;
    }
    const std::int64_t y = y_;
    const float* add = means(y + r_ + 1);
    k_.emit_row(sum_, add, slot(y - r_), inv_, n_, out);
    ++y_;
  }

 private:
  float* slot(std::int64_t k) {
    return ring_ + static_cast<std::size_t>((k - base_) % ring_size_) * n_;
  }
  // The horizontal means of row k (the edge row beyond the image) into its ring slot.
  const float* means(std::int64_t k) {
    const std::int64_t y = std::clamp<std::int64_t>(k, 0, std::int64_t{h_} - 1);
    float* m = slot(k);
    k_.means_row(rgba_ + static_cast<std::size_t>(y) * stride_, w_, r_, acc_, part_, m);
    return m;
  }

  BoxKernels k_;
  const std::uint8_t* rgba_;
  std::size_t stride_;
  std::uint32_t w_, h_;
  int r_;
  std::size_t n_;
  int ring_size_;
  double inv_;
  float* ring_ = nullptr;
  double* sum_ = nullptr;
  std::uint16_t* acc_ = nullptr;
  std::uint16_t* part_ = nullptr;
  std::uint32_t y_ = 0;
  std::int64_t base_ = 0;
};

// The widest window whose byte sums fit the row means' 32-bit sums (read as signed).
constexpr int kMaxBoxRadius = 1 << 22;
static_assert((2 * std::int64_t{kMaxBoxRadius} + 1) * 255 <= INT32_MAX,
              "the row means sum bytes in 31 bits");

// The widest window the row bands take (a ring of 130 rows).
constexpr int kMaxRingRadius = 64;
static_assert((2 * kMaxRingRadius + 1) * 255 <= 0xffff, "the row bands sum bytes in 16 bits");

// fn(y0, y1) for bands of rows fixed by the radius alone, on the pool's threads. Each band sets
// up its window over 2r + 1 rows of its own, so bands much shorter than that would do the
// horizontal means again and again; and with bands that do not depend on the threads, a window
// too wide for its double sums to be exact still gives the same bytes on any number of threads.
template <class F>
void for_bands(std::uint32_t h, int r, F&& fn) {
  const auto band = static_cast<std::uint32_t>(std::max(16, 6 * r));
  const std::uint32_t bands = (h + band - 1) / band;
  parallel_rows(
      bands,
      [&](std::uint32_t b0, std::uint32_t b1) {
        for (std::uint32_t b = b0; b < b1; ++b) {
          fn(b * band, std::min(h, (b + 1) * band));
        }
      },
      1);
}

}  // namespace

Scratch<std::uint8_t> box_blur_bytes(contracts::ConstRgba8View rgba, int radius) {
  const std::uint32_t w = rgba.width();
  const std::uint32_t h = rgba.height();
  const std::size_t n = std::size_t{w} * h;
  Scratch<std::uint8_t> out(n * 4);
  const BoxKernels k = box_kernels();
  const std::size_t row_len = std::size_t{w} * 4;
  if (radius > kMaxRingRadius) {
    // The ring of a band would hold 2r + 2 rows: for a window this tall, the horizontal means
    // of the whole image instead, then the column pass over them (the same double sums, so the
    // same bytes while they are exact, and fixed segments of rows beyond that).
    Scratch<float> across(n * 4);
    Scratch<float> down(n * 4);
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      ThreadArena arena(2 * ThreadArena::need<std::uint32_t>(row_len));
      std::uint32_t* acc = arena.take<std::uint32_t>(row_len);
      std::uint32_t* part = arena.take<std::uint32_t>(row_len);
      for (std::uint32_t y = y0; y < y1; ++y) {
        means_row_body(rgba.row(y).data(), w, radius, acc, part, across.data() + y * row_len);
      }
    });
    tool_common::box_mean_columns(tool_common::packed_view(across.data(), w, h, 4),
                                  tool_common::packed_view(down.data(), w, h, 4), radius,
                                  tool_common::BoxEdge::Repeat);
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::size_t i = y0 * row_len; i < y1 * row_len; ++i) out[i] = cut_byte(down[i]);
      make_opaque(out.data() + y0 * row_len, std::size_t{y1 - y0} * w);
    });
    return out;
  }
  for_bands(h, radius, [&](std::uint32_t y0, std::uint32_t y1) {
    ThreadArena arena(BoxRows::need(w, radius));
    BoxRows rows(arena, k, rgba, radius);
    rows.start(y0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      rows.row(out.data() + std::size_t{y} * w * 4, y + 1 < y1);
    }
  });
  return out;
}

namespace {

// fn(y, a, b) for every row y, with a and b that row of the box blurs of `rgba` of radius ra and
// rb (width × 4 bytes each), the rows made band by band as they are needed.
template <class F>
void with_two_blurs(contracts::ConstRgba8View rgba, int ra, int rb, F&& fn) {
  const BoxKernels k = box_kernels();
  const std::uint32_t w = rgba.width();
  const std::size_t row_bytes = std::size_t{w} * 4;
  for_bands(rgba.height(), std::max(ra, rb), [&](std::uint32_t y0, std::uint32_t y1) {
    ThreadArena arena(BoxRows::need(w, ra) + BoxRows::need(w, rb) +
                      2 * ThreadArena::need<std::uint8_t>(row_bytes));
    BoxRows a(arena, k, rgba, ra);
    BoxRows b(arena, k, rgba, rb);
    std::uint8_t* a_row = arena.take<std::uint8_t>(row_bytes);
    std::uint8_t* b_row = arena.take<std::uint8_t>(row_bytes);
    a.start(y0);
    b.start(y0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      a.row(a_row, y + 1 < y1);
      b.row(b_row, y + 1 < y1);
      fn(y, static_cast<const std::uint8_t*>(a_row), static_cast<const std::uint8_t*>(b_row));
    }
  });
}

void night_rescue(contracts::ConstRgba8View px, float n, contracts::Rgba8View out) {
  const std::uint32_t w = px.width();
  const float o = std::clamp(static_cast<float>(std::max(w, px.height())) / 1200.0f, 0.5f, 2.5f);
  const float t = 0.6f * n + 0.4f;
  const int ra = std::clamp(tool_common::round_int(4.5f * o * t), 2, 10);
  const int rb = std::clamp(tool_common::round_int(2.5f * o * t), 1, 6);
  const BoxKernels kernels = box_kernels();
  with_two_blurs(px, ra, rb, [&](std::uint32_t y, const std::uint8_t* a, const std::uint8_t* b) {
    kernels.night_row(px.row(y).data(), a, b, w, n, out.row(y).data());
  });
}

void deblur(contracts::ConstRgba8View px, float d, contracts::Rgba8View out) {
  const float k = d * 1.45f;
  const BoxKernels kernels = box_kernels();
  const std::size_t n = std::size_t{px.width()} * 4;
  with_two_blurs(px, 1, 2, [&](std::uint32_t y, const std::uint8_t* b1, const std::uint8_t* b2) {
    kernels.deblur_row(px.row(y).data(), b1, b2, n, k, out.row(y).data());
  });
}

}  // namespace

void rescue_into(contracts::ConstRgba8View in, float night, float deblur_amount,
                 contracts::Rgba8View out) {
  if (in.width() != out.width() || in.height() != out.height() || in.channels() != 4 ||
      out.channels() != 4) {
    contracts::detail::view_bounds_failure("the night rescue's views");
  }
  const bool night_runs = night > 0.005f;
  const bool deblur_runs = deblur_amount > 0.005f;
  if (night_runs && deblur_runs) {
    Scratch<std::uint8_t> rescued(std::size_t{in.width()} * in.height() * 4);
    const contracts::Rgba8View mid =
        tool_common::packed_view(rescued.data(), in.width(), in.height(), 4);
    night_rescue(in, night, mid);
    deblur(mid, deblur_amount, out);
  } else if (night_runs) {
    night_rescue(in, night, out);
  } else if (deblur_runs) {
    deblur(in, deblur_amount, out);
  } else {
    tool_common::copy_pixels(in, out);
  }
}

}  // namespace detail

std::vector<std::uint8_t> box_blur_rgba(contracts::ConstRgba8View rgba, int radius) {
  const std::uint32_t w = rgba.width();
  const std::uint32_t h = rgba.height();
  if (rgba.channels() != 4) contracts::detail::view_bounds_failure("box_blur_rgba: not RGBA");
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  const contracts::Rgba8View packed = tool_common::packed_view(out.data(), w, h, 4);
  if (radius <= 0 || rgba.empty()) {
    tool_common::copy_pixels(rgba, packed);
    return out;
  }
  // A window's byte sums are held in 32 bits (and 2r + 1 in an int), so wider radii blur as the
  // widest whose sums fit; such a window spans any image thousands of times over, and its means
  // differ from a wider one's by less than 255 × (w + h) / 2^23.
  radius = std::min(radius, detail::kMaxBoxRadius);
  const Scratch<std::uint8_t> blurred = detail::box_blur_bytes(rgba, radius);
  std::copy_n(blurred.data(), blurred.size(), out.data());
  return out;
}

tool_common::ImageResult rescue_night_and_deblur(const ImageRgba8& image, float night,
                                                 float deblur_amount) {
  const float n = std::isnan(night) ? 0.0f : std::clamp(night / 100.0f, 0.0f, 1.0f);
  const float d = std::isnan(deblur_amount) ? 0.0f : std::clamp(deblur_amount / 100.0f, 0.0f, 1.0f);
  if ((n <= 0.005f && d <= 0.005f) || image.empty()) return tool_common::copy_image(image);
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  std::vector<std::uint8_t> px = tool_common::large_buffer<std::uint8_t>(image.data().size());
  detail::rescue_into(contracts::view_of(image), n, d,
                      tool_common::packed_view(px.data(), w, h, 4));
  return tool_common::finish_image(w, h, std::move(px));
}

}  // namespace zavren::scene_rescue_ai
