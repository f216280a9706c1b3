// The vector forms of the frequency separation's row loops, written once with Highway for AVX2
// and AVX-512 (foreach_target.h compiles this file once per target). Each lane does the plain
// form's float operations in the same order, without fused multiply-adds, with the clamps as the
// plain comparisons, so every path gives the plain path's values and bytes; the pixels after the
// last whole vector are left to the plain forms.
#include <cstddef>
#include <cstdint>

#include "freq_sep_rows.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "freq_sep_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "zavren/tool_common/vector_pixels-inl.h"
// After the pixel pieces it builds on.
#include "zavren/skin_lab_newborn/skin_likelihood-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zavren::skin_freq_sep::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;

void channel_row(const std::uint8_t* in, std::size_t n, float* out) {
  const Floats d;
  const Units du;
  const std::size_t lanes = hn::Lanes(d);
  // A vector reads four bytes from each pixel's channel on, so the last pixel is left to the
  // plain form (its bytes after the channel may end the image).
  const std::size_t end = n > 0 ? (n - 1) / lanes * lanes : 0;
  const auto byte = hn::Set(du, 0xFFu);
  for (std::size_t x = 0; x < end; x += lanes) {
    const auto v = hn::And(load_pixels(in + x * 4), byte);
    hn::StoreU(hn::Div(hn::ConvertTo(d, hn::BitCast(Ints(), v)), splat(255.0f)), d, out + x);
  }
  kFreqSepRowsPlain.channel_row(in + end * 4, n - end, out + end);
}

void likelihood_row(const std::uint8_t* px, std::size_t n, float* out) {
  const Floats d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t end = n / lanes * lanes;
  for (std::size_t x = 0; x < end; x += lanes) {
    const Rgba c = load_rgba_units(px + x * 4);
    hn::StoreU(skin_lab_newborn::HWY_NAMESPACE::chroma_skin_likelihood(c.r, c.g, c.b), d, out + x);
  }
  kFreqSepRowsPlain.likelihood_row(px + end * 4, n - end, out + end);
}

// tool_common::round_byte_vec lane by lane, as 32-bit integers.
HWY_INLINE IntV round_byte(FloatV v) {
  const Floats d;
  const Ints di;
  v = hn::IfThenElse(hn::Gt(v, hn::Zero(d)), v, hn::Zero(d));
  v = hn::IfThenElse(hn::Lt(v, splat(255.0f)), v, splat(255.0f));
  const IntV i = hn::ConvertTo(di, v);
  const auto up = hn::RebindMask(di, hn::Ge(hn::Sub(v, hn::ConvertTo(d, i)), splat(0.5f)));
  return hn::Sub(i, hn::VecFromMask(di, up));
}

void recombine_run(const float* const* v, const float* const* b1, const float* const* b2,
                   const float* mask, float ls, float gain_full, std::size_t n, std::uint8_t* out) {
  const Floats d;
  const hn::Rebind<std::uint8_t, Floats> d8;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t end = n / lanes * lanes;
  const auto zero = hn::Zero(d);
  const auto one = splat(1.0f);
  for (std::size_t i = 0; i < end; i += lanes) {
    const FloatV m = hn::LoadU(d, mask + i);
    const FloatV gain = hn::Add(one, hn::Mul(splat(gain_full - 1.0f), m));
    for (int k = 0; k < 3; ++k) {
      const FloatV base1 = hn::LoadU(d, b1[k] + i);
      const FloatV base2 = hn::LoadU(d, b2[k] + i);
      const FloatV low = hn::Add(base1, hn::Mul(hn::Mul(hn::Sub(base2, base1), splat(ls)), m));
      const FloatV result = hn::Add(low, hn::Mul(hn::Sub(hn::LoadU(d, v[k] + i), base1), gain));
      // Not a number gives 0, as the plain comparisons do.
      const FloatV clamped = hn::IfThenElse(hn::Gt(result, zero),
                                            hn::IfThenElse(hn::Lt(result, one), result, one), zero);
      const IntV level = round_byte(hn::Mul(clamped, splat(255.0f)));
      hn::StoreU(hn::DemoteTo(d8, level), d8, out + k * kRecombineRun + i);
    }
  }
  if (end == n) return;
  const float* vt[3] = {v[0] + end, v[1] + end, v[2] + end};
  const float* b1t[3] = {b1[0] + end, b1[1] + end, b1[2] + end};
  const float* b2t[3] = {b2[0] + end, b2[1] + end, b2[2] + end};
  kFreqSepRowsPlain.recombine_run(vt, b1t, b2t, mask + end, ls, gain_full, n - end, out + end);
}

}  // namespace zavren::skin_freq_sep::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::skin_freq_sep::detail {

namespace {

constexpr FreqSepRows kFreqSepRowsAvx2 = {N_AVX2::channel_row, N_AVX2::likelihood_row,
                                          N_AVX2::recombine_run};
constexpr FreqSepRows kFreqSepRowsAvx512 = {N_AVX3::channel_row, N_AVX3::likelihood_row,
                                            N_AVX3::recombine_run};

}  // namespace

const FreqSepRows& freq_sep_rows() {
  return tool_common::pick_vector_form(kFreqSepRowsPlain, kFreqSepRowsAvx2, kFreqSepRowsAvx512);
}

}  // namespace zavren::skin_freq_sep::detail

#endif  // HWY_ONCE
