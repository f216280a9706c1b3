// The vector forms of the encoders' row loops (encoder_rows.hpp), written once with Highway for
// AVX2 and AVX-512 (foreach_target.h compiles this file once per target), and their plain forms.
// The resampler's vector lanes each do what one sample's plain loop does (a multiply, then an
// add, in tap order; the build has no contraction), and the PNG filters are integer arithmetic,
// so every path gives the plain path's bytes.
#include <cstddef>
#include <cstdint>

#include "encoder_rows.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "encoder_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// The baseline's scalar copy, which no vector path takes, has no four-lane vectors: it is left out.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace zavren::raw_io::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The horizontal pass: a pixel's four samples are the four lanes of one vector.
void resize_across(const std::uint8_t* row, TapsView taps, std::uint32_t ow, float* dst) {
  const hn::Full128<float> d;
  const hn::Full128<std::int32_t> di;
  const hn::Rebind<std::uint8_t, decltype(di)> d8;
  for (std::uint32_t x = 0; x < ow; ++x) {
    const float* w = taps.weights + std::size_t{x} * taps.max_taps;
    const std::uint8_t* p = row + std::size_t{taps.start[x]} * 4;
    auto acc = hn::Zero(d);
    for (std::uint32_t k = 0; k < taps.count[x]; ++k) {
      const auto samples =
          hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(d8, p + std::size_t{k} * 4)));
      acc = hn::Add(acc, hn::Mul(hn::Set(d, w[k]), samples));
    }
    hn::StoreU(acc, d, dst + std::size_t{x} * 4);
  }
}

// `lanes(d)` samples of an output row from column i: the sums in tap order, clamped (the maximum
// takes 0 for a value that is not a number) and rounded half up.
template <class D>
HWY_INLINE void down_samples(D d, const float* w, std::uint32_t count, const float* rows,
                             std::size_t row_floats, std::size_t i, std::uint8_t* dst) {
  const hn::RebindToSigned<D> di;
  const hn::Rebind<std::uint8_t, D> d8;
  auto acc = hn::Zero(d);
  for (std::uint32_t k = 0; k < count; ++k) {
    acc = hn::Add(acc,
                  hn::Mul(hn::Set(d, w[k]), hn::LoadU(d, rows + std::size_t{k} * row_floats + i)));
  }
  const auto v = hn::Min(hn::Max(acc, hn::Zero(d)), hn::Set(d, 255.0f));
  const auto rounded = hn::ConvertTo(di, hn::Add(v, hn::Set(d, 0.5f)));
  hn::StoreU(hn::DemoteTo(d8, rounded), d8, dst + i);
}

// The vertical pass: whole vectors along the row, its last pixels one at a time.
void resize_down(const float* w, std::uint32_t count, const float* rows, std::size_t row_floats,
                 std::uint8_t* dst) {
  const hn::ScalableTag<float> d;
  const std::size_t n = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + n <= row_floats; i += n) down_samples(d, w, count, rows, row_floats, i, dst);
  for (; i < row_floats; i += 4)
    down_samples(hn::Full128<float>(), w, count, rows, row_floats, i, dst);
}

// The Paeth predictor of a vector of bytes widened to 16 bits.
template <class V>
HWY_INLINE V paeth_wide(V a, V b, V c) {
  const V b_c = hn::Sub(b, c);
  const V a_c = hn::Sub(a, c);
  const V pa = hn::Abs(b_c);                // |p - a|
  const V pb = hn::Abs(a_c);                // |p - b|
  const V pc = hn::Abs(hn::Add(b_c, a_c));  // |p - c|
  const auto not_a = hn::Or(hn::Gt(pa, pb), hn::Gt(pa, pc));
  return hn::IfThenElse(not_a, hn::IfThenElse(hn::Gt(pb, pc), c, b), a);
}

// The magnitudes of the filtered bytes `v` as signed values, summed by eight into `sums`.
template <class D, class V, class S>
HWY_INLINE void add_costs(D d, V v, S& sums) {
  sums = hn::Add(sums, hn::SumsOf8(hn::Min(v, hn::Sub(hn::Zero(d), v))));
}

std::uint64_t png_filter(int type, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                         std::uint8_t* out) {
  std::uint64_t cost = 0;
  const auto one = [&](std::size_t i) {
    const std::uint8_t v = png_filtered_byte(type, cur, prev, i);
    if (out != nullptr) out[i] = v;
    cost += png_byte_cost(v);
  };
  std::size_t i = 0;
  for (; i < n && i < kPngBpp; ++i) one(i);
  if (type == 4) {
    // Paeth compares 16-bit differences: half a vector of bytes at a time, widened.
    const hn::ScalableTag<std::int16_t> dw;
    const hn::Rebind<std::uint8_t, decltype(dw)> d8;
    const std::size_t step = hn::Lanes(d8);
    auto sums = hn::Zero(hn::Repartition<std::uint64_t, decltype(d8)>());
    for (; i + step <= n; i += step) {
      const auto a = hn::PromoteTo(dw, hn::LoadU(d8, cur + i - kPngBpp));
      const auto b = hn::PromoteTo(dw, hn::LoadU(d8, prev + i));
      const auto c = hn::PromoteTo(dw, hn::LoadU(d8, prev + i - kPngBpp));
      const auto v = hn::Sub(hn::LoadU(d8, cur + i), hn::DemoteTo(d8, paeth_wide(a, b, c)));
      if (out != nullptr) hn::StoreU(v, d8, out + i);
      add_costs(d8, v, sums);
    }
    cost += hn::GetLane(hn::SumOfLanes(hn::Repartition<std::uint64_t, decltype(d8)>(), sums));
  } else {
    const hn::ScalableTag<std::uint8_t> d8;
    const std::size_t step = hn::Lanes(d8);
    auto sums = hn::Zero(hn::Repartition<std::uint64_t, decltype(d8)>());
    for (; i + step <= n; i += step) {
      const auto x = hn::LoadU(d8, cur + i);
      auto v = x;
      if (type == 1) {
        v = hn::Sub(x, hn::LoadU(d8, cur + i - kPngBpp));
      } else if (type == 2) {
        v = hn::Sub(x, hn::LoadU(d8, prev + i));
      } else if (type == 3) {
        // The rounded-up average, less one where the sum is odd: the rounded-down one.
        const auto a = hn::LoadU(d8, cur + i - kPngBpp);
        const auto b = hn::LoadU(d8, prev + i);
        const auto odd = hn::And(hn::Xor(a, b), hn::Set(d8, std::uint8_t{1}));
        v = hn::Sub(x, hn::Sub(hn::AverageRound(a, b), odd));
      }
      if (out != nullptr) hn::StoreU(v, d8, out + i);
      add_costs(d8, v, sums);
    }
    cost += hn::GetLane(hn::SumOfLanes(hn::Repartition<std::uint64_t, decltype(d8)>(), sums));
  }
  for (; i < n; ++i) one(i);
  return cost;
}

const EncoderRows kRows = {resize_across, resize_down, png_filter};

}  // namespace zavren::raw_io::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#if HWY_ONCE

namespace zavren::raw_io::detail {

namespace {

void resize_across_plain(const std::uint8_t* row, TapsView taps, std::uint32_t ow, float* dst) {
  for (std::uint32_t x = 0; x < ow; ++x) {
    const float* w = taps.weights + std::size_t{x} * taps.max_taps;
    const std::uint8_t* p = row + std::size_t{taps.start[x]} * 4;
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::uint32_t k = 0; k < taps.count[x]; ++k) {
      for (std::size_t c = 0; c < 4; ++c) {
        acc[c] += w[k] * static_cast<float>(p[std::size_t{k} * 4 + c]);
      }
    }
    for (std::size_t c = 0; c < 4; ++c) dst[std::size_t{x} * 4 + c] = acc[c];
  }
}

void resize_down_plain(const float* w, std::uint32_t count, const float* rows,
                       std::size_t row_floats, std::uint8_t* dst) {
  for (std::size_t i = 0; i < row_floats; ++i) {
    float acc = 0.0f;
    for (std::uint32_t k = 0; k < count; ++k) acc += w[k] * rows[std::size_t{k} * row_floats + i];
    // Clamped before rounding; a value that is not a number takes 0.
    float v = acc > 0.0f ? acc : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    dst[i] = static_cast<std::uint8_t>(v + 0.5f);
  }
}

std::uint64_t png_filter_plain(int type, const std::uint8_t* cur, const std::uint8_t* prev,
                               std::size_t n, std::uint8_t* out) {
  std::uint64_t cost = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t v = png_filtered_byte(type, cur, prev, i);
    if (out != nullptr) out[i] = v;
    cost += png_byte_cost(v);
  }
  return cost;
}

const EncoderRows kPlainRows = {resize_across_plain, resize_down_plain, png_filter_plain};

}  // namespace

const EncoderRows& encoder_rows() {
  return tool_common::pick_vector_form(kPlainRows, N_AVX2::kRows, N_AVX3::kRows);
}

}  // namespace zavren::raw_io::detail

#endif  // HWY_ONCE
