// The denoise's row loops: the plain forms (the reference) and the table of the forms one vector
// path takes, shared by the filters (denoise.cpp) and the vector forms (denoise_vector.cpp).
//
// Thread safety: pure functions over the rows they are given.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "zavren/contracts/luma.hpp"
#include "zavren/tool_common/byte_rows.hpp"
#include "zavren/tool_common/fast_exp.hpp"

namespace zavren::denoise_expand::detail {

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

// The row loops of one vector path. The vector forms do the plain forms' float operations in the
// same order (the build has no contraction), so every path gives the same values; only the width
// of the vectors differs.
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

// The plain forms of the row loops.
extern const DenoiseRows kPlainDenoiseRows;

// The forms the vector path in force takes.
const DenoiseRows& denoise_rows();

}  // namespace zavren::denoise_expand::detail
