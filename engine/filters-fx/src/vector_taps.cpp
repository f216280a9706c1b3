// The vector form of the motion blur's and the radial zoom's rows, written once with Highway for
// AVX2 and AVX-512 (foreach_target.h compiles this file once per target); the plain loops in
// kind_resample.cpp and kind_displace.cpp are the reference. The four source pixels of each
// bilinear sample are gathered a vector of pixels at a time.
#include <algorithm>
#include <cstdint>

#include "vector_forms.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "vector_taps.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "zavren/tool_common/vector_pixels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zavren::filters_fx::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;

namespace {

// The channels of the pixels gathered at `index`, each byte / 255.
HWY_INLINE void gather_units(const std::int32_t* image, IntV index, FloatV out[3]) {
  const Floats d;
  const Units du;
  const auto px = hn::BitCast(du, hn::GatherIndex(Ints(), image, index));
  const auto unit = [&](hn::Vec<Units> v) {
    return hn::Div(hn::ConvertTo(d, hn::BitCast(Ints(), hn::And(v, hn::Set(du, 0xFFu)))),
                   splat(255.0f));
  };
  out[0] = unit(px);
  out[1] = unit(hn::ShiftRight<8>(px));
  out[2] = unit(hn::ShiftRight<16>(px));
}

}  // namespace

void tap_row(const TapRow& t, std::uint8_t* row) {
  const Floats d;
  const Ints di;
  const std::size_t lanes = hn::Lanes(d);
  const std::uint32_t W = t.source->width(), H = t.source->height();
  const auto* image = reinterpret_cast<const std::int32_t*>(t.source->data().data());
  const std::uint8_t* srow = t.source->data().data() + std::size_t{t.y} * W * 4;
  const FloatV xmax = splat(W >= 2 ? static_cast<float>(W - 1) : 0.0f);
  const float ymax = H >= 2 ? static_cast<float>(H - 1) : 0.0f;
  const FloatV zero = hn::Zero(d), one = splat(1.0f);
  const IntV last_x = hn::Set(di, static_cast<std::int32_t>(W - 1));
  for_pixel_vectors(row, W, [&](std::uint8_t* px, std::size_t x) {
    const FloatV fx = hn::ConvertTo(d, hn::Iota(di, static_cast<std::int32_t>(x)));
    const FloatV u = unit_columns(x, W);
    FloatV sum[3] = {zero, zero, zero};
    for (int j = 0; j < t.count; ++j) {
      FloatV sx;
      if (t.zoom) {
        sx = hn::Mul(
            hn::Min(
                hn::Max(hn::Sub(u, hn::Mul(hn::Sub(u, splat(t.pos_x)), splat(t.taps[j]))), zero),
                one),
            xmax);
      } else {
        sx = hn::Add(fx, splat(t.dx * t.taps[j]));
      }
      // As sample_bilinear_rgb: clamped into the picture (not a number reads column 0), the
      // row's two source rows fixed for the whole row.
      const FloatV xc = hn::IfThenElseZero(hn::Eq(sx, sx), hn::Min(hn::Max(sx, zero), xmax));
      const IntV x0 = hn::ConvertTo(di, xc);
      const FloatV wx = hn::Sub(xc, hn::ConvertTo(d, x0));
      const IntV x1 = hn::Min(hn::Add(x0, hn::Set(di, 1)), last_x);
      const float yv = t.rows[j];
      const float yc = yv != yv ? 0.0f : std::min(std::max(yv, 0.0f), ymax);
      const auto y0 = static_cast<std::uint32_t>(yc);
      const float wy = yc - static_cast<float>(y0);
      const std::uint32_t y1 = std::min(y0 + 1, H - 1);
      const IntV r0 = hn::Set(di, static_cast<std::int32_t>(y0 * W));
      const IntV r1 = hn::Set(di, static_cast<std::int32_t>(y1 * W));
      FloatV a[3], b[3], e[3], f[3];
      gather_units(image, hn::Add(r0, x0), a);
      gather_units(image, hn::Add(r0, x1), b);
      gather_units(image, hn::Add(r1, x0), e);
      gather_units(image, hn::Add(r1, x1), f);
      for (int c = 0; c < 3; ++c) {
        const FloatV upper = hn::Add(a[c], hn::Mul(hn::Sub(b[c], a[c]), wx));
        const FloatV lower = hn::Add(e[c], hn::Mul(hn::Sub(f[c], e[c]), wx));
        sum[c] = hn::Add(sum[c], hn::Add(upper, hn::Mul(hn::Sub(lower, upper), splat(wy))));
      }
    }
    IntV level[3];
    for (int c = 0; c < 3; ++c) {
      const FloatV mean =
          t.zoom ? hn::Div(sum[c], splat(t.scale)) : hn::Mul(sum[c], splat(t.scale));
      level[c] = unit_levels(hn::Min(hn::Max(mean, zero), one));
    }
    // The alpha of the source pixels at the same place.
    const std::size_t have = std::min(lanes, W - x);
    HWY_ALIGN std::uint8_t alpha_from[HWY_MAX_BYTES * 4] = {};
    std::copy(srow + x * 4, srow + (x + have) * 4, alpha_from);
    store_rgba(level[0], level[1], level[2], load_pixels(alpha_from), px);
  });
}

}  // namespace zavren::filters_fx::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::filters_fx::detail {

namespace {

constexpr TapForm kTaps[] = {nullptr, N_AVX2::tap_row, N_AVX3::tap_row};

}  // namespace

TapForm tap_vector_form() {
  return tool_common::pick_vector_form(kTaps[0], kTaps[1], kTaps[2]);
}

}  // namespace zavren::filters_fx::detail

#endif  // HWY_ONCE
