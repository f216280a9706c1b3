// The vector forms of the matrix-shaper encoder's table positions, written once with Highway:
// foreach_target.h includes this file again for each target below, compiling the code in
// HWY_NAMESPACE for it (N_AVX2, N_AVX3); the code under HWY_ONCE is compiled once.
#include "matrix_shaper_rows.hpp"

#include <cstdint>

// The targets: AVX2 and AVX-512 (Highway's AVX3) whatever the compiler's baseline, which is
// compiled as well; not the SSE ones in between, which no vector path takes.
#ifndef HWY_COMPILE_ALL_ATTAINABLE
#define HWY_COMPILE_ALL_ATTAINABLE
#endif
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "matrix_shaper_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace zavren::color_mgmt::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using Floats = hn::ScalableTag<float>;
using Words = hn::Rebind<std::uint16_t, Floats>;  // one table position per float lane

// v clipped to 0..1 as the plain loop clips it: v > 0 ? (v < 1 ? v : 1) : 0, so a value that is
// not a number becomes 0.
template <class V>
V clip01(V v) {
  const Floats d;
  const auto zero = hn::Zero(d);
  const auto one = hn::Set(d, 1.0f);
  return hn::IfThenElse(hn::Gt(v, zero), hn::IfThenElse(hn::Lt(v, one), v, one), zero);
}

template <class V>
hn::Vec<Words> position(const float* row, V r, V g, V b) {
  const Floats d;
  const auto sum = hn::Add(hn::Add(hn::Mul(hn::Set(d, row[0]), r), hn::Mul(hn::Set(d, row[1]), g)),
                           hn::Mul(hn::Set(d, row[2]), b));
  const auto steps = hn::Add(hn::Mul(clip01(sum), hn::Set(d, 65535.0f)), hn::Set(d, 0.5f));
  return hn::DemoteTo(Words(), hn::ConvertTo(hn::RebindToSigned<Floats>(), steps));
}

std::uint32_t positions(const float* m, const float* in, std::uint16_t* pr, std::uint16_t* pg,
                        std::uint16_t* pb, std::uint32_t n) {
  const Floats d;
  const Words dw;
  const auto lanes = static_cast<std::uint32_t>(hn::Lanes(d));
  std::uint32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    hn::Vec<Floats> r, g, b;
    hn::LoadInterleaved3(d, in + std::size_t{x} * 3, r, g, b);
    r = clip01(r);
    g = clip01(g);
    b = clip01(b);
    hn::StoreU(position(m, r, g, b), dw, pr + x);
    hn::StoreU(position(m + 3, r, g, b), dw, pg + x);
    hn::StoreU(position(m + 6, r, g, b), dw, pb + x);
  }
  return x;
}

}  // namespace zavren::color_mgmt::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::color_mgmt::detail {

namespace {

// The plain form leaves every pixel to the encoder's own loop.
std::uint32_t positions_plain(const float*, const float*, std::uint16_t*, std::uint16_t*,
                              std::uint16_t*, std::uint32_t) {
  return 0;
}

}  // namespace

MatrixShaperPositions matrix_shaper_positions() {
  static constexpr MatrixShaperPositions kPlain = positions_plain;
  static constexpr MatrixShaperPositions kAvx2 = N_AVX2::positions;
  static constexpr MatrixShaperPositions kAvx512 = N_AVX3::positions;
  return tool_common::pick_vector_form(kPlain, kAvx2, kAvx512);
}

}  // namespace zavren::color_mgmt::detail

#endif  // HWY_ONCE
