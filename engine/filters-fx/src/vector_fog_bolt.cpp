// The vector forms of the fog's and the lightning's rows, written once with Highway for AVX2 and
// AVX-512 (foreach_target.h compiles this file once per target); the plain forms beside the
// kinds are the reference.
//
// The fog's value noise runs a vector of pixels at a time, its hashes in 32-bit lanes; the row's
// own terms (its lattice row, its mask for the ground fog) once per row. The lightning keeps the
// squared distance to the nearest segment and takes one square root per pixel; its exponentials
// are Highway's (within an ulp or two of the library's).
#include <algorithm>
#include <cstdint>

#include "vector_forms.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "vector_fog_bolt.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// After highway.h: the math functions of the target being compiled.
#include <hwy/contrib/math/math-inl.h>

#include "zavren/tool_common/vector_pixels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zavren::filters_fx::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;
using UintV = hn::Vec<Units>;

// The lattice value of value_noise_fbm's corner c, in [0, 1].
HWY_INLINE FloatV corner(UintV c) {
  const Floats d;
  const Units du;
  c = hn::Xor(c, hn::ShiftRight<16>(c));
  c = hn::Mul(c, hn::Set(du, 0x7FEB352Du));
  c = hn::Xor(c, hn::ShiftRight<15>(c));
  c = hn::Mul(c, hn::Set(du, 0x846CA68Bu));
  const UintV bits = hn::Xor(hn::And(c, hn::Set(du, 0xFFFFu)), hn::ShiftRight<16>(c));
  return hn::Div(hn::ConvertTo(d, hn::BitCast(Ints(), bits)), hn::Set(d, 65535.0f));
}

// value_noise_fbm at (x, y) for a vector of x and one y (finite, inside the 32-bit lattice).
FloatV noise_row(FloatV x, float y, std::uint32_t seed, int octaves) {
  const Floats d;
  const Units du;
  const Ints di;
  std::uint32_t s = seed * 1442695041u;
  float a = 0.5f, total = 0.0f;
  FloatV sum = hn::Zero(d);
  for (int o = 0; o < octaves; ++o) {
    const std::int32_t yi = floor_to_i32(y);
    const float fy = std::min(std::max(y - static_cast<float>(yi), 0.0f), 1.0f);
    const float sy = (3.0f - 2.0f * fy) * (fy * fy);
    const auto xf = hn::Floor(x);
    const auto xi = hn::ConvertTo(di, xf);
    const auto fx = clamp_unit(hn::Sub(x, xf));
    const auto sx = hn::Mul(hn::Sub(hn::Set(d, 3.0f), hn::Add(fx, fx)), hn::Mul(fx, fx));
    const UintV base = hn::Add(hn::Mul(hn::BitCast(du, xi), hn::Set(du, 374761393u)),
                               hn::Set(du, static_cast<std::uint32_t>(yi) * 668265263u + s));
    const auto h00 = corner(base);
    const auto h10 = corner(hn::Add(base, hn::Set(du, 374761393u)));
    const auto h01 = corner(hn::Add(base, hn::Set(du, 668265263u)));
    const auto h11 = corner(hn::Add(base, hn::Set(du, 1043026656u)));
    const auto bottom = hn::Add(h00, hn::Mul(hn::Sub(h10, h00), sx));
    const auto top = hn::Add(h01, hn::Mul(hn::Sub(h11, h01), sx));
    const auto n = hn::Add(bottom, hn::Mul(hn::Sub(top, bottom), hn::Set(d, sy)));
    sum = hn::Add(sum, hn::Mul(n, hn::Set(d, a)));
    total += a;
    x = hn::Mul(x, hn::Set(d, 2.03f));
    y *= 2.03f;
    a *= 0.5f;
    s -= 1792501791u;
  }
  return hn::Div(sum, hn::Set(d, std::max(total, 0.00001f)));
}

void fog_row(const FogRow& f, std::uint8_t* row) {
  const Floats d;
  const auto zero = hn::Zero(d), one = hn::Set(d, 1.0f);
  const float v = f.v;
  // The ground fog's mask depends on the row alone.
  const float p = std::max(f.pos_y - 0.48f, 0.0f);
  const float ground =
      smoothstep01(std::min(std::max((v - p) / std::max(1.0f - p, 0.000001f), 0.0f), 1.0f));
  const float ya = (v * 2.8f) / f.F, yb = (v * 5.0f) / f.F - 7.0f;
  for_pixel_vectors(row, f.w, [&](std::uint8_t* px, std::size_t x) {
    const auto u = unit_columns(x, f.w);
    const auto na =
        noise_row(hn::Div(hn::Mul(u, hn::Set(d, 3.4f)), hn::Set(d, f.F)), ya, f.seed, 4);
    const auto nb = noise_row(
        hn::Add(hn::Div(hn::Mul(u, hn::Set(d, 6.2f)), hn::Set(d, f.F)), hn::Set(d, 11.0f)), yb,
        f.seed + 19u, 3);
    FloatV mask;
    if (f.variant == 0) {
      mask = hn::Set(d, ground);
    } else if (f.variant == 1) {
      const auto du = hn::Sub(u, hn::Set(d, f.pos_x));
      const float dv = v - f.pos_y;
      const auto r = hn::Sqrt(hn::Add(hn::Set(d, dv * dv), hn::Mul(du, du)));
      mask = clamp_unit(hn::Add(one, hn::Mul(r, hn::Set(d, -0.95f))));
    } else {
      const auto side = clamp_unit(
          hn::Add(one, hn::Mul(hn::Abs(hn::Sub(u, hn::Set(d, f.pos_x))), hn::Set(d, -1.1f))));
      mask =
          hn::Mul(hn::Add(hn::Mul(side, hn::Set(d, 0.45f)), hn::Set(d, 0.55f)), hn::Set(d, f.rise));
    }
    const auto m =
        clamp_unit(hn::Add(hn::Mul(na, hn::Set(d, 0.65f)), hn::Mul(nb, hn::Set(d, 0.35f))));
    const auto e2 = clamp_unit(hn::Div(hn::Sub(m, hn::Set(d, 0.28f)), hn::Set(d, 0.57000005f)));
    const auto density = hn::Min(
        hn::Max(
            hn::Mul(hn::Mul(hn::Mul(smooth_unit(e2), mask), hn::Set(d, f.k)), hn::Set(d, 0.82f)),
            zero),
        hn::Set(d, 0.92f));
    const auto skip = hn::Le(density, hn::Set(d, 0.004f));
    if (hn::AllTrue(d, skip)) return;
    const auto t = f.variant == 3 ? u : m;
    const auto keep_t = hn::Sub(one, t);
    const Rgba o = load_rgba_units(px);
    const auto channel = [&](float ca, float cb, FloatV pv) {
      const auto cc = hn::Add(hn::Mul(hn::Set(d, ca), keep_t), hn::Mul(hn::Set(d, cb), t));
      const auto mixed = hn::Add(hn::Mul(pv, hn::Sub(one, density)), hn::Mul(cc, density));
      const auto lit = hn::Sub(
          one, hn::Mul(hn::Sub(one, clamp_unit(hn::Mul(hn::Mul(cc, density), hn::Set(d, 0.78f)))),
                       hn::Sub(one, hn::Min(pv, one))));
      const auto value =
          clamp_unit(hn::Add(hn::Mul(mixed, hn::Set(d, 0.35f)), hn::Mul(lit, hn::Set(d, 0.65f))));
      // Where the fog is too thin the byte stays: b / 255 comes back to b.
      return unit_levels(hn::IfThenElse(skip, pv, value));
    };
    store_rgba(channel(f.a.r, f.b.r, o.r), channel(f.a.g, f.b.g, o.g), channel(f.a.b, f.b.b, o.b),
               o.raw, px);
  });
}

void lightning_row(const LightningRow& l, std::uint8_t* row) {
  const Floats d;
  const auto one = hn::Set(d, 1.0f);
  const float v = l.v;
  const auto aspect = hn::Set(d, l.aspect);
  // The flash around the start point: its row term once.
  const float fy = (v - l.y0) * (v - l.y0);
  for_pixel_vectors(row, l.w, [&](std::uint8_t* px, std::size_t x) {
    const auto u = unit_columns(x, l.w);
    // The squared distance over the squared width of the nearest segment, and its width.
    auto best = hn::Set(d, 100.0f);
    auto width = one;
    for (std::size_t i = 0; i < l.count; ++i) {
      const BoltReach& s = l.reach[i];
      const auto pxv = hn::Mul(hn::Sub(u, hn::Set(d, s.x0)), aspect);
      const float py = v - s.y0;
      const auto ax = hn::Set(d, s.ax), ay = hn::Set(d, s.ay);
      const auto t =
          clamp_unit(hn::Div(hn::Add(hn::Set(d, py * s.ay), hn::Mul(pxv, ax)), hn::Set(d, s.len2)));
      const auto ex = hn::Sub(pxv, hn::Mul(t, ax));
      const auto ey = hn::Sub(hn::Set(d, py), hn::Mul(t, ay));
      const auto q =
          hn::Div(hn::Add(hn::Mul(ex, ex), hn::Mul(ey, ey)), hn::Set(d, s.width * s.width));
      const auto nearer = hn::Lt(q, best);
      best = hn::IfThenElse(nearer, q, best);
      width = hn::IfThenElse(nearer, hn::Set(d, s.width), width);
    }
    const auto dist = hn::Sqrt(best);
    const auto core = hn::Mul(
        hn::Mul(hn::Mul(hn::Exp(d, hn::Div(hn::Neg(dist), hn::Set(d, 0.0042f * l.V))), width),
                hn::Set(d, 1.4f)),
        hn::Set(d, l.k));
    const auto du = hn::Sub(u, hn::Set(d, l.x0));
    const auto flash =
        hn::Exp(d, hn::Mul(hn::Set(d, -2.6f), hn::Add(hn::Mul(du, du), hn::Set(d, fy))));
    const auto glow = hn::Mul(
        hn::Add(hn::Mul(hn::Set(d, 0.28f), flash),
                hn::Mul(hn::Mul(hn::Set(d, 0.72f),
                                hn::Exp(d, hn::Div(hn::Neg(dist), hn::Set(d, 0.036f * l.V)))),
                        width)),
        hn::Set(d, l.k));
    const auto lit = hn::Gt(hn::Add(core, glow), hn::Set(d, 0.004f));
    if (hn::AllFalse(d, lit)) return;
    const Rgba o = load_rgba_units(px);
    const auto channel = [&](float cb, float ca, FloatV pv) {
      const auto light = hn::Add(hn::Mul(hn::Set(d, cb), glow), hn::Mul(hn::Set(d, ca), core));
      return unit_levels(hn::IfThenElse(lit, screen_unit(light, pv), pv));
    };
    store_rgba(channel(l.b.r, l.a.r, o.r), channel(l.b.g, l.a.g, o.g), channel(l.b.b, l.a.b, o.b),
               o.raw, px);
  });
}

}  // namespace zavren::filters_fx::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::filters_fx::detail {

namespace {

constexpr FogForm kFog[] = {fog_row_plain, N_AVX2::fog_row, N_AVX3::fog_row};
constexpr LightningForm kLightning[] = {lightning_row_plain, N_AVX2::lightning_row,
                                        N_AVX3::lightning_row};

}  // namespace

FogForm fog_form() {
  return tool_common::pick_vector_form(kFog[0], kFog[1], kFog[2]);
}

LightningForm lightning_form() {
  return tool_common::pick_vector_form(kLightning[0], kLightning[1], kLightning[2]);
}

}  // namespace zavren::filters_fx::detail

#endif  // HWY_ONCE
