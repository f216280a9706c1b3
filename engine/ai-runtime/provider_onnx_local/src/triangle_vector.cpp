// The vector forms of the detector's triangle reduction (triangle_rows.hpp), written once with
// Highway for AVX2 (two source rows a group, a vector holding one pixel of each) and AVX-512
// (four rows), foreach_target.h compiling this file once per target; and the plain form, one row
// a group. Each lane multiplies and adds in tap order as the plain form does (the build has no
// contraction), so every path gives the plain path's sums.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "triangle_rows.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "triangle_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// The baseline's scalar copy, which no vector path takes, has no four-lane vectors: it is left out.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace zavren::provider_onnx_local::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using Floats = hn::ScalableTag<float>;
using FloatV = hn::Vec<Floats>;

// Source rows a group holds: a vector's pixels.
constexpr std::uint32_t kRows = HWY_MAX_BYTES / 16;

std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One element of the line: the bytes of kRows pixels (one of each row, as four bytes each) as
// floats.
template <class V>
HWY_INLINE void put_element(V bytes, float* line) {
  const hn::Rebind<std::int32_t, hn::DFromV<V>> di;
  const hn::Rebind<float, hn::DFromV<V>> d;
  hn::StoreU(hn::ConvertTo(d, hn::PromoteTo(di, bytes)), d, line);
}

// The spread of R (kRows) rows; a template, so that only the transpose for R is compiled.
template <std::uint32_t R>
HWY_INLINE void spread_rows(const std::uint8_t* const* rows, std::uint32_t lo, std::uint32_t hi,
                            float* line) {
  const hn::Full128<std::uint32_t> d4;
  const hn::Full128<std::uint8_t> d16;
  const hn::Rebind<std::uint8_t, Floats> d8;
  const std::uint8_t* src[R];
#pragma GCC unroll 4
  for (std::uint32_t q = 0; q < R; ++q) src[q] = rows[q] + std::size_t{lo} * 4;
  const std::size_t element = 4 * R;
  std::uint32_t k = lo;
  // Four pixels of each row at a time, transposed so that each element holds one pixel of each.
  for (; k + 4 <= hi; k += 4, line += 4 * element) {
    hn::Vec<decltype(d4)> v[R];
#pragma GCC unroll 4
    for (std::uint32_t q = 0; q < R; ++q) {
      v[q] = hn::BitCast(d4, hn::LoadU(d16, src[q]));
      src[q] += 16;
    }
    if constexpr (R == 2) {
      const auto low = hn::BitCast(d16, hn::InterleaveLower(d4, v[0], v[1]));
      const auto high = hn::BitCast(d16, hn::InterleaveUpper(d4, v[0], v[1]));
      const hn::Half<decltype(d16)> d8h;
      put_element(hn::LowerHalf(d8h, low), line);
      put_element(hn::UpperHalf(d8h, low), line + element);
      put_element(hn::LowerHalf(d8h, high), line + 2 * element);
      put_element(hn::UpperHalf(d8h, high), line + 3 * element);
    } else {
      const hn::Repartition<std::uint64_t, decltype(d4)> d2;
      const auto ab_lo = hn::BitCast(d2, hn::InterleaveLower(d4, v[0], v[1]));
      const auto ab_hi = hn::BitCast(d2, hn::InterleaveUpper(d4, v[0], v[1]));
      const auto cd_lo = hn::BitCast(d2, hn::InterleaveLower(d4, v[2], v[3]));
      const auto cd_hi = hn::BitCast(d2, hn::InterleaveUpper(d4, v[2], v[3]));
      hn::Vec<decltype(d16)> four[4];  // the elements of pixels k .. k + 3, as bytes
      four[0] = hn::BitCast(d16, hn::InterleaveLower(d2, ab_lo, cd_lo));
      four[1] = hn::BitCast(d16, hn::InterleaveUpper(d2, ab_lo, cd_lo));
      four[2] = hn::BitCast(d16, hn::InterleaveLower(d2, ab_hi, cd_hi));
      four[3] = hn::BitCast(d16, hn::InterleaveUpper(d2, ab_hi, cd_hi));
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) put_element(four[j], line + j * element);
    }
  }
  for (; k < hi; ++k, line += element) {
    std::uint32_t pixels[R];
#pragma GCC unroll 4
    for (std::uint32_t q = 0; q < R; ++q) {
      pixels[q] = load_u32(src[q]);
      src[q] += 4;
    }
    put_element(hn::LoadU(d8, reinterpret_cast<const std::uint8_t*>(pixels)), line);
  }
}

void spread(const std::uint8_t* const* rows, std::uint32_t lo, std::uint32_t hi, float* line) {
  spread_rows<kRows>(rows, lo, hi, line);
}

// `n` outputs from x at once, so that n independent sums are in flight.
template <int n>
HWY_INLINE void outputs(const float* line, std::uint32_t lo, TriangleTaps t, std::uint32_t x,
                        float* const* out) {
  const Floats d;
  const std::size_t element = 4 * kRows;
  FloatV acc[n];
  const float* p[n];
  const float* w[n];
  std::uint32_t count[n];
  std::uint32_t common = ~0u;
#pragma GCC unroll 8
  for (int j = 0; j < n; ++j) {
    acc[j] = hn::Zero(d);
    p[j] = line + (t.start[x + j] - lo) * element;
    w[j] = t.w + t.first[x + j];
    count[j] = t.first[x + j + 1] - t.first[x + j];
    common = count[j] < common ? count[j] : common;
  }
  for (std::uint32_t i = 0; i < common; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < n; ++j) {
      acc[j] = hn::Add(acc[j], hn::Mul(hn::Set(d, w[j][i]), hn::LoadU(d, p[j] + i * element)));
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < n; ++j) {
    for (std::uint32_t i = common; i < count[j]; ++i) {
      acc[j] = hn::Add(acc[j], hn::Mul(hn::Set(d, w[j][i]), hn::LoadU(d, p[j] + i * element)));
    }
    alignas(64) float lanes[4 * kRows];
    hn::Store(acc[j], d, lanes);
    for (std::uint32_t q = 0; q < kRows; ++q) {
      std::memcpy(out[q] + std::size_t{x + j} * 4, lanes + 4 * q, 16);
    }
  }
}

void horizontal(const float* line, std::uint32_t lo, TriangleTaps t, std::uint32_t x0,
                std::uint32_t x1, float* const* out) {
  std::uint32_t x = x0;
  for (; x + 8 <= x1; x += 8) outputs<8>(line, lo, t, x, out);
  for (; x + 4 <= x1; x += 4) outputs<4>(line, lo, t, x, out);
  for (; x < x1; ++x) outputs<1>(line, lo, t, x, out);
}

// acc[k] += w * row[k]: whole vectors, then a pixel's four floats at a time.
void accumulate(float* acc, const float* row, float w, std::size_t n) {
  const Floats d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t k = 0;
  for (; k + lanes <= n; k += lanes) {
    hn::StoreU(hn::Add(hn::LoadU(d, acc + k), hn::Mul(hn::Set(d, w), hn::LoadU(d, row + k))), d,
               acc + k);
  }
  const hn::Full128<float> d4;
  for (; k < n; k += 4) {
    hn::StoreU(hn::Add(hn::LoadU(d4, acc + k), hn::Mul(hn::Set(d4, w), hn::LoadU(d4, row + k))), d4,
               acc + k);
  }
}

const TriangleForm kForm = {kRows, spread, horizontal, accumulate};

}  // namespace zavren::provider_onnx_local::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#if HWY_ONCE

namespace zavren::provider_onnx_local::detail {

namespace {

void spread_plain(const std::uint8_t* const* rows, std::uint32_t lo, std::uint32_t hi,
                  float* line) {
  const std::uint8_t* src = rows[0] + std::size_t{lo} * 4;
  for (std::size_t i = 0, n = std::size_t{hi - lo} * 4; i < n; ++i) line[i] = src[i];
}

void horizontal_plain(const float* line, std::uint32_t lo, TriangleTaps t, std::uint32_t x0,
                      std::uint32_t x1, float* const* out) {
  for (std::uint32_t x = x0; x < x1; ++x) {
    const float* p = line + std::size_t{t.start[x] - lo} * 4;
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::uint32_t i = t.first[x]; i < t.first[x + 1]; ++i, p += 4) {
      for (int c = 0; c < 4; ++c) acc[c] += t.w[i] * p[c];
    }
    std::memcpy(out[0] + std::size_t{x} * 4, acc, sizeof acc);
  }
}

void accumulate_plain(float* acc, const float* row, float w, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) acc[k] += w * row[k];
}

const TriangleForm kPlainForm = {1, spread_plain, horizontal_plain, accumulate_plain};

}  // namespace

const TriangleForm& triangle_form() {
  return tool_common::pick_vector_form(kPlainForm, N_AVX2::kForm, N_AVX3::kForm);
}

}  // namespace zavren::provider_onnx_local::detail

#endif  // HWY_ONCE
