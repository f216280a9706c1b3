// The vector form of a look's row, written once with Highway for AVX2 and AVX-512
// (foreach_target.h compiles this file once per target); the plain form in apply_look.cpp is the
// reference. Every step of the look runs on a vector of pixels; a step whose amount is negligible
// is skipped for the whole call as in the plain form, and a step that only some pixels take
// (greens, blues, glow) is worked out for all and kept where it applies. The two powers (the
// vibrance's and the glow's) are tool_common's pow_unit.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vector_forms.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
// The macro must name this very file and be set before foreach_target.h, which includes the named
// file again for the targets. The #undef above clears a value left by an earlier header.
#define HWY_TARGET_INCLUDE "vector_look.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "zavren/tool_common/vector_pixels-inl.h"

// Code from here to HWY_AFTER_NAMESPACE is built with the current target's instructions.
// HWY_NAMESPACE gives the copies names of their own, N_AVX2 and N_AVX3, which the table at the end
// relies on.
HWY_BEFORE_NAMESPACE();
namespace zavren::filters_fx::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;

namespace {

// Amounts up to this count as off. It also guards the division by the largest channel in the
// saturation step.
constexpr float kEps = 0.0001f;

HWY_INLINE FloatV luma(FloatV r, FloatV g, FloatV b) {
  return hn::Add(hn::Add(hn::Mul(splat(0.299f), r), hn::Mul(splat(0.587f), g)),
                 hn::Mul(splat(0.114f), b));
}
// The divisions by constants are multiplications by their reciprocals here (a unit in the last
// place from the plain form's quotient).
HWY_INLINE FloatV smoothstep(float e0, float e1, FloatV a) {
  // e1 must lie above e0. With edges 0.45 and 0.98, a = 0.715 gives t = 0.5 and a result of 0.25 ×
  // (3 − 1) = 0.5.
  const FloatV t = clamp_unit(hn::Mul(hn::Sub(a, splat(e0)), splat(1.0f / (e1 - e0))));
  return hn::Mul(hn::Mul(t, t), hn::Sub(splat(3.0f), hn::Mul(splat(2.0f), t)));
}
struct Colour {
  FloatV r, g, b;
};

// The look's steps on a vector of pixels, up to the strength: as grade_colour and grade_place.
Colour grade(Colour c, const LookParams& p, float m, FloatV nx, float ny, float dy2,
             hn::Vec<Units> index) {
  // The steps run in a fixed order, and one reads the R, G, B left by those before it, so moving a
  // step changes the picture. Only the glow, the vignette and the grain use the pixel's place.
  const Floats d;
  const FloatV zero = hn::Zero(d), one = splat(1.0f);
  FloatV R = c.r, G = c.g, B = c.b;
  const auto each = [&](auto&& f) {
    R = f(R);
    G = f(G);
    B = f(B);
  };
  each([&](FloatV v) {
    v = hn::Mul(v, splat(m));
    const auto over = hn::Gt(v, one);
    // When no pixel of the vector is above 1 the division is skipped; the result is the same, as
    // the shoulder would be kept nowhere. Above 1, an exposed value of 1.4 becomes 1 − 0.12 / (1 +
    // 2.5 × 0.4) = 0.94.
    if (hn::AllFalse(d, over)) return clamp_unit(v);
    const FloatV shoulder =
        hn::Sub(one, hn::Div(splat(0.12f), hn::Add(one, hn::Mul(splat(2.5f), hn::Sub(v, one)))));
    return clamp_unit(hn::IfThenElse(over, shoulder, v));
  });
  {
    // The luma is taken once, before a channel changes, and the same dd is added to all three, so
    // their differences hold until a clamp. For black, the shadows' weight is 1 and the
    // highlights' 0, so shadows = 1 lifts it by 0.38.
    const FloatV l = luma(R, G, B);
    const FloatV dd =
        hn::Add(hn::Mul(splat(0.36f * p.highlights), smoothstep(0.45f, 0.98f, l)),
                hn::Mul(splat(0.38f * p.shadows), hn::Sub(one, smoothstep(0.02f, 0.55f, l))));
    each([&](FloatV v) { return clamp_unit(hn::Add(v, dd)); });
  }
  // Contrast turns about 0.5: at contrast = 1 the factor is 1.85, and 0.7 becomes 0.2 × 1.85 + 0.5
  // = 0.87.
  if (std::fabs(p.contrast) > kEps) {
    const FloatV k = splat(1.0f + 0.85f * p.contrast);
    each([&](FloatV v) {
      return clamp_unit(hn::Add(hn::Mul(hn::Sub(v, splat(0.5f)), k), splat(0.5f)));
    });
  }
  // A mix toward white: black rises to p.fade while white stays. It needs no clamp as long as fade
  // is at most 1; negative values skip the step.
  if (p.fade > kEps) {
    each([&](FloatV v) { return hn::Add(hn::Mul(v, splat(1.0f - p.fade)), splat(p.fade)); });
  }
  if (std::fabs(p.temperature) > kEps || std::fabs(p.tint) > kEps) {
    const float T = p.temperature, N = p.tint;
    R = clamp_unit(hn::Mul(R, splat(1.0f + 0.24f * T + 0.12f * N)));
    G = clamp_unit(hn::Mul(G, splat(1.0f + 0.04f * T - 0.16f * N)));
    B = clamp_unit(hn::Mul(B, splat(1.0f - 0.26f * T + 0.12f * N)));
  }
  // The amount a of greens and blues has the sign of its setting wherever the step applies.
  if (std::fabs(p.greens) > kEps) {
    // e is green's lead over the larger of the other two channels. A lead of 0.2 gives 0.7 of the
    // setting, and from about 0.29 the whole of it.
    const FloatV e = hn::Max(zero, hn::Sub(G, hn::Max(R, B)));
    const auto on = hn::Gt(e, splat(0.01f));
    const FloatV a = hn::Mul(splat(p.greens), hn::Min(one, hn::Mul(splat(3.5f), e)));
    FloatV r2, g2, b2 = B;
    if (p.greens < 0.0f) {
      // Here a is negative, so the subtraction raises red and the factors lower green and blue. At
      // a = −1 red gains 0.26 × G, green keeps 0.82 and blue 0.76. The results wait in r2, g2 and
      // b2 because the formulas need the old channels.
      r2 = clamp_unit(hn::Sub(R, hn::Mul(hn::Mul(splat(0.26f), a), G)));
      g2 = clamp_unit(hn::Mul(G, hn::Add(one, hn::Mul(splat(0.18f), a))));
      b2 = clamp_unit(hn::Mul(B, hn::Add(one, hn::Mul(splat(0.24f), a))));
    } else {
      g2 = clamp_unit(hn::Add(G, hn::Mul(hn::Mul(hn::Sub(one, G), splat(0.22f)), a)));
      r2 = clamp_unit(hn::Mul(R, hn::Sub(one, hn::Mul(splat(0.1f), a))));
    }
    R = hn::IfThenElse(on, r2, R);
    G = hn::IfThenElse(on, g2, G);
    B = hn::IfThenElse(on, b2, B);
  }
  if (std::fabs(p.blues) > kEps) {
    // Green counts at 0.92, so a pixel with equal blue and green can still qualify: B = G = 0.5
    // with R = 0 gives e = 0.04 and a = 0.128 × blues.
    const FloatV e = hn::Max(zero, hn::Sub(B, hn::Max(R, hn::Mul(splat(0.92f), G))));
    const auto on = hn::Gt(e, splat(0.01f));
    const FloatV a = hn::Mul(splat(p.blues), hn::Min(one, hn::Mul(splat(3.2f), e)));
    FloatV r2, g2, b2 = B;
    if (p.blues < 0.0f) {
      g2 = clamp_unit(hn::Sub(G, hn::Mul(hn::Mul(splat(0.3f), a), B)));
      r2 = clamp_unit(hn::Mul(R, hn::Add(one, hn::Mul(splat(0.12f), a))));
    } else {
      b2 = clamp_unit(hn::Add(B, hn::Mul(hn::Mul(hn::Sub(one, B), splat(0.24f)), a)));
      g2 = clamp_unit(hn::Mul(G, hn::Sub(one, hn::Mul(splat(0.12f), a))));
      r2 = R;
    }
    R = hn::IfThenElse(on, r2, R);
    G = hn::IfThenElse(on, g2, G);
    B = hn::IfThenElse(on, b2, B);
  }
  // Between lumas 0.32 and 0.55 both weights act. At an amount of 1, bright pixels gain 0.14 red
  // and lose 0.14 blue, while dark ones lose 0.12 red and gain 0.14 blue; a negative amount
  // reverses this.
  if (std::fabs(p.teal_orange) > kEps) {
    const FloatV l = luma(R, G, B);
    const FloatV hi = hn::Mul(splat(p.teal_orange), smoothstep(0.32f, 0.85f, l));
    const FloatV lo = hn::Mul(splat(p.teal_orange), hn::Sub(one, smoothstep(0.08f, 0.55f, l)));
    R = clamp_unit(hn::Sub(hn::Add(R, hn::Mul(splat(0.14f), hi)), hn::Mul(splat(0.12f), lo)));
    G = clamp_unit(hn::Add(hn::Add(G, hn::Mul(splat(0.04f), hi)), hn::Mul(splat(0.06f), lo)));
    B = clamp_unit(hn::Add(hn::Sub(B, hn::Mul(splat(0.14f), hi)), hn::Mul(splat(0.14f), lo)));
  }
  {
    const FloatV l = luma(R, G, B);
    const FloatV mx = hn::Max(hn::Max(R, G), B);
    const FloatV mn = hn::Min(hn::Min(R, G), B);
    // The mask also discards the quotient of near-black pixels, where 0 / 0 would give not a
    // number.
    const FloatV sat = hn::IfThenElseZero(hn::Gt(mx, splat(kEps)), hn::Div(hn::Sub(mx, mn), mx));
    FloatV k = splat(1.0f + 0.85f * p.saturation);
    if (p.vibrance != 0.0f) {
      // Pixels with R > G > B inside these two limits take 0.55 of the vibrance, for example (0.8,
      // 0.6, 0.5). The less saturated a pixel is, the larger its vibrance; a gray one has the full
      // weight, though its channels equal l and do not move.
      const auto skin = hn::And(
          hn::And(hn::Gt(R, G), hn::Gt(G, B)),
          hn::And(hn::Gt(hn::Sub(R, B), splat(0.06f)), hn::Lt(hn::Sub(R, G), splat(0.38f))));
      const FloatV vib =
          hn::Mul(hn::Mul(splat(0.85f * p.vibrance), pow_unit(hn::Sub(one, sat), 0.8f)),
                  hn::IfThenElse(skin, splat(0.55f), one));
      k = hn::Add(k, vib);
    }
    each([&](FloatV v) { return clamp_unit(hn::Add(l, hn::Mul(hn::Sub(v, l), k))); });
  }
  if (p.split_strength > kEps) {
    const float w = p.split_strength;
    const FloatV l = luma(R, G, B);
    const FloatV hw = hn::Mul(splat(w), smoothstep(0.38f, 0.92f, l));
    const FloatV sw = hn::Mul(splat(w), hn::Sub(one, smoothstep(0.10f, 0.62f, l)));
    const FloatV keep_s = hn::Sub(one, sw), keep_h = hn::Sub(one, hw);
    // The shadow colour goes in first and the highlight colour over that result. At sw = 1 the
    // channel becomes S outright, but at hw = 1 it still keeps 0.45 of v.
    const auto split = [&](FloatV v, float S, float H) {
      v = clamp_unit(hn::Add(hn::Mul(sw, splat(S)), hn::Mul(keep_s, v)));
      return clamp_unit(hn::Add(hn::Mul(hw, hn::Add(splat(0.55f * H), hn::Mul(splat(0.45f), v))),
                                hn::Mul(keep_h, v)));
    };
    R = split(R, p.split_shadow[0], p.split_highlight[0]);
    G = split(G, p.split_shadow[1], p.split_highlight[1]);
    B = split(B, p.split_shadow[2], p.split_highlight[2]);
  }
  if (p.mono_weights) {
    const auto& w = *p.mono_weights;
    const FloatV gray = clamp_unit(hn::Add(
        hn::Add(hn::Mul(splat(w[0]), R), hn::Mul(splat(w[1]), G)), hn::Mul(splat(w[2]), B)));
    R = G = B = gray;
    if (p.toning) {
      const Rgb8& ts = p.toning->shadow;
      const Rgb8& th = p.toning->highlight;
      const FloatV dark = hn::Sub(one, gray);
      // Gray 0 gives the shadow colour and gray 1 the highlight colour: bytes 40 and 240 at gray
      // 0.25 give (0.75 × 40 + 0.25 × 240) / 255 = 90 / 255.
      const auto tone = [&](std::uint8_t s, std::uint8_t h) {
        return hn::Add(hn::Mul(dark, splat(s / 255.0f)), hn::Mul(gray, splat(h / 255.0f)));
      };
      R = tone(ts[0], th[0]);
      G = tone(ts[1], th[1]);
      B = tone(ts[2], th[2]);
    }
  }
  if (p.glow) {
    const LookGlow& gl = *p.glow;
    const FloatV dx = hn::Sub(nx, splat(gl.x));
    const float dy = ny - gl.y;
    const FloatV dist =
        hn::Mul(hn::Sqrt(hn::Add(hn::Mul(dx, dx), splat(dy * dy))), splat(1.0f / 1.05f));
    const auto inside = hn::Lt(dist, one);
    // Outside the radius 1 − dist is negative, no input for pow_unit, so the mask drops those
    // lanes.
    const FloatV f =
        hn::IfThenElseZero(inside, hn::Mul(pow_unit(hn::Sub(one, dist), 1.8f), splat(gl.strength)));
    const auto on = hn::Gt(f, splat(0.002f));
    if (!hn::AllFalse(d, on)) {
      const auto screen = [&](FloatV v, std::uint8_t g) {
        const FloatV light = hn::Min(one, hn::Mul(f, splat(g / 255.0f)));
        return hn::IfThenElse(
            on, hn::Sub(one, hn::Mul(hn::Sub(one, light), hn::Sub(one, clamp_unit(v)))), v);
      };
      R = screen(R, gl.color[0]);
      G = screen(G, gl.color[1]);
      B = screen(B, gl.color[2]);
    }
  }
  if (std::fabs(p.vignette) > kEps) {
    const FloatV cx = hn::Sub(nx, splat(0.5f));
    const FloatV r = hn::Mul(splat(2.2f), hn::Add(hn::Mul(cx, cx), splat(dy2)));
    // Negative settings darken away from the centre and positive ones brighten. With cx² = dy2 =
    // 0.25, r is 1.1, and a vignette of −0.5 gives k = 0.45. The limits 0.22 and 1.25 hold for
    // strong settings.
    const FloatV k = hn::Min(
        hn::Max(hn::Add(one, hn::Mul(splat(p.vignette), hn::Min(splat(1.3f), r))), splat(0.22f)),
        splat(1.25f));
    each([&](FloatV v) { return clamp_unit(hn::Mul(v, k)); });
  }
  if (p.grain > kEps) {
    const Units du;
    // A hash of the pixel's number in wrapping 32-bit arithmetic, so the noise depends on place
    // alone and not on vector width or the order of rows.
    auto h = hn::Add(hn::Mul(index, hn::Set(du, 0xAC564B05u)), hn::Set(du, 0x9D37FD1Bu));
    h = hn::Xor(h, hn::ShiftRight<16>(h));
    h = hn::Mul(h, hn::Set(du, 0x7FEB352Du));
    h = hn::Xor(h, hn::ShiftRight<15>(h));
    h = hn::Mul(h, hn::Set(du, 0x846CA68Bu));
    // The value stays within 24 bits, so it is exact as a float and never negative as a signed
    // integer. The noise then runs from −grain to +grain, the same for the three channels.
    const auto bits = hn::Xor(hn::And(h, hn::Set(du, 0xFFFFFFu)), hn::ShiftRight<16>(h));
    const FloatV n =
        hn::Mul(hn::ConvertTo(d, hn::BitCast(Ints(), bits)), splat(1.0f / 16777215.0f));
    const FloatV noise = hn::Mul(splat(2.0f * p.grain), hn::Sub(n, splat(0.5f)));
    each([&](FloatV v) { return clamp_unit(hn::Add(v, noise)); });
  }
  return {R, G, B};
}

}  // namespace

void look_row(const LookRow& r, std::uint8_t* row) {
  const Floats d;
  const Units du;
  const LookParams& p = *r.params;
  for_pixel_vectors(row, r.w, [&](std::uint8_t* px, std::size_t x) {
    const Rgba o = load_rgba_units(px);
    const FloatV nx = hn::Mul(hn::ConvertTo(d, hn::Iota(Ints(), static_cast<std::int32_t>(x))),
                              splat(1.0f / r.fx));
    // The pixel's number in the whole picture, y × w + x, wrapping on overflow.
    const auto index = hn::Add(hn::Iota(du, static_cast<std::uint32_t>(x)), hn::Set(du, r.w * r.y));
    const Colour v = grade({o.r, o.g, o.b}, p, r.m, nx, r.ny, r.dy2, index);
    const auto mixed = [&](FloatV orig, FloatV graded) {
      // s = 0 keeps the original and s = 1 gives the graded colour. The clamp comes before the
      // rounding to levels, and alpha is taken from o.raw.
      return unit_levels(clamp_unit(hn::Add(orig, hn::Mul(hn::Sub(graded, orig), splat(r.s)))));
    };
    store_rgba(mixed(o.r, v.r), mixed(o.g, v.g), mixed(o.b, v.b), o.raw, px);
  });
}

}  // namespace zavren::filters_fx::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::filters_fx::detail {

namespace {

// The order is plain, AVX2, AVX-512, as pick_vector_form's arguments. The null tells the caller to
// run its own plain loop.
constexpr LookForm kLook[] = {nullptr, N_AVX2::look_row, N_AVX3::look_row};

}  // namespace

LookForm look_vector_form() {
  return tool_common::pick_vector_form(kLook[0], kLook[1], kLook[2]);
}

}  // namespace zavren::filters_fx::detail

#endif  // HWY_ONCE
