// The vector forms of the sensor steps' row loops, written once with Highway: foreach_target.h
// includes this file again for each target below, compiling the code in HWY_NAMESPACE for it
// (N_AVX2, N_AVX3); the code under HWY_ONCE is compiled once. The plain forms are the loops of
// sensor_conversion.cpp, which finish every row the vector forms leave.
#include "sensor_rows.hpp"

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
#define HWY_TARGET_INCLUDE "sensor_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace zavren::raw_io::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using Floats = hn::ScalableTag<float>;
using Ints = hn::RebindToSigned<Floats>;
using Words = hn::Rebind<std::uint16_t, Floats>;  // one 16-bit value per float lane

// One Rec.709 value of a vector of pixels: the matrix row's sum over the camera values, summed
// from the first product in colour order, truncated and clipped to 16 bits, ÷ 65535.
template <int Colours, class V>
V rec709_value(const float* row, const V* v) {
  const Floats d;
  const Ints di;
  V sum = hn::Mul(hn::Set(d, row[0]), v[0]);
  for (int c = 1; c < Colours; ++c) sum = hn::Add(sum, hn::Mul(hn::Set(d, row[c]), v[c]));
  const auto clipped = hn::Min(hn::Max(hn::ConvertTo(di, sum), hn::Zero(di)), hn::Set(di, 65535));
  return hn::Mul(hn::ConvertTo(d, clipped), hn::Set(d, 1.0f / 65535.0f));
}

template <int Colours>
std::uint32_t camera_pixels(const CameraToRec709& m, const std::uint16_t* src, float* dst,
                            std::uint32_t n) {
  const Floats d;
  const hn::RebindToUnsigned<Floats> du;
  const Words dw;
  const std::uint32_t lanes = static_cast<std::uint32_t>(hn::Lanes(d));
  std::uint32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    hn::Vec<Words> w[4];
    hn::LoadInterleaved4(dw, src + std::size_t{x} * 4, w[0], w[1], w[2], w[3]);
    hn::Vec<Floats> v[4];
    for (int c = 0; c < 4; ++c)
      v[c] = hn::ConvertTo(d, hn::BitCast(Ints(), hn::PromoteTo(du, w[c])));
    const auto r = rec709_value<Colours>(m.m[0], v);
    const auto g = rec709_value<Colours>(m.m[1], v);
    const auto b = rec709_value<Colours>(m.m[2], v);
    // Rec.709 → ACEScg, each row's three products summed left to right.
    const auto ar =
        hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.6130974f), r), hn::Mul(hn::Set(d, 0.3395231f), g)),
                hn::Mul(hn::Set(d, 0.0473795f), b));
    const auto ag =
        hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.0701937f), r), hn::Mul(hn::Set(d, 0.9163539f), g)),
                hn::Mul(hn::Set(d, 0.0134524f), b));
    const auto ab =
        hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.0206156f), r), hn::Mul(hn::Set(d, 0.1095698f), g)),
                hn::Mul(hn::Set(d, 0.8698146f), b));
    hn::StoreInterleaved3(ar, ag, ab, d, dst + std::size_t{x} * 3);
  }
  return x;
}

std::uint32_t camera3(const CameraToRec709& m, const std::uint16_t* src, float* dst,
                      std::uint32_t n) {
  return camera_pixels<3>(m, src, dst, n);
}

std::uint32_t camera4(const CameraToRec709& m, const std::uint16_t* src, float* dst,
                      std::uint32_t n) {
  return camera_pixels<4>(m, src, dst, n);
}

std::uint32_t scale(std::uint16_t* values, std::uint32_t n, const int black[4],
                    const float mul[4]) {
  const Floats d;
  const Ints di;
  const Words dw;
  const std::uint32_t lanes = static_cast<std::uint32_t>(hn::Lanes(d));
  // The colours repeat every four values, and a vector holds a whole number of pixels.
  HWY_ALIGN int black_lanes[HWY_MAX_BYTES / sizeof(float)];
  HWY_ALIGN float mul_lanes[HWY_MAX_BYTES / sizeof(float)];
  for (std::uint32_t i = 0; i < lanes; ++i) {
    black_lanes[i] = black[i % 4];
    mul_lanes[i] = mul[i % 4];
  }
  const auto vblack = hn::Load(di, black_lanes);
  const auto vmul = hn::Load(d, mul_lanes);
  const auto zero = hn::Zero(di);
  const auto top = hn::Set(di, 65535);
  std::uint32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = hn::PromoteTo(di, hn::LoadU(dw, values + i));
    const auto scaled = hn::ConvertTo(di, hn::Mul(hn::ConvertTo(d, hn::Sub(v, vblack)), vmul));
    // Values of 0 stay 0.
    const auto kept = hn::IfThenElseZero(hn::Ne(v, zero), hn::Min(hn::Max(scaled, zero), top));
    hn::StoreU(hn::DemoteTo(dw, kept), dw, values + i);
  }
  return i;
}

}  // namespace zavren::raw_io::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::raw_io::detail {

namespace {

// The plain forms leave every pixel to the loops of sensor_conversion.cpp.
std::uint32_t camera_plain(const CameraToRec709&, const std::uint16_t*, float*, std::uint32_t) {
  return 0;
}
std::uint32_t scale_plain(std::uint16_t*, std::uint32_t, const int*, const float*) {
  return 0;
}

constexpr SensorRowForms kPlainForms = {camera_plain, camera_plain, scale_plain};
constexpr SensorRowForms kAvx2Forms = {N_AVX2::camera3, N_AVX2::camera4, N_AVX2::scale};
constexpr SensorRowForms kAvx512Forms = {N_AVX3::camera3, N_AVX3::camera4, N_AVX3::scale};

}  // namespace

const SensorRowForms& sensor_row_forms() {
  return tool_common::pick_vector_form(kPlainForms, kAvx2Forms, kAvx512Forms);
}

}  // namespace zavren::raw_io::detail

#endif  // HWY_ONCE
