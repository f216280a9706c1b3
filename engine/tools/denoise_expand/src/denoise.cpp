#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <vector>

#include "zavren/contracts/luma.hpp"
#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/byte_rows.hpp"
#include "zavren/tool_common/fast_exp.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/thread_arena.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::denoise_expand {

using contracts::DenoiseSettings;
using contracts::ImageRgba8;
using support::parallel_rows;

namespace {

// The image's Y, Cb and Cr planes, read through single-channel views of one size and one row
// stride, so that one offset names a pixel in all three (and in the output planes, which share
// the stride).
struct Planes {
  Planes(contracts::ConstPlaneF32View y_plane, contracts::ConstPlaneF32View cb_plane,
         contracts::ConstPlaneF32View cr_plane)
      : w(y_plane.width()),
        h(y_plane.height()),
        stride(y_plane.stride()),
        y(y_plane.data()),
        cb(cb_plane.data()),
        cr(cr_plane.data()) {
    check_like(cb_plane);
    check_like(cr_plane);
  }
  // A view of another size or stride is a bounds failure, not a silent misread.
  void check_like(contracts::ConstPlaneF32View v) const {
    if (v.width() != w || v.height() != h || v.stride() != stride || v.channels() != 1) {
      contracts::detail::view_bounds_failure("denoise: a plane of another size");
    }
  }

  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::size_t stride = 0;
  const float* y = nullptr;
  const float* cb = nullptr;
  const float* cr = nullptr;
  std::int64_t cx(std::int64_t x) const { return std::clamp<std::int64_t>(x, 0, w - 1); }
  std::int64_t cy(std::int64_t v) const { return std::clamp<std::int64_t>(v, 0, h - 1); }
  std::size_t at(std::int64_t x, std::int64_t v) const {
    return static_cast<std::size_t>(cy(v)) * stride + static_cast<std::size_t>(cx(x));
  }
};

// Tiles of the filters: bands of rows by blocks of columns, fixed by the image size, so the work
// is the same on any number of threads. A tile's weight rows stay in cache.
constexpr std::uint32_t kBandRows = 48;
constexpr std::int64_t kBlockColumns = 1024;

template <class F>
void for_tiles(std::uint32_t w, std::uint32_t h, F&& fn) {
  const std::uint32_t bands = (h + kBandRows - 1) / kBandRows;
  const auto blocks =
      static_cast<std::uint32_t>((std::int64_t{w} + kBlockColumns - 1) / kBlockColumns);
  parallel_rows(
      bands * blocks,
      [&](std::uint32_t i0, std::uint32_t i1) {
        for (std::uint32_t i = i0; i < i1; ++i) {
          const std::uint32_t b = i / blocks;
          const std::uint32_t c = i % blocks;
          fn(static_cast<std::uint32_t>(std::uint64_t{h} * b / bands),
             static_cast<std::uint32_t>(std::uint64_t{h} * (b + 1) / bands),
             static_cast<std::int64_t>(std::uint64_t{w} * c / blocks),
             static_cast<std::int64_t>(std::uint64_t{w} * (c + 1) / blocks));
        }
      },
      1);
}

// Both filters weigh a pixel p against a neighbour n = p + d with a weight that is the same for
// the pair seen from n (offset -d): the differences only change sign before they are squared,
// and sums run in the same order. So each weight is computed once, for the offsets d of the
// "forward" half of the window (dy > 0, or dy = 0 and dx > 0), at the pixel it starts from; a
// pixel's backward weight for -d is the forward weight of its neighbour, taken from a ring of
// the last few rows. Each pixel's sums still add the weights in the window's order, so the
// values are those of the direct form.
struct Offset {
  int dx = 0;
  int dy = 0;
};

std::vector<Offset> forward_offsets(int r) {
  std::vector<Offset> out;
  for (int dy = 0; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      if (dy > 0 || dx > 0) out.push_back(Offset{dx, dy});
    }
  }
  return out;
}

// Index of the forward offset (dx, dy) in forward_offsets(r).
int forward_index(int r, int dx, int dy) {
  return dy == 0 ? dx - 1 : r + (dy - 1) * (2 * r + 1) + (dx + r);
}

// Weight rows of the forward offsets for the last r + 1 rows of a tile, over the columns
// lo .. lo + len - 1 (the tile's interior widened by r).
class WeightRing {
 public:
  static std::size_t bytes(std::size_t offsets, int r, std::size_t len) {
    return tool_common::ThreadArena::need<float>(offsets * (static_cast<std::size_t>(r) + 1) * len);
  }
  WeightRing(std::size_t offsets, int r, std::int64_t lo, std::size_t len,
             tool_common::ThreadArena& arena)
      : offsets_(offsets),
        slots_(static_cast<std::uint32_t>(r) + 1),
        lo_(lo),
        len_(len),
        data_(arena.take<float>(offsets * slots_ * len)) {}
  // Pointer p with p[x] the weight at column x of row y for forward offset k.
  float* row(std::size_t k, std::int64_t y) {
    return data_ + (static_cast<std::size_t>(y % slots_) * offsets_ + k) * len_ - lo_;
  }

 private:
  std::size_t offsets_;
  std::uint32_t slots_;
  std::int64_t lo_;
  std::size_t len_;
  float* data_;
};

// The weight rows a pixel of row y reads for the window row dy (offsets dx = -r .. r): forward
// weights of its own row, backward ones from its neighbour's row, 1 for the pixel itself.
void window_row_weights(WeightRing& ring, int r, int dy, std::int64_t y, const float* ones,
                        const float** wgt) {
  for (int dx = -r; dx <= r; ++dx) {
    if (dx == 0 && dy == 0) {
      wgt[dx + r] = ones;
    } else if (dy > 0 || (dy == 0 && dx > 0)) {
      wgt[dx + r] = ring.row(static_cast<std::size_t>(forward_index(r, dx, dy)), y);
    } else {
      wgt[dx + r] = ring.row(static_cast<std::size_t>(forward_index(r, -dx, -dy)), y + dy) + dx;
    }
  }
}

// The part of a tile whose filter windows stay `margin` pixels inside the image; the tile's other
// pixels are handed to edge_pixel(x, y). Empty (xa >= xb or ya >= yb) when there is none.
struct Interior {
  std::int64_t xa, xb, ya, yb;
  bool empty() const { return xa >= xb || ya >= yb; }
};

template <class F>
Interior sweep_edges(std::int64_t w, std::int64_t h, std::int64_t margin, std::uint32_t y0,
                     std::uint32_t y1, std::int64_t x0, std::int64_t x1, F&& edge_pixel) {
  const Interior in{std::max<std::int64_t>(x0, margin), std::min<std::int64_t>(x1, w - margin),
                    std::max<std::int64_t>(y0, margin), std::min<std::int64_t>(y1, h - margin)};
  for (std::int64_t y = y0; y < y1; ++y) {
    if (y >= in.ya && y < in.yb && in.xa < in.xb) {
      for (std::int64_t x = x0; x < in.xa; ++x) edge_pixel(x, y);
      for (std::int64_t x = in.xb; x < x1; ++x) edge_pixel(x, y);
    } else {
      for (std::int64_t x = x0; x < x1; ++x) edge_pixel(x, y);
    }
  }
  return in;
}

// The forward colour weights of one offset from the pixels xa..xb - 1 of a row (rows `w` floats
// apart, neighbour at `off`).
[[gnu::always_inline]] inline void colour_weight_body(const float* __restrict Y0,
                                                      const float* __restrict B0,
                                                      const float* __restrict R0,
                                                      std::ptrdiff_t off, std::int64_t xa,
                                                      std::int64_t xb, float wy, float wc,
                                                      float* __restrict out) {
  const float* Yn = Y0 + off;
  const float* Bn = B0 + off;
  const float* Rn = R0 + off;
  for (std::int64_t x = xa; x < xb; ++x) {
    const float ey = Yn[x] - Y0[x];
    const float eb = Bn[x] - B0[x];
    const float er = Rn[x] - R0[x];
    out[x] = tool_common::exp_approx(-(ey * ey) * wy - (eb * eb + er * er) * wc);
  }
}

// Adds one window row's weights (N offsets dx = -(N - 1) / 2 .., in order) to the colour sums
// of the pixels xa..xb - 1; wgt[j][x] is the weight of pixel x for the j-th offset, Bn and Rn the
// neighbour row.
template <int N>
[[gnu::always_inline]] inline void colour_add_body(const float* const* wgt,
                                                   const float* __restrict Bn,
                                                   const float* __restrict Rn, std::int64_t xa,
                                                   std::int64_t xb, float* __restrict sw,
                                                   float* __restrict sb, float* __restrict sr) {
  constexpr int r = (N - 1) / 2;
  const float* g[N];
  for (int j = 0; j < N; ++j) g[j] = wgt[j];
  for (std::int64_t x = xa; x < xb; ++x) {
    float a = sw[x], b = sb[x], c = sr[x];
    for (int j = 0; j < N; ++j) {
      const float wj = g[j][x];
      a += wj;
      b += wj * Bn[x + j - r];
      c += wj * Rn[x + j - r];
    }
    sw[x] = a;
    sb[x] = b;
    sr[x] = c;
  }
}

// Squared differences between a row and the row `off` further on, for columns xa..xb - 1.
[[gnu::always_inline]] inline void square_diff_body(const float* __restrict Y0, std::ptrdiff_t off,
                                                    std::int64_t xa, std::int64_t xb,
                                                    float* __restrict out) {
  const float* Yn = Y0 + off;
  for (std::int64_t x = xa; x < xb; ++x) {
    const float diff = Y0[x] - Yn[x];
    out[x] = diff * diff;
  }
}

// The forward luminance weights of one offset: the patch distance as the nine squared
// differences around each pixel in the patch's order, then the weight.
[[gnu::always_inline]] inline void luma_weight_body(const float* __restrict d0,
                                                    const float* __restrict d1,
                                                    const float* __restrict d2, std::int64_t xa,
                                                    std::int64_t xb, float sp, float hh,
                                                    float* __restrict out) {
  for (std::int64_t x = xa; x < xb; ++x) {
    float ssd = d0[x - 1];
    ssd += d0[x];
    ssd += d0[x + 1];
    ssd += d1[x - 1];
    ssd += d1[x];
    ssd += d1[x + 1];
    ssd += d2[x - 1];
    ssd += d2[x];
    ssd += d2[x + 1];
    out[x] = sp * tool_common::exp_approx(-hh * ssd / 9.0f);
  }
}

// The same for the luminance sums over the five offsets of a search row.
[[gnu::always_inline]] inline void luma_add_body(const float* const* wgt, const float* __restrict V,
                                                 std::int64_t xa, std::int64_t xb,
                                                 float* __restrict sw, float* __restrict sv) {
  const float* g[5] = {wgt[0], wgt[1], wgt[2], wgt[3], wgt[4]};
  for (std::int64_t x = xa; x < xb; ++x) {
    float a = sw[x], b = sv[x];
    for (int j = 0; j < 5; ++j) {
      const float wj = g[j][x];
      a += wj;
      b += wj * V[x + j - 2];
    }
    sw[x] = a;
    sv[x] = b;
  }
}

// The sharpen of one row from the Y plane `y_in`: the 3 × 3 binomial blur (rows and columns
// beyond the image clamped to it), the detail clamped and added back.
[[gnu::always_inline]] inline void sharpen_body(const float* __restrict up,
                                                const float* __restrict mid,
                                                const float* __restrict down, std::int64_t xa,
                                                std::int64_t xb, float s, float* __restrict out) {
  for (std::int64_t x = xa; x < xb; ++x) {
    // The taps' weights are 1, 2 and 4: each product is exact, as in the general form below.
    float blur = 0.0f;
    blur += up[x - 1];
    blur += 2.0f * up[x];
    blur += up[x + 1];
    blur += 2.0f * mid[x - 1];
    blur += 4.0f * mid[x];
    blur += 2.0f * mid[x + 1];
    blur += down[x - 1];
    blur += 2.0f * down[x];
    blur += down[x + 1];
    blur /= 16.0f;
    const float v = mid[x];
    float detail = v - blur;
    detail = detail > -0.14f ? detail : -0.14f;
    detail = detail < 0.14f ? detail : 0.14f;
    const float r = v + detail * 1.15f * s;
    out[x] = r > 0.0f ? (r < 1.0f ? r : 1.0f) : 0.0f;
  }
}

// Back to bytes: R, G, B from Y, Cb, Cr, each rounded; alpha copied.
[[gnu::always_inline]] inline void bytes_body(const float* __restrict y, const float* __restrict cb,
                                              const float* __restrict cr,
                                              const std::uint8_t* __restrict in, std::size_t n,
                                              std::uint8_t* __restrict out) {
  for (std::size_t x = 0; x < n; ++x) {
    const float rgb[3] = {y[x] + 1.402f * cr[x], y[x] - 0.344136f * cb[x] - 0.714136f * cr[x],
                          y[x] + 1.772f * cb[x]};
    for (int ch = 0; ch < 3; ++ch) {
      const float v = rgb[ch] > 0.0f ? (rgb[ch] < 1.0f ? rgb[ch] : 1.0f) : 0.0f;
      out[x * 4 + ch] = tool_common::round_byte_vec(v * 255.0f);
    }
    out[x * 4 + 3] = in[x * 4 + 3];
  }
}

// Bytes to Y, Cb and Cr for n pixels.
[[gnu::always_inline]] inline void planes_body(const std::uint8_t* __restrict in, std::size_t n,
                                               float* __restrict y, float* __restrict cb,
                                               float* __restrict cr) {
  for (std::size_t i = 0; i < n; ++i) {
    const float r = in[i * 4] / 255.0f, g = in[i * 4 + 1] / 255.0f, b = in[i * 4 + 2] / 255.0f;
    y[i] = contracts::luma_rec601(r, g, b);
    cb[i] = -0.168736f * r - 0.331264f * g + 0.5f * b;
    cr[i] = 0.5f * r - 0.418688f * g - 0.081312f * b;
  }
}

// A pixel's colour after smoothing from its weighted sums (the same for edge pixels).
[[gnu::always_inline]] inline float colour_value(float v, float sum, float a, float cs) {
  return v + cs * (sum / a - v);
}

// The colour sums of the pixels xa..xb - 1 of a row turned into their Cb and Cr.
[[gnu::always_inline]] inline void colour_finish_body(
    const float* __restrict B0, const float* __restrict R0, const float* __restrict sw,
    const float* __restrict sb, const float* __restrict sr, std::int64_t xa, std::int64_t xb,
    float cs, float* __restrict cb_out, float* __restrict cr_out) {
  for (std::int64_t x = xa; x < xb; ++x) {
    const float a = sw[x] < 0.00001f ? 0.00001f : sw[x];
    cb_out[x] = colour_value(B0[x], sb[x], a, cs);
    cr_out[x] = colour_value(R0[x], sr[x], a, cs);
  }
}

// A pixel's luminance from its non-local-mean sums: the mean, the change beyond the detail
// threshold m kept (less 0.55 m) and a share of the change under it, clamped to 0..1 and mixed
// with the original by l.
struct LumaFinish {
  float m, d, l;
};
[[gnu::always_inline]] inline float luma_value(float y_0, float sw, float sv, LumaFinish f) {
  float est = sv / (sw < 0.00001f ? 0.00001f : sw);
  const float diff = y_0 - est;
  if (std::fabs(diff) > f.m) {
    est = est + std::copysign(std::fabs(diff) - 0.55f * f.m, diff);
  } else {
    est = est + 0.28f * f.d * diff;
  }
  est = est < 0.0f ? 0.0f : (1.0f < est ? 1.0f : est);
  return y_0 + f.l * (est - y_0);
}

[[gnu::always_inline]] inline void luma_finish_body(const float* __restrict Y0,
                                                    const float* __restrict sw,
                                                    const float* __restrict sv, std::int64_t xa,
                                                    std::int64_t xb, LumaFinish f,
                                                    float* __restrict out) {
  for (std::int64_t x = xa; x < xb; ++x) out[x] = luma_value(Y0[x], sw[x], sv[x], f);
}

// The row loops, compiled for the baseline, AVX2 and AVX-512. The tree builds without
// contraction, so each does the same float operations in the same order and gives the same
// values; only the width of the vectors differs.
struct DenoiseRows {
  void (*colour_weight)(const float*, const float*, const float*, std::ptrdiff_t, std::int64_t,
                        std::int64_t, float, float, float*);
  void (*colour_add_5)(const float* const*, const float*, const float*, std::int64_t, std::int64_t,
                       float*, float*, float*);
  void (*colour_add_7)(const float* const*, const float*, const float*, std::int64_t, std::int64_t,
                       float*, float*, float*);
  void (*colour_finish)(const float*, const float*, const float*, const float*, const float*,
                        std::int64_t, std::int64_t, float, float*, float*);
  void (*square_diff)(const float*, std::ptrdiff_t, std::int64_t, std::int64_t, float*);
  void (*luma_weight)(const float*, const float*, const float*, std::int64_t, std::int64_t, float,
                      float, float*);
  void (*luma_add)(const float* const*, const float*, std::int64_t, std::int64_t, float*, float*);
  void (*luma_finish)(const float*, const float*, const float*, std::int64_t, std::int64_t,
                      LumaFinish, float*);
  void (*sharpen)(const float*, const float*, const float*, std::int64_t, std::int64_t, float,
                  float*);
  void (*bytes)(const float*, const float*, const float*, const std::uint8_t*, std::size_t,
                std::uint8_t*);
  void (*exps)(float*, std::size_t);
  void (*planes)(const std::uint8_t*, std::size_t, float*, float*, float*);
};

#define ZAVREN_DENOISE_ROWS(suffix, attr)                                                          \
  attr void colour_weight_##suffix(const float* Y0, const float* B0, const float* R0,              \
                                   std::ptrdiff_t off, std::int64_t xa, std::int64_t xb, float wy, \
                                   float wc, float* out) {                                         \
    colour_weight_body(Y0, B0, R0, off, xa, xb, wy, wc, out);                                      \
  }                                                                                                \
  attr void colour_add_5_##suffix(const float* const* wgt, const float* Bn, const float* Rn,       \
                                  std::int64_t xa, std::int64_t xb, float* sw, float* sb,          \
                                  float* sr) {                                                     \
    colour_add_body<5>(wgt, Bn, Rn, xa, xb, sw, sb, sr);                                           \
  }                                                                                                \
  attr void colour_add_7_##suffix(const float* const* wgt, const float* Bn, const float* Rn,       \
                                  std::int64_t xa, std::int64_t xb, float* sw, float* sb,          \
                                  float* sr) {                                                     \
    colour_add_body<7>(wgt, Bn, Rn, xa, xb, sw, sb, sr);                                           \
  }                                                                                                \
  attr void colour_finish_##suffix(const float* B0, const float* R0, const float* sw,              \
                                   const float* sb, const float* sr, std::int64_t xa,              \
                                   std::int64_t xb, float cs, float* cb_out, float* cr_out) {      \
    colour_finish_body(B0, R0, sw, sb, sr, xa, xb, cs, cb_out, cr_out);                            \
  }                                                                                                \
  attr void square_diff_##suffix(const float* Y0, std::ptrdiff_t off, std::int64_t xa,             \
                                 std::int64_t xb, float* out) {                                    \
    square_diff_body(Y0, off, xa, xb, out);                                                        \
  }                                                                                                \
  attr void luma_weight_##suffix(const float* d0, const float* d1, const float* d2,                \
                                 std::int64_t xa, std::int64_t xb, float sp, float hh,             \
                                 float* out) {                                                     \
    luma_weight_body(d0, d1, d2, xa, xb, sp, hh, out);                                             \
  }                                                                                                \
  attr void luma_add_##suffix(const float* const* wgt, const float* V, std::int64_t xa,            \
                              std::int64_t xb, float* sw, float* sv) {                             \
    luma_add_body(wgt, V, xa, xb, sw, sv);                                                         \
  }                                                                                                \
  attr void luma_finish_##suffix(const float* Y0, const float* sw, const float* sv,                \
                                 std::int64_t xa, std::int64_t xb, LumaFinish f, float* out) {     \
    luma_finish_body(Y0, sw, sv, xa, xb, f, out);                                                  \
  }                                                                                                \
  attr void sharpen_##suffix(const float* up, const float* mid, const float* down,                 \
                             std::int64_t xa, std::int64_t xb, float s, float* out) {              \
    sharpen_body(up, mid, down, xa, xb, s, out);                                                   \
  }                                                                                                \
  attr void bytes_##suffix(const float* y, const float* cb, const float* cr,                       \
                           const std::uint8_t* in, std::size_t n, std::uint8_t* out) {             \
    bytes_body(y, cb, cr, in, n, out);                                                             \
  }                                                                                                \
  attr void exps_##suffix(float* v, std::size_t n) {                                               \
    for (std::size_t i = 0; i < n; ++i) v[i] = tool_common::exp_approx(v[i]);                      \
  }                                                                                                \
  attr void planes_##suffix(const std::uint8_t* in, std::size_t n, float* y, float* cb,            \
                            float* cr) {                                                           \
    planes_body(in, n, y, cb, cr);                                                                 \
  }                                                                                                \
  constexpr DenoiseRows kDenoiseRows_##suffix{colour_weight_##suffix, colour_add_5_##suffix,       \
                                              colour_add_7_##suffix,  colour_finish_##suffix,      \
                                              square_diff_##suffix,   luma_weight_##suffix,        \
                                              luma_add_##suffix,      luma_finish_##suffix,        \
                                              sharpen_##suffix,       bytes_##suffix,              \
                                              exps_##suffix,          planes_##suffix};

ZAVREN_DENOISE_ROWS(plain, )
ZAVREN_DENOISE_ROWS(avx2, [[gnu::target("avx2")]])
ZAVREN_DENOISE_ROWS(avx512, [[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]])
#undef ZAVREN_DENOISE_ROWS

// The two weight rows written out for AVX-512: e^x of tool_common::exp_approx on sixteen lanes
// with exactly its operations (the clamps as max/min, which select the same operand, rounding
// half away from zero before the truncation, the polynomial as separate products and sums), and
// two vectors at a time so that the long chain of the polynomial of one overlaps the other's.
// GCC 12's AVX-512 intrinsics leave the unused source of their masked forms uninitialised on
// purpose and then warn about it where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define ZAVREN_ZMM [[gnu::target("avx512f,avx512bw,avx512dq,avx512vl"), gnu::always_inline]] inline

ZAVREN_ZMM __m512 exp16(__m512 x) {
  x = _mm512_max_ps(x, _mm512_set1_ps(-87.0f));
  x = _mm512_min_ps(x, _mm512_set1_ps(88.0f));
  const __m512 t = _mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f));
  const __mmask16 negative = _mm512_cmp_ps_mask(t, _mm512_setzero_ps(), _CMP_LT_OQ);
  const __m512 half = _mm512_mask_blend_ps(negative, _mm512_set1_ps(0.5f), _mm512_set1_ps(-0.5f));
  const __m512i n = _mm512_cvttps_epi32(_mm512_add_ps(t, half));
  const __m512 fn = _mm512_cvtepi32_ps(n);
  const __m512 r =
      _mm512_sub_ps(_mm512_sub_ps(x, _mm512_mul_ps(fn, _mm512_set1_ps(0.693145751953125f))),
                    _mm512_mul_ps(fn, _mm512_set1_ps(1.428606765330187045e-06f)));
  __m512 p = _mm512_set1_ps(1.0f / 5040.0f);
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f / 720.0f));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f / 120.0f));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f / 24.0f));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f / 6.0f));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(0.5f));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f));
  return _mm512_castsi512_ps(_mm512_add_epi32(_mm512_castps_si512(p), _mm512_slli_epi32(n, 23)));
}

// e^v in place for n values.
[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]] void exps_zmm(float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) {
    const std::size_t left = std::min<std::size_t>(n - i, 16);
    const auto m = static_cast<__mmask16>((1u << left) - 1u);
    _mm512_mask_storeu_ps(v + i, m, exp16(_mm512_maskz_loadu_ps(m, v + i)));
  }
}

// Sixteen colour weights from column x; lanes outside `m` are neither read nor written.
ZAVREN_ZMM void colour_weight16(const float* Y0, const float* B0, const float* R0,
                                std::ptrdiff_t off, std::int64_t x, __mmask16 m, __m512 wy,
                                __m512 wc, float* out) {
  const __m512 y = _mm512_maskz_loadu_ps(m, Y0 + x);
  const __m512 b = _mm512_maskz_loadu_ps(m, B0 + x);
  const __m512 c = _mm512_maskz_loadu_ps(m, R0 + x);
  const __m512 ey = _mm512_sub_ps(_mm512_maskz_loadu_ps(m, Y0 + off + x), y);
  const __m512 eb = _mm512_sub_ps(_mm512_maskz_loadu_ps(m, B0 + off + x), b);
  const __m512 er = _mm512_sub_ps(_mm512_maskz_loadu_ps(m, R0 + off + x), c);
  const __m512 neg_yy = _mm512_xor_ps(_mm512_mul_ps(ey, ey), _mm512_set1_ps(-0.0f));
  const __m512 cc = _mm512_add_ps(_mm512_mul_ps(eb, eb), _mm512_mul_ps(er, er));
  const __m512 arg = _mm512_sub_ps(_mm512_mul_ps(neg_yy, wy), _mm512_mul_ps(cc, wc));
  _mm512_mask_storeu_ps(out + x, m, exp16(arg));
}

[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]] void colour_weight_zmm(
    const float* Y0, const float* B0, const float* R0, std::ptrdiff_t off, std::int64_t xa,
    std::int64_t xb, float wy, float wc, float* out) {
  const __m512 vy = _mm512_set1_ps(wy);
  const __m512 vc = _mm512_set1_ps(wc);
  std::int64_t x = xa;
  for (; x + 32 <= xb; x += 32) {
    colour_weight16(Y0, B0, R0, off, x, 0xFFFF, vy, vc, out);
    colour_weight16(Y0, B0, R0, off, x + 16, 0xFFFF, vy, vc, out);
  }
  for (; x < xb; x += 16) {
    const std::int64_t left = std::min<std::int64_t>(xb - x, 16);
    colour_weight16(Y0, B0, R0, off, x, static_cast<__mmask16>((1u << left) - 1u), vy, vc, out);
  }
}

// Sixteen luminance weights from column x: the nine squared differences in the patch's order.
ZAVREN_ZMM void luma_weight16(const float* d0, const float* d1, const float* d2, std::int64_t x,
                              __mmask16 m, __m512 sp, __m512 neg_hh, float* out) {
  __m512 ssd = _mm512_maskz_loadu_ps(m, d0 + x - 1);
  ssd = _mm512_add_ps(ssd, _mm512_maskz_loadu_ps(m, d0 + x));
  ssd = _mm512_add_ps(ssd, _mm512_maskz_loadu_ps(m, d0 + x + 1));
  ssd = _mm512_add_ps(ssd, _mm512_maskz_loadu_ps(m, d1 + x - 1));
  ssd = _mm512_add_ps(ssd, _mm512_maskz_loadu_ps(m, d1 + x));
  ssd = _mm512_add_ps(ssd, _mm512_maskz_loadu_ps(m, d1 + x + 1));
  ssd = _mm512_add_ps(ssd, _mm512_maskz_loadu_ps(m, d2 + x - 1));
  ssd = _mm512_add_ps(ssd, _mm512_maskz_loadu_ps(m, d2 + x));
  ssd = _mm512_add_ps(ssd, _mm512_maskz_loadu_ps(m, d2 + x + 1));
  const __m512 arg = _mm512_div_ps(_mm512_mul_ps(neg_hh, ssd), _mm512_set1_ps(9.0f));
  _mm512_mask_storeu_ps(out + x, m, _mm512_mul_ps(sp, exp16(arg)));
}

[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]] void luma_weight_zmm(
    const float* d0, const float* d1, const float* d2, std::int64_t xa, std::int64_t xb, float sp,
    float hh, float* out) {
  const __m512 vs = _mm512_set1_ps(sp);
  const __m512 vh = _mm512_set1_ps(-hh);
  std::int64_t x = xa;
  for (; x + 32 <= xb; x += 32) {
    luma_weight16(d0, d1, d2, x, 0xFFFF, vs, vh, out);
    luma_weight16(d0, d1, d2, x + 16, 0xFFFF, vs, vh, out);
  }
  for (; x < xb; x += 16) {
    const std::int64_t left = std::min<std::int64_t>(xb - x, 16);
    luma_weight16(d0, d1, d2, x, static_cast<__mmask16>((1u << left) - 1u), vs, vh, out);
  }
}
// One window row's weights added to the colour sums of sixteen pixels from column x, in the
// window's order as in colour_add_body.
template <int N>
ZAVREN_ZMM void colour_add16(const float* const* g, const float* Bn, const float* Rn,
                             std::int64_t x, __mmask16 m, float* sw, float* sb, float* sr) {
  constexpr int r = (N - 1) / 2;
  __m512 a = _mm512_maskz_loadu_ps(m, sw + x);
  __m512 b = _mm512_maskz_loadu_ps(m, sb + x);
  __m512 c = _mm512_maskz_loadu_ps(m, sr + x);
  for (int j = 0; j < N; ++j) {
    const __m512 wj = _mm512_maskz_loadu_ps(m, g[j] + x);
    a = _mm512_add_ps(a, wj);
    b = _mm512_add_ps(b, _mm512_mul_ps(wj, _mm512_maskz_loadu_ps(m, Bn + x + j - r)));
    c = _mm512_add_ps(c, _mm512_mul_ps(wj, _mm512_maskz_loadu_ps(m, Rn + x + j - r)));
  }
  _mm512_mask_storeu_ps(sw + x, m, a);
  _mm512_mask_storeu_ps(sb + x, m, b);
  _mm512_mask_storeu_ps(sr + x, m, c);
}

template <int N>
[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]] void colour_add_zmm(
    const float* const* wgt, const float* Bn, const float* Rn, std::int64_t xa, std::int64_t xb,
    float* sw, float* sb, float* sr) {
  const float* g[N];
  for (int j = 0; j < N; ++j) g[j] = wgt[j];
  std::int64_t x = xa;
  for (; x + 16 <= xb; x += 16) colour_add16<N>(g, Bn, Rn, x, 0xFFFF, sw, sb, sr);
  if (x < xb) {
    colour_add16<N>(g, Bn, Rn, x, static_cast<__mmask16>((1u << (xb - x)) - 1u), sw, sb, sr);
  }
}
// The same for the luminance sums of sixteen pixels over the five offsets of a search row.
ZAVREN_ZMM void luma_add16(const float* const* g, const float* V, std::int64_t x, __mmask16 m,
                           float* sw, float* sv) {
  __m512 a = _mm512_maskz_loadu_ps(m, sw + x);
  __m512 b = _mm512_maskz_loadu_ps(m, sv + x);
  for (int j = 0; j < 5; ++j) {
    const __m512 wj = _mm512_maskz_loadu_ps(m, g[j] + x);
    a = _mm512_add_ps(a, wj);
    b = _mm512_add_ps(b, _mm512_mul_ps(wj, _mm512_maskz_loadu_ps(m, V + x + j - 2)));
  }
  _mm512_mask_storeu_ps(sw + x, m, a);
  _mm512_mask_storeu_ps(sv + x, m, b);
}

[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]] void luma_add_zmm(const float* const* wgt,
                                                                        const float* V,
                                                                        std::int64_t xa,
                                                                        std::int64_t xb, float* sw,
                                                                        float* sv) {
  const float* g[5] = {wgt[0], wgt[1], wgt[2], wgt[3], wgt[4]};
  std::int64_t x = xa;
  for (; x + 16 <= xb; x += 16) luma_add16(g, V, x, 0xFFFF, sw, sv);
  if (x < xb) luma_add16(g, V, x, static_cast<__mmask16>((1u << (xb - x)) - 1u), sw, sv);
}
// A channel of sixteen pixels to bytes as in bytes_body: clamped to 0..1 (max/min select the
// same operands as its comparisons, NaN included), scaled, then tool_common::round_byte_vec.
ZAVREN_ZMM __m512i channel16(__m512 v) {
  v = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
  v = _mm512_mul_ps(v, _mm512_set1_ps(255.0f));
  v = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
  const __m512i i = _mm512_cvttps_epi32(v);
  const __mmask16 up =
      _mm512_cmp_ps_mask(_mm512_sub_ps(v, _mm512_cvtepi32_ps(i)), _mm512_set1_ps(0.5f), _CMP_GE_OQ);
  return _mm512_mask_add_epi32(i, up, i, _mm512_set1_epi32(1));
}

ZAVREN_ZMM void bytes16(const float* y, const float* cb, const float* cr, const std::uint8_t* in,
                        std::size_t x, __mmask16 m, std::uint8_t* out) {
  const __m512 vy = _mm512_maskz_loadu_ps(m, y + x);
  const __m512 vb = _mm512_maskz_loadu_ps(m, cb + x);
  const __m512 vr = _mm512_maskz_loadu_ps(m, cr + x);
  const __m512 r = _mm512_add_ps(vy, _mm512_mul_ps(_mm512_set1_ps(1.402f), vr));
  const __m512 g = _mm512_sub_ps(_mm512_sub_ps(vy, _mm512_mul_ps(_mm512_set1_ps(0.344136f), vb)),
                                 _mm512_mul_ps(_mm512_set1_ps(0.714136f), vr));
  const __m512 b = _mm512_add_ps(vy, _mm512_mul_ps(_mm512_set1_ps(1.772f), vb));
  const __m512i alpha = _mm512_and_si512(_mm512_maskz_loadu_epi32(m, in + x * 4),
                                         _mm512_set1_epi32(static_cast<int>(0xFF000000u)));
  const __m512i px =
      _mm512_or_si512(_mm512_or_si512(channel16(r), _mm512_slli_epi32(channel16(g), 8)),
                      _mm512_or_si512(_mm512_slli_epi32(channel16(b), 16), alpha));
  _mm512_mask_storeu_epi32(out + x * 4, m, px);
}

[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]] void bytes_zmm(
    const float* y, const float* cb, const float* cr, const std::uint8_t* in, std::size_t n,
    std::uint8_t* out) {
  std::size_t x = 0;
  for (; x + 16 <= n; x += 16) bytes16(y, cb, cr, in, x, 0xFFFF, out);
  if (x < n) bytes16(y, cb, cr, in, x, static_cast<__mmask16>((1u << (n - x)) - 1u), out);
}
#undef ZAVREN_ZMM
#pragma GCC diagnostic pop

// The AVX-512 rows with the weight and colour sum rows above in place of the compiler's.
constexpr DenoiseRows kDenoiseRows_zmm = [] {
  DenoiseRows rows = kDenoiseRows_avx512;
  rows.colour_weight = colour_weight_zmm;
  rows.luma_weight = luma_weight_zmm;
  rows.colour_add_5 = colour_add_zmm<5>;
  rows.colour_add_7 = colour_add_zmm<7>;
  rows.luma_add = luma_add_zmm;
  rows.exps = exps_zmm;
  rows.bytes = bytes_zmm;
  return rows;
}();

const DenoiseRows& denoise_rows() {
  return tool_common::pick_vector_form(kDenoiseRows_plain, kDenoiseRows_avx2, kDenoiseRows_zmm);
}

// Colour smoothing: each pixel's Cb and Cr become their means over a (2rc + 1)² window weighted
// by the similarity of Y, Cb and Cr. Pixels whose window stays inside the image take the
// forward/backward weights above, a row at a time; the others are computed one by one with the
// window clamped to the image. Writes the pixels of one tile (rows y0..y1 - 1, columns
// x0..x1 - 1).
void colour_filter(const DenoiseRows& k, const Planes& p, float cs, float d,
                   contracts::PlaneF32View cb_plane, contracts::PlaneF32View cr_plane,
                   std::uint32_t y0, std::uint32_t y1, std::int64_t x0, std::int64_t x1) {
  p.check_like(cb_plane);
  p.check_like(cr_plane);
  float* cb_out = cb_plane.data();
  float* cr_out = cr_plane.data();
  const int rc = cs > 0.55f ? 3 : 2;
  const float sy = 0.085f + 0.08f * (1.0f - d);
  const float sc = 0.055f + 0.14f * cs;
  const float iy = 1.0f / (2.0f * sy * sy);
  const float ic = 1.0f / (2.0f * sc * sc);
  auto edge_pixel = [&](std::int64_t x, std::int64_t y) {
    const std::size_t i = static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x);
    const float Y = p.y[i], Cb = p.cb[i], Cr = p.cr[i];
    // The window's exponents first, then their weights as one vector loop, then the sums in
    // the window's order.
    std::size_t taps[49];
    float wgt[49];
    int t = 0;
    for (int dy = -rc; dy <= rc; ++dy) {
      for (int dx = -rc; dx <= rc; ++dx, ++t) {
        const std::size_t n = p.at(x + dx, y + dy);
        const float ey = p.y[n] - Y;
        const float eb = p.cb[n] - Cb;
        const float er = p.cr[n] - Cr;
        taps[t] = n;
        wgt[t] = -(ey * ey) * iy - (eb * eb + er * er) * ic;
      }
    }
    k.exps(wgt, static_cast<std::size_t>(t));
    float sw = 0.0f, sb = 0.0f, sr = 0.0f;
    for (int j = 0; j < t; ++j) {
      sw += wgt[j];
      sb += wgt[j] * p.cb[taps[j]];
      sr += wgt[j] * p.cr[taps[j]];
    }
    const float a = std::max(sw, 0.00001f);
    cb_out[i] = colour_value(Cb, sb, a, cs);
    cr_out[i] = colour_value(Cr, sr, a, cs);
  };
  const std::int64_t w = p.w;
  const std::int64_t h = p.h;
  const std::vector<Offset> fwd = forward_offsets(rc);
  const Interior in = sweep_edges(w, h, rc, y0, y1, x0, x1, edge_pixel);
  if (in.empty()) return;
  const std::int64_t xa = in.xa, xb = in.xb, ya = in.ya, yb = in.yb;
  const std::int64_t lo = xa - rc;
  const auto len = static_cast<std::size_t>(xb - xa + 2 * rc);
  const auto tw = static_cast<std::size_t>(xb - xa);
  tool_common::ThreadArena arena(WeightRing::bytes(fwd.size(), rc, len) +
                                 tool_common::ThreadArena::need<float>(4 * tw));
  WeightRing ring(fwd.size(), rc, lo, len, arena);
  float* sw = arena.take<float>(4 * tw) - xa;
  float* ones = sw + 3 * tw;
  std::fill(ones + xa, ones + xb, 1.0f);
  float* sb = sw + (xb - xa);
  float* sr = sb + (xb - xa);
  // Forward weights of row r for every offset, from the columns whose neighbour or whose
  // backward partner lies in the tile's interior.
  auto weights = [&](std::int64_t r) {
    const std::size_t row = static_cast<std::size_t>(r) * p.stride;
    const auto stride = static_cast<std::ptrdiff_t>(p.stride);
    for (std::size_t j = 0; j < fwd.size(); ++j) {
      const Offset o = fwd[j];
      k.colour_weight(p.y + row, p.cb + row, p.cr + row, o.dy * stride + o.dx,
                      xa - std::max(o.dx, 0), xb + std::max(-o.dx, 0), iy, ic, ring.row(j, r));
    }
  };
  for (std::int64_t r = ya - rc; r < ya; ++r) weights(r);
  for (std::int64_t y = ya; y < yb; ++y) {
    weights(y);
    std::fill(sw + xa, sw + xb, 0.0f);
    std::fill(sb + xa, sb + xb, 0.0f);
    std::fill(sr + xa, sr + xb, 0.0f);
    for (int dy = -rc; dy <= rc; ++dy) {
      const float* wgt[7];
      window_row_weights(ring, rc, dy, y, ones, wgt);
      const std::size_t n = static_cast<std::size_t>(y + dy) * p.stride;
      if (rc == 3) {
        k.colour_add_7(wgt, p.cb + n, p.cr + n, xa, xb, sw, sb, sr);
      } else {
        k.colour_add_5(wgt, p.cb + n, p.cr + n, xa, xb, sw, sb, sr);
      }
    }
    const std::size_t row = static_cast<std::size_t>(y) * p.stride;
    k.colour_finish(p.cb + row, p.cr + row, sw, sb, sr, xa, xb, cs, cb_out + row, cr_out + row);
  }
}

// Luminance: a non-local mean over a 5 × 5 search window with 3 × 3 patches, then a clamp of
// the change. Pixels whose patches stay inside the image (three pixels from every edge) take the
// forward/backward weights above, their patch distances summed from rows of squared differences;
// the others are computed one by one with clamped taps. Writes the pixels of one tile.
void luminance_filter(const DenoiseRows& k, const Planes& p, float l, float d,
                      contracts::PlaneF32View y_plane, std::uint32_t y0, std::uint32_t y1,
                      std::int64_t x0, std::int64_t x1) {
  p.check_like(y_plane);
  float* y_out = y_plane.data();
  const float kk = (1.25f - 0.65f * d) * (0.095f * l) + 0.022f;
  const float hh = 1.0f / std::max(kk * kk, 0.00001f);
  const float m = (1.0f - 0.55f * d) * (0.045f * l) + 0.015f;
  float spatial[5][5];
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      spatial[dy + 2][dx + 2] = std::exp(-static_cast<float>(dx * dx + dy * dy) / 10.0f);
    }
  }
  const LumaFinish fin{m, d, l};
  auto edge_pixel = [&](std::int64_t x, std::int64_t y) {
    const std::size_t i = static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x);
    float around[9];
    for (int py = -1, t = 0; py <= 1; ++py) {
      for (int px = -1; px <= 1; ++px, ++t) around[t] = p.y[p.at(x + px, y + py)];
    }
    // The window's exponents first, their exponentials as one vector loop, then the sums.
    float wgt[25];
    float value[25];
    for (int dy = -2, j = 0; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx, ++j) {
        const std::int64_t cxp = p.cx(x + dx);
        const std::int64_t cyp = p.cy(y + dy);
        float ssd = 0.0f;
        for (int py = -1, t = 0; py <= 1; ++py) {
          for (int px = -1; px <= 1; ++px, ++t) {
            const float diff = around[t] - p.y[p.at(cxp + px, cyp + py)];
            ssd += diff * diff;
          }
        }
        wgt[j] = -hh * ssd / 9.0f;
        value[j] = p.y[p.at(cxp, cyp)];
      }
    }
    k.exps(wgt, 25);
    float sw = 0.0f, sv = 0.0f;
    for (int j = 0; j < 25; ++j) {
      const float wj = spatial[j / 5][j % 5] * wgt[j];
      sw += wj;
      sv += wj * value[j];
    }
    y_out[i] = luma_value(p.y[i], sw, sv, fin);
  };
  const std::int64_t w = p.w;
  const std::int64_t h = p.h;
  constexpr int kR = 2;
  const std::vector<Offset> fwd = forward_offsets(kR);
  const Interior in = sweep_edges(w, h, 3, y0, y1, x0, x1, edge_pixel);
  if (in.empty()) return;
  const std::int64_t xa = in.xa, xb = in.xb, ya = in.ya, yb = in.yb;
  // Weight rows from column xa - 2; rows of squared differences one column wider each side.
  const auto tw = static_cast<std::size_t>(xb - xa);
  tool_common::ThreadArena arena(WeightRing::bytes(fwd.size(), kR, tw + 2 * kR) +
                                 WeightRing::bytes(fwd.size(), kR, tw + 2 * kR + 2) +
                                 tool_common::ThreadArena::need<float>(3 * tw));
  WeightRing ring(fwd.size(), kR, xa - kR, tw + 2 * kR, arena);
  WeightRing diffs(fwd.size(), kR, xa - kR - 1, tw + 2 * kR + 2, arena);
  float* sw = arena.take<float>(3 * tw) - xa;
  float* ones = sw + 2 * tw;
  std::fill(ones + xa, ones + xb, 1.0f);
  float* sv = sw + (xb - xa);
  // Forward offset k reaches from the columns xa - max(dx, 0) .. xb + max(-dx, 0) - 1.
  auto diff_row = [&](std::int64_t r) {
    const float* Y0 = p.y + static_cast<std::size_t>(r) * p.stride;
    for (std::size_t j = 0; j < fwd.size(); ++j) {
      const Offset o = fwd[j];
      k.square_diff(Y0, o.dy * static_cast<std::ptrdiff_t>(p.stride) + o.dx,
                    xa - std::max(o.dx, 0) - 1, xb + std::max(-o.dx, 0) + 1, diffs.row(j, r));
    }
  };
  auto weights = [&](std::int64_t r) {
    diff_row(r + 1);
    for (std::size_t j = 0; j < fwd.size(); ++j) {
      const Offset o = fwd[j];
      k.luma_weight(diffs.row(j, r - 1), diffs.row(j, r), diffs.row(j, r + 1),
                    xa - std::max(o.dx, 0), xb + std::max(-o.dx, 0), spatial[o.dy + 2][o.dx + 2],
                    hh, ring.row(j, r));
    }
  };
  diff_row(ya - kR - 1);
  diff_row(ya - kR);
  for (std::int64_t r = ya - kR; r < ya; ++r) weights(r);
  for (std::int64_t y = ya; y < yb; ++y) {
    weights(y);
    std::fill(sw + xa, sw + xb, 0.0f);
    std::fill(sv + xa, sv + xb, 0.0f);
    for (int dy = -kR; dy <= kR; ++dy) {
      const float* wgt[5];
      window_row_weights(ring, kR, dy, y, ones, wgt);
      k.luma_add(wgt, p.y + static_cast<std::size_t>(y + dy) * p.stride, xa, xb, sw, sv);
    }
    const std::size_t row = static_cast<std::size_t>(y) * p.stride;
    k.luma_finish(p.y + row, sw, sv, xa, xb, fin, y_out + row);
  }
}

void sharpen_row(const DenoiseRows& k, const Planes& p, contracts::ConstPlaneF32View y_plane,
                 std::int64_t y, float s, float* out) {
  p.check_like(y_plane);
  const float* y_in = y_plane.data();
  static constexpr float kTaps[3] = {1.0f, 2.0f, 1.0f};
  auto general = [&](std::int64_t x) {
    float blur = 0.0f;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        blur += kTaps[dy + 1] * kTaps[dx + 1] * y_in[p.at(x + dx, y + dy)];
      }
    }
    blur /= 16.0f;
    const float v = y_in[p.at(x, y)];
    const float detail = std::clamp(v - blur, -0.14f, 0.14f);
    out[x] = std::clamp(v + detail * 1.15f * s, 0.0f, 1.0f);
  };
  const std::int64_t w = p.w;
  if (y < 1 || y + 1 >= p.h || w < 3) {
    for (std::int64_t x = 0; x < w; ++x) general(x);
    return;
  }
  const float* mid = y_in + static_cast<std::size_t>(y) * p.stride;
  general(0);
  k.sharpen(mid - p.stride, mid, mid + p.stride, 1, w - 1, s, out);
  general(w - 1);
}

}  // namespace

tool_common::ImageResult denoise_luma_chroma(const ImageRgba8& image,
                                             const DenoiseSettings& settings) {
  const DenoiseSettings c = settings.clamped();
  if (!c.enabled || image.empty() ||
      !(c.luminance > 0.5f || c.chroma > 0.5f || c.high_pass_sharpen > 0.5f)) {
    return tool_common::copy_image(image);
  }
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const std::size_t n = std::size_t{w} * h;
  // Planes from the kernels' pool, not initialised: each pass writes all of its plane.
  tool_common::Scratch<float> y_in(n), cb_in(n), cr_in(n);
  auto plane_of = [&](tool_common::Scratch<float>& store) {
    return tool_common::packed_plane(std::span<float>(store.data(), n), w, h);
  };
  const contracts::PlaneF32View y_plane = plane_of(y_in);
  const contracts::PlaneF32View cb_plane = plane_of(cb_in);
  const contracts::PlaneF32View cr_plane = plane_of(cr_in);
  const contracts::ConstRgba8View in = contracts::view_of(image);
  const DenoiseRows& rows = denoise_rows();
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t r = y0; r < y1; ++r) {
      rows.planes(in.row(r).data(), w, y_plane.row(r).data(), cb_plane.row(r).data(),
                  cr_plane.row(r).data());
    }
  });
  const Planes p(y_plane, cb_plane, cr_plane);
  const float l = c.luminance / 100.0f;
  const float cs = c.chroma / 100.0f;
  const float d = c.detail_preserve / 100.0f;
  const float s = c.high_pass_sharpen / 100.0f;

  contracts::ConstPlaneF32View cb = cb_plane;
  contracts::ConstPlaneF32View cr = cr_plane;
  contracts::ConstPlaneF32View y = y_plane;
  tool_common::Scratch<float> cb_store, cr_store, y_store;
  contracts::PlaneF32View cb_out, cr_out, y_out;
  const bool colour = cs > 0.005f;
  const bool luma = l > 0.005f;
  if (colour) {
    cb_store = tool_common::Scratch<float>(n);
    cr_store = tool_common::Scratch<float>(n);
    cb_out = plane_of(cb_store);
    cr_out = plane_of(cr_store);
    cb = cb_out;
    cr = cr_out;
  }
  if (luma) {
    y_store = tool_common::Scratch<float>(n);
    y_out = plane_of(y_store);
    y = y_out;
  }
  // Both filters read only the input planes: one pass over the tiles runs them together.
  if (colour || luma) {
    for_tiles(w, h, [&](std::uint32_t y0, std::uint32_t y1, std::int64_t x0, std::int64_t x1) {
      if (colour) colour_filter(rows, p, cs, d, cb_out, cr_out, y0, y1, x0, x1);
      if (luma) luminance_filter(rows, p, l, d, y_out, y0, y1, x0, x1);
    });
  }
  // The sharpen and the way back to bytes, a row at a time.
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(image.data().size());
  const contracts::Rgba8View dst = tool_common::packed_view(std::span<std::uint8_t>(out), w, h, 4);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> sharp(s > 0.005f ? w : 0);
    for (std::uint32_t row = y0; row < y1; ++row) {
      const float* yr = y.row(row).data();
      if (s > 0.005f) {
        sharpen_row(rows, p, y, row, s, sharp.data());
        yr = sharp.data();
      }
      rows.bytes(yr, cb.row(row).data(), cr.row(row).data(), in.row(row).data(), w,
                 dst.row(row).data());
    }
  });
  return tool_common::finish_image(w, h, std::move(out));
}

}  // namespace zavren::denoise_expand
