// The vector form of the sun rays' row, written once with Highway for AVX2 and AVX-512
// (foreach_target.h compiles this file once per target); sun_rays_row_plain is the reference.
// The angle, sines, powers and exponentials of every pixel are vector forms: Highway's atan, sin,
// cos and exp, and tool_common's pow_unit.
#include <algorithm>
#include <cstdint>

#include "vector_forms.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
// Must name this file and stand before foreach_target.h, which includes it again under this name.
#define HWY_TARGET_INCLUDE "vector_rays.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// After highway.h: the math functions of the target being compiled.
#include <hwy/contrib/math/math-inl.h>

#include "zavren/tool_common/vector_pixels-inl.h"

// The math header above and the code below are both built per target, so hn::Atan, Sin, Cos and
// Exp match the vector width in use.
HWY_BEFORE_NAMESPACE();
namespace zavren::filters_fx::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;

namespace {

// atan2(y, x) for one y and a vector of x, as std::atan2 for the values here (0 where both are
// 0): the arctangent of the smaller over the larger magnitude, moved into its quadrant.
FloatV atan2_row(float y, FloatV x) {
  const Floats d;
  const FloatV ay = splat(std::fabs(y));
  const FloatV ax = hn::Abs(x);
  const auto steep = hn::Gt(ay, ax);
  const FloatV num = hn::IfThenElse(steep, ax, ay);
  // The smaller magnitude goes over the larger, so the quotient stays within 0 to 1; the floor
  // turns 0 / 0 into 0. For y = 2, x = 1 the arctangent of 0.5 is 0.464, and the steep case gives
  // 1.571 − 0.464 = 1.107.
  const FloatV den = hn::Max(hn::IfThenElse(steep, ay, ax), splat(1e-30f));
  FloatV t = hn::Atan(d, hn::Div(num, den));
  t = hn::IfThenElse(steep, hn::Sub(splat(1.5707963267948966f), t), t);
  // Must follow the steep correction, as it mirrors the finished first-quadrant angle: y = 1, x =
  // −2 gives 3.142 − 0.464 = 2.678.
  t = hn::IfThenElse(hn::Lt(x, hn::Zero(d)), hn::Sub(splat(3.1415926535897932f), t), t);
  return y < 0.0f ? hn::Neg(t) : t;
}

// hue_to_rgb for a vector of hues.
void hues(FloatV h, FloatV out[3]) {
  const Floats d;
  // Wraps the hue into one turn; Trunc rounds toward 0, so −0.25 stays negative and needs the
  // added 1 to become 0.75.
  FloatV h1 = hn::Sub(h, hn::Trunc(h));
  h1 = hn::IfThenElse(hn::Lt(h1, hn::Zero(d)), hn::Add(h1, splat(1.0f)), h1);
  const FloatV h6 = hn::Mul(splat(6.0f), h1);
  // m2 is h6 modulo 2, and f rises and falls once over two sextants. For h6 = 1.5, f is 0.5 and
  // the colour (0.5, 1, 0).
  const FloatV m2 = hn::Sub(h6, hn::Mul(splat(2.0f), hn::Trunc(hn::Mul(h6, splat(0.5f)))));
  const FloatV f = hn::Sub(splat(1.0f), hn::Abs(hn::Sub(m2, splat(1.0f))));
  const FloatV one = splat(1.0f), zero = hn::Zero(d);
  // Sextants 0 .. 5: (1, f, 0), (f, 1, 0), (0, 1, f), (0, f, 1), (f, 0, 1), (1, 0, f).
  const auto s1 = hn::Lt(h6, splat(1.0f)), s2 = hn::Lt(h6, splat(2.0f)),
             s3 = hn::Lt(h6, splat(3.0f));
  const auto s4 = hn::Lt(h6, splat(4.0f)), s5 = hn::Lt(h6, splat(5.0f));
  // The first test that holds wins, so the order matters. The last value also takes h6 = 6, which
  // a tiny negative hue can round to, and gives red there.
  const auto pick = [&](FloatV a, FloatV b, FloatV c, FloatV e, FloatV g, FloatV k) {
    return hn::IfThenElse(
        s1, a,
        hn::IfThenElse(s2, b,
                       hn::IfThenElse(s3, c, hn::IfThenElse(s4, e, hn::IfThenElse(s5, g, k)))));
  };
  out[0] = pick(one, f, zero, zero, f, one);
  out[1] = pick(f, one, one, f, zero, zero);
  out[2] = pick(zero, zero, f, one, one, f);
}

}  // namespace

void sun_rays_row(const SunRaysRow& r, std::uint8_t* row) {
  const Floats d;
  const FloatV zero = hn::Zero(d), one = splat(1.0f);
  const float F = r.F;
  // One value for the whole row, so atan2_row can decide the sign of the angle once.
  const float dy = r.v - r.pos_y;
  for_pixel_vectors(row, r.w, [&](std::uint8_t* px, std::size_t x) {
    const FloatV u = unit_columns(x, r.w);
    const FloatV dx = hn::Mul(hn::Sub(u, splat(r.pos_x)), splat(r.aspect));
    const FloatV phi = hn::Add(atan2_row(dy, dx), splat(r.theta));
    // A sine or cosine of the angle, scaled and moved: 0.5 and 0.5 give 0 to 1, the flicker's 0.38
    // and 0.62 give 0.24 to 1.
    const auto wave = [&](bool cosine, float scale, float shift, float amp, float mid) {
      const FloatV arg = hn::Add(splat(shift), hn::Mul(splat(scale), phi));
      return hn::Add(hn::Mul(splat(amp), cosine ? hn::Cos(d, arg) : hn::Sin(d, arg)), splat(mid));
    };
    const FloatV wa = wave(false, r.rays, r.phase, 0.5f, 0.5f);
    const FloatV wb = wave(false, r.rays * 1.71f, r.phase * (-0.7f), 0.5f, 0.5f);
    const FloatV wc = wave(true, r.rays * 0.43f, r.phase * 1.3f, 0.5f, 0.5f);
    const FloatV flicker = wave(false, 2.3f, r.phase * 0.5f, 0.38f, 0.62f);
    FloatV base;
    float p;
    if (r.variant == 1) {
      base = hn::Add(hn::Mul(wc, splat(0.45f)), hn::Mul(wa, splat(0.55f))), p = 1.25f;
    } else if (r.variant == 2) {
      base = hn::Mul(wa, wb), p = 2.1f;
    } else {
      base = hn::Add(hn::Mul(wc, splat(0.24f)),
                     hn::Add(hn::Mul(wb, splat(0.28f)), hn::Mul(wa, splat(0.48f))));
      p = 1.65f;
    }
    // The weights of a mix add up to 1, so the clamp only catches rounding, which would put the
    // base outside pow_unit's range.
    const FloatV pattern = pow_unit(hn::Min(hn::Max(base, zero), one), p);
    const FloatV d2 = hn::Add(splat(dy * dy), hn::Mul(dx, dx));
    const FloatV dist = hn::Sqrt(d2);
    const FloatV t1 = hn::Max(hn::Div(dist, splat(F * 1.42f)), zero);
    // The beams fade to nothing at 1.42 × F; beyond it the clamp keeps the power's input at 0.
    const FloatV fall = pow_unit(hn::Max(hn::Sub(one, t1), zero), 1.65f);
    // The beams are absent up to 0.025 × F from the centre and whole from 0.16 × F; at 0.0925 × F,
    // K and rise are both 0.5. The floor keeps the divisor above 0 for a tiny F.
    const FloatV t2 = hn::Max(hn::Div(hn::Sub(dist, splat(F * 0.025f)),
                                      splat(std::max(F * 0.16f - F * 0.025f, 0.000001f))),
                              zero);
    const FloatV K = hn::Min(t2, one);
    const FloatV rise = hn::Mul(hn::Sub(splat(3.0f), hn::Mul(splat(2.0f), K)), hn::Mul(K, K));
    const FloatV beam = hn::Mul(hn::Mul(rise, hn::Mul(flicker, pattern)), fall);
    // The halo falls with the distance, the core and glow with its square. At the centre the beam
    // is 0 and the other three sum to 0.42 + 0.92 + 0.32 = 1.66 times k.
    const FloatV halo = hn::Exp(d, hn::Div(dist, splat(F * (-0.72f))));
    const FloatV core = hn::Exp(d, hn::Div(hn::Neg(d2), splat((F * 0.028f) * F)));
    const FloatV glow = hn::Exp(d, hn::Div(hn::Neg(d2), splat((F * 0.14f) * F)));
    const FloatV M =
        hn::Mul(hn::Add(hn::Add(hn::Add(hn::Mul(glow, splat(0.42f)), hn::Mul(core, splat(0.92f))),
                                hn::Mul(beam, splat(0.82f))),
                        hn::Mul(halo, splat(0.32f))),
                splat(r.k));
    const auto lit = hn::Gt(M, splat(0.002f));
    // Leaves only this vector, whose bytes stay as they are; the row goes on.
    if (hn::AllFalse(d, lit)) return;
    FloatV col[3];
    if (r.variant == 3) {
      FloatV h[3];
      // The hue follows the ray's angle, theta included, so the colours turn with it; a gives 0.45
      // of the result.
      hues(hn::Add(hn::Div(phi, splat(6.2831855f)), splat(0.5f)), h);
      const float a[3] = {r.a.r, r.a.g, r.a.b};
      for (int c = 0; c < 3; ++c)
        col[c] = hn::Add(splat(a[c] * 0.45f), hn::Mul(h[c], splat(0.55f)));
    } else {
      // The colour runs from a at the centre to b at 1.1 × F and stays b beyond.
      const FloatV t = hn::Min(hn::Max(hn::Div(dist, splat(F * 1.1f)), zero), one);
      const FloatV rest = hn::Sub(one, t);
      const float a[3] = {r.a.r, r.a.g, r.a.b}, b[3] = {r.b.r, r.b.g, r.b.b};
      for (int c = 0; c < 3; ++c)
        col[c] = hn::Add(hn::Mul(splat(a[c]), rest), hn::Mul(splat(b[c]), t));
    }
    const Rgba o = load_rgba_units(px);
    const FloatV P[3] = {o.r, o.g, o.b};
    IntV level[3];
    for (int c = 0; c < 3; ++c) {
      const FloatV light = hn::Mul(col[c], M);
      // In a vector with both kinds of pixels, the unlit ones go back with their own value.
      level[c] = unit_levels(hn::IfThenElse(lit, screen_unit(light, P[c]), P[c]));
    }
    store_rgba(level[0], level[1], level[2], o.raw, px);
  });
}

}  // namespace zavren::filters_fx::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::filters_fx::detail {

namespace {

// Unlike the looks' table this one starts with a real plain form, so callers need no null test.
constexpr SunRaysForm kSunRays[] = {sun_rays_row_plain, N_AVX2::sun_rays_row, N_AVX3::sun_rays_row};

}  // namespace

SunRaysForm sun_rays_form() {
  return tool_common::pick_vector_form(kSunRays[0], kSunRays[1], kSunRays[2]);
}

}  // namespace zavren::filters_fx::detail

#endif  // HWY_ONCE
