// The vector form of the procedural backdrop's row, written once with Highway for AVX2 and
// AVX-512 (foreach_target.h compiles this file once per target); paint_backdrop_row_plain in
// procedural.cpp is the reference. Every style is worked out for a vector of pixels of one row:
// the terms of the row alone (its noise rows, the cosines of the crossed sines, the ground and
// sky ramps) once, the rest lane by lane; the bokeh's nine cells are the same three columns of
// cells around each pixel's own. The sines, exponentials and powers are vector forms.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "procedural_painting.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this name again for each target, so it has to match the file's own
// name and be defined before that include.
#define HWY_TARGET_INCLUDE "procedural_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// After highway.h: the math functions of the target being compiled.
#include <hwy/contrib/math/math-inl.h>

#include "zavren/tool_common/vector_pixels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zavren::backdrops::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;

namespace {

using V = FloatV;

// Accuracy depends on the size of the argument, which grows with the seed; paint_row_form keeps
// large seeds away from here.
HWY_INLINE V sinv(V v) {
  return hn::Sin(Floats(), v);
}
HWY_INLINE V expv(V v) {
  return hn::Exp(Floats(), v);
}
HWY_INLINE V sq(V v) {
  return hn::Mul(v, v);
}
// |t − trunc(t) − 0.5|
HWY_INLINE V fract_distance(V t) {
  // For t of 0 or more this is the distance from the middle of a unit cell: 0 in the middle, near
  // 0.5 at both edges. So t = 3.98 gives 0.48, and a test such as > 0.46 picks thin lines at the
  // cell borders.
  return hn::Abs(hn::Sub(hn::Sub(t, hn::Trunc(t)), splat(0.5f)));
}

// One vector per channel in the order red, green, blue. Values may pass 1, since several styles
// add light after mixing.
struct Colour {
  V c[3];
};

// sine_fractal_noise(a, b) for a vector of a and one b.
V crossed_sines(V a, float b) {
  // Four octaves with weights 0.5, 0.25, 0.125 and 0.0625, which add up to 0.9375. A wave lies
  // between -2 and 2, so an octave's term can run from -0.5 to 1.5 before weighting; the sum can
  // therefore leave 0 to 1, and callers clamp it.
  V n = hn::Zero(Floats());
  float weight = 0.5f;
  for (int k = 0; k < 4; ++k) {
    // b is the same for the whole vector, so its cosine is a scalar and just the two sines are
    // vector work.
    const V wave = hn::Add(sinv(hn::Sub(hn::Mul(splat(1.31f), a), splat(0.87f * b))),
                           hn::Mul(splat(std::cos(b)), sinv(a)));
    n = hn::Add(n, hn::Mul(splat(weight), hn::Add(splat(0.5f), hn::Mul(splat(0.5f), wave))));
    weight *= 0.5f;
    // Both coordinates grow by the same factor, so the fourth octave runs at 2.08³, about 9 times
    // the first frequency.
    a = hn::Mul(a, splat(2.08f));
    b *= 2.08f;
  }
  return n;
}

// sample_bokeh_field for a vector of u and one v.
V bokeh_field(V u, float v, std::uint32_t seed, float cells, float radius) {
  // Each cell may hold one disc, placed and lit by a hash of cell and seed. The result is the
  // brightest disc over the pixel, or 0 where none covers it; overlapping discs do not add up.
  const Floats d;
  const Ints di;
  const Units du;
  // The column of cells differs from lane to lane, while the row of cells is shared because the
  // vector lies on one image row.
  const auto cx = hn::ConvertTo(di, hn::Floor(hn::Mul(u, splat(cells))));
  const auto cy = static_cast<std::int32_t>(std::floor(v * cells));
  V best = hn::Zero(d);
  // A centre stays within its own cell, so a disc of radius up to 1 / cells cannot reach a pixel
  // from outside these nine cells.
  for (std::int32_t di_off = -1; di_off <= 1; ++di_off) {
    const auto i = hn::Add(cx, hn::Set(di, di_off));
    const V fi = hn::ConvertTo(d, i);
    for (std::int32_t j = cy - 1; j <= cy + 1; ++j) {
      // The part of the hash that depends on the cell row and seed is common to the lanes. The
      // casts to unsigned matter: j can be -1, and the products are meant to wrap.
      const std::uint32_t row = (static_cast<std::uint32_t>(j) * 668265263u) ^ (seed * 1274126177u);
      const auto m =
          hn::Mul(hn::Xor(hn::Mul(hn::BitCast(du, i), hn::Set(du, 374761393u)), hn::Set(du, row)),
                  hn::Set(du, 2246822519u));
      const auto h = hn::Xor(m, hn::ShiftRight<15>(m));
      // The low byte decides whether the cell has a disc: 165 to 255 pass, 91 values of 256 or
      // about 36%. The mask comes from an integer comparison and is rebound to float lanes for use
      // with the distances.
      const auto lit = hn::RebindMask(
          d, hn::Gt(hn::BitCast(di, hn::And(h, hn::Set(du, 255u))), hn::Set(di, 164)));
      // Skips the root and the power when no lane has a disc here; best would stay unchanged
      // anyway.
      if (hn::AllFalse(d, lit)) continue;
      const auto unit = [&](hn::Vec<Units> bits) {
        return hn::Div(hn::ConvertTo(d, hn::BitCast(di, hn::And(bits, hn::Set(du, 255u)))),
                       splat(255.0f));
      };
      // Bits 8 to 15 and 16 to 23 place the centre inside the cell, and the top byte sets the
      // brightness, so the four properties come from separate bytes of one hash.
      const V ox = unit(hn::ShiftRight<8>(h));
      const V oy = unit(hn::ShiftRight<16>(h));
      const V centre_u = hn::Div(hn::Add(fi, ox), splat(cells));
      const V centre_v = hn::Div(hn::Add(splat(static_cast<float>(j)), oy), splat(cells));
      // Brightness runs from 0.35 to 1: a top byte of 128 gives 0.35 + 0.65 × 128 / 255, about
      // 0.68.
      const V brightness = hn::Add(
          splat(0.35f),
          hn::Div(hn::Mul(splat(0.65f), hn::ConvertTo(d, hn::BitCast(di, hn::ShiftRight<24>(h)))),
                  splat(255.0f)));
      const V dist = hn::Sqrt(hn::Add(sq(hn::Sub(u, centre_u)), sq(hn::Sub(splat(v), centre_v))));
      const auto inside = hn::And(lit, hn::Lt(dist, splat(radius)));
      const V q = hn::Div(dist, splat(radius));
      // The disc is flat in the middle and falls steeply at the rim: halfway out, q = 0.5 leaves
      // 0.75^0.6, about 0.84 of the brightness.
      const V disc = hn::Mul(brightness, pow_unit(hn::Sub(splat(1.0f), hn::Mul(q, q)), 0.6f));
      // Lanes outside the disc have a negative base in the power, and a zero radius divides by
      // zero; the mask drops those values, so best is kept there.
      best = hn::IfThenElse(inside, hn::Max(best, disc), best);
    }
  }
  return best;
}

// The painting's helpers for one row v, a vector of u at a time.
struct Row {
  // Held by reference, so the painting must outlive the Row; paint_row builds one on its stack for
  // a single row.
  const Painting& P;
  float v;

  // The seed moves both noise coordinates, and m moves them further, so layers with different m
  // are not copies of each other. Keep the arithmetic in step with Painting::nc.
  V nc(V u, float fu, float fv, float m) const {
    const float sm = P.s + m;
    return clamp_between(
        crossed_sines(hn::Add(splat(0.37f * sm), hn::Mul(splat(fu), u)), 0.71f * sm + fv * v), 0.0f,
        1.0f);
  }
  V bokeh(V u, float c, float k, std::uint32_t m) const {
    return bokeh_field(u, v, P.n + m, c, k * P.rb);
  }
  // f at or below 0 gives the primary colour, at or above 1 the accent, so styles can add up terms
  // without watching the total.
  Colour mix(V f) const {
    const V t = clamp_between(f, 0.0f, 1.0f);
    const V rest = hn::Sub(splat(1.0f), t);
    Colour out;
    for (int c = 0; c < 3; ++c)
      out.c[c] = hn::Add(hn::Mul(splat(P.p[c]), rest), hn::Mul(splat(P.a[c]), t));
    return out;
  }
  // A soft light centred at u = 0.5, v = 0.42, gone at a distance of 1 / 1.35, about 0.74. The Min
  // keeps the base of the power from going negative beyond that.
  V central_light(V u) const {
    const V du = hn::Sub(u, splat(0.5f));
    const float dv = v - 0.42f;
    const V r =
        hn::Min(hn::Mul(splat(1.35f), hn::Sqrt(hn::Add(sq(du), splat(dv * dv)))), splat(1.0f));
    return pow_unit(hn::Sub(splat(1.0f), r), 1.5f);
  }
};

Colour night_tunnel(const Row& R, V u) {
  const Painting& P = R.P;
  const float v = R.v;
  const V e = sq(hn::Sub(u, splat(0.5f)));
  // rho is the distance from the vanishing point at (0.5, 0.48). Its floor of 0.03 flattens the
  // very centre, where z then is 1 / 0.228, about 4.39.
  const V rho = hn::Max(
      hn::Sqrt(hn::Add(hn::Mul(splat(1.15f), e), splat((v - 0.48f) * (v - 0.48f)))), splat(0.03f));
  const V z =
      hn::Min(hn::Div(splat(1.0f), hn::Add(hn::Mul(splat(3.6f), rho), splat(0.12f))), splat(5.5f));
  // z changes fastest near the centre, so equal steps of the sine's phase draw rings that crowd
  // together towards it.
  const V ring = hn::Add(splat(0.5f), hn::Mul(splat(0.5f), sinv(hn::Mul(splat(6.5f), z))));
  const V w = hn::Mul(hn::Mul(splat(0.16f), ring), ring);
  const V t = hn::Mul(splat(0.22f), R.nc(u, 14, 12, 0));
  V c = hn::Zero(Floats());
  // Ceiling lights, in the upper half only. The fourth power sharpens the sine into separate
  // lamps, and spread shrinks from about 0.092 at the top to 0.018 near v = 0.5, so the strip
  // narrows towards the vanishing point.
  if (v < 0.5f) {
    const V strip = hn::Add(splat(0.5f), hn::Mul(splat(0.5f), sinv(hn::Mul(splat(3.8f), z))));
    const V strip4 = hn::Mul(hn::Mul(hn::Mul(strip, strip), strip), strip);
    const float spread = 0.16f * std::max(0.48f - v, 0.02f) + 0.015f;
    c = hn::Mul(hn::Mul(hn::Add(hn::Mul(splat(0.72f), strip4), splat(0.28f)),
                        expv(hn::Div(hn::Neg(e), splat(spread)))),
                splat(clamp(1.0f - 1.4f * v, 0.15f, 1.0f)));
  }
  const V q = expv(hn::Mul(splat(-22.0f), hn::Add(e, splat((v - 0.47f) * (v - 0.47f)))));
  V f = hn::Zero(Floats());
  // Reflections on the floor: k goes from 0 at v = 0.54 to 1 at the bottom, fading them in and
  // widening them from a spread of 0.04 to 0.22.
  if (v > 0.54f) {
    const float k = clamp((v - 0.54f) / 0.46f, 0.0f, 1.0f);
    f = hn::Mul(hn::Mul(hn::Mul(hn::Add(hn::Mul(splat(0.55f), R.nc(u, 22, 48, 3)), splat(0.45f)),
                                expv(hn::Div(hn::Neg(e), splat(0.18f * k + 0.04f)))),
                        splat(0.42f)),
                splat(k));
  }
  // The cap is 1.15 rather than 1, so the strongest lights can go past the accent colour.
  const V m = clamp_between(hn::Add(hn::Add(hn::Add(hn::Mul(splat(0.52f), q), c), f),
                                    hn::Mul(splat(0.28f), R.bokeh(u, 8, 0.7f, 19))),
                            0.0f, 1.15f);
  const V b = hn::Mul(hn::Sub(splat(1.0f), hn::Min(hn::Mul(splat(0.55f), rho), splat(0.65f))),
                      hn::Add(hn::Add(w, t), splat(0.35f)));
  return {{hn::Add(hn::Mul(splat(P.a[0]), m), hn::Mul(splat(P.p[0]), b)),
           hn::Add(hn::Mul(splat(0.92f * P.a[1]), m), hn::Mul(splat(P.p[1]), b)),
           hn::Add(hn::Mul(splat(0.78f * P.a[2]), m), hn::Mul(splat(1.25f * P.p[2]), b))}};
}

Colour neon_street(const Row& R, V u) {
  const Painting& P = R.P;
  const float v = R.v;
  // The wet ground starts at v = 0.62 from zero, so there is no visible step, and reaches 0.45
  // times the noise at the bottom row.
  const V r = v > 0.62f
                  ? hn::Div(hn::Mul(hn::Mul(splat(0.45f), R.nc(u, 18, 42, 0)), splat(v - 0.62f)),
                            splat(0.38f))
                  : hn::Zero(Floats());
  const V l = clamp_between(hn::Add(hn::Add(hn::Mul(splat(0.95f), R.bokeh(u, 10, 1.15f, 0)),
                                            hn::Mul(splat(0.65f), R.bokeh(u, 15, 0.7f, 53))),
                                    r),
                            0.0f, 1.0f);
  const V left = hn::Sub(splat(1.0f), u);
  // The light shifts from a fixed blue-green tint on the left to the accent on the right. The
  // accent's green share is constant across the row, unlike red and blue.
  const V light[3] = {hn::Add(hn::Mul(splat(0.24f), left), hn::Mul(splat(P.a[0]), u)),
                      hn::Add(hn::Mul(splat(0.78f), left), splat(0.65f * P.a[1])),
                      hn::Add(hn::Mul(splat(0.96f), left), hn::Mul(splat(P.a[2]), u))};
  const float base[3] = {P.p[0] * (0.4f * (1.0f - v) + 0.45f), P.p[1] * (0.4f * (1.0f - v) + 0.45f),
                         P.p[2] * (0.4f * (1.0f - v) + 0.55f)};
  Colour out;
  for (int c = 0; c < 3; ++c) out.c[c] = hn::Add(hn::Mul(light[c], l), splat(base[c]));
  return out;
}

// Called after mix, hence after its clamp, so the added tint can lift a channel past 1.
Colour with_added(Colour m, V k, float r, float g, float b) {
  m.c[0] = hn::Add(m.c[0], hn::Mul(splat(r), k));
  m.c[1] = hn::Add(m.c[1], hn::Mul(splat(g), k));
  m.c[2] = hn::Add(m.c[2], hn::Mul(splat(b), k));
  return m;
}

// paint_pixel for a vector of pixels of the row.
Colour paint(const Row& R, V u) {
  const Painting& P = R.P;
  const float v = R.v;
  switch (P.style) {
    case Style::OldMastersCanvas:
    case Style::CustomImageFile:
      return R.mix(hn::Add(hn::Add(hn::Mul(splat(0.65f), R.central_light(u)),
                                   hn::Mul(splat(0.35f), R.nc(u, 5, 5, 0))),
                           hn::Mul(splat(0.14f), hn::Sub(R.nc(u, 14, 14, 9), splat(0.5f)))));
    case Style::CrushedMuslin: {
      // Calls crossed_sines directly because the sine of v bends the folds sideways, a shift of
      // the first coordinate that R.nc has no parameter for.
      const V folds =
          clamp_between(crossed_sines(hn::Add(hn::Add(splat(0.37f * P.s), hn::Mul(splat(9.0f), u)),
                                              splat(0.8f * std::sin(6.0f * v))),
                                      0.71f * P.s + 7.0f * v),
                        0.0f, 1.0f);
      return R.mix(
          hn::Add(hn::Mul(splat(0.35f), R.central_light(u)), hn::Mul(splat(0.65f), folds)));
    }
    case Style::CycloramaSpotlight:
      return R.mix(hn::Add(hn::Mul(splat(0.85f), R.central_light(u)),
                           splat(0.18f * clamp((v - 0.72f) / 0.28f, 0.0f, 1.0f))));
    case Style::VenetianWindowLight: {
      const V t =
          sinv(hn::Mul(splat(18.0f), hn::Add(hn::Mul(splat(1.15f), u), splat(0.55f * v - 0.25f))));
      // Light passes where the sine exceeds -0.15, rising from 0 there to 0.72 at the crest;
      // adding 0.15 first avoids a jump at the edge.
      const V bar = hn::IfThenElseZero(
          hn::Gt(t, splat(-0.15f)),
          hn::Div(hn::Mul(splat(0.72f), hn::Add(t, splat(0.15f))), splat(1.15f)));
      return R.mix(
          hn::Add(hn::Mul(bar, splat(1.0f - 0.3f * v)), hn::Mul(splat(0.25f), R.nc(u, 4, 4, 0))));
    }
    case Style::ConcreteLoft:
      return R.mix(
          hn::Add(hn::Mul(splat(0.35f), R.central_light(u)),
                  hn::Mul(splat(0.7f), hn::Add(hn::Mul(splat(0.5f), R.nc(u, 12, 10, 0)),
                                               hn::Mul(splat(0.2f), R.nc(u, 30, 28, 3))))));
    case Style::BrickLoft: {
      const float course = std::floor(14.0f * v);
      // Odd courses move by half a brick: v = 0.1 gives 14 × 0.1 = 1.4, course 1, parity 1, so xb
      // gains 0.5.
      const float parity = std::fmod(course, 2.0f);
      const float row_t = 14.0f * v;
      const bool course_mortar = std::abs(row_t - std::trunc(row_t) - 0.5f) > 0.43f;
      const V xb = hn::Add(hn::Mul(splat(6.5f), u), splat(0.5f * parity));
      const auto mortar = hn::Gt(fract_distance(xb), splat(0.46f));
      // A horizontal joint covers the whole row, so the lane test for upright joints matters only
      // on the other rows.
      const V k = course_mortar ? splat(0.18f) : hn::IfThenElse(mortar, splat(0.18f), splat(1.0f));
      return R.mix(
          hn::Mul(hn::Mul(hn::Add(hn::Mul(splat(0.45f), R.central_light(u)), splat(0.55f)),
                          hn::Add(hn::Mul(splat(0.55f), R.nc(u, 16, 16, 0)), splat(0.45f))),
                  k));
    }
    case Style::WarmWoodStudio:
      // The noise bends the phase of the grain by up to 1.4 radians, which keeps its four or so
      // bands across the width from being straight.
      return R.mix(hn::Add(
          hn::Mul(splat(0.45f), R.central_light(u)),
          hn::Mul(splat(0.55f),
                  hn::Add(splat(0.5f),
                          hn::Mul(splat(0.5f), sinv(hn::Add(hn::Mul(splat(1.4f), R.nc(u, 4, 2, 0)),
                                                            hn::Mul(splat(26.0f), u))))))));
    case Style::ParkFoliageBokeh:
    case Style::AutumnParkGolden: {
      const V b = R.bokeh(u, 9, 1, 0);
      // Brightest in the middle at 1 and down to 0.2 at the left and right edges; ground then
      // limits it to the rows below v = 0.65.
      const V path = clamp_between(
          hn::Sub(splat(1.0f), hn::Mul(splat(1.6f), hn::Abs(hn::Sub(u, splat(0.5f))))), 0.0f, 1.0f);
      const float ground = clamp((v - 0.65f) / 0.35f, 0.0f, 1.0f);
      const Colour m =
          R.mix(hn::Add(hn::Add(hn::Mul(splat(0.65f), b), hn::Mul(splat(0.45f), R.nc(u, 6, 5, 0))),
                        hn::Mul(hn::Mul(splat(0.25f), path), splat(ground))));
      return with_added(m, b, 0.22f, 0.2f, 0.1f);
    }
    case Style::CityNightBokeh:
    case Style::ChristmasWarmLights: {
      const V l = clamp_between(
          hn::Add(hn::Mul(splat(0.7f), R.bokeh(u, 17, 0.65f, 77)), R.bokeh(u, 11, 1, 0)), 0.0f,
          1.0f);
      const float dd = clamp(1.0f - 0.45f * v, 0.3f, 1.0f);
      return {{hn::Add(hn::Mul(splat(P.a[0]), l), splat(P.p[0] * dd)),
               hn::Add(hn::Mul(splat(P.a[1]), l), splat(P.p[1] * dd)),
               hn::Add(hn::Mul(splat(0.85f * P.a[2]), l), splat(P.p[2] * dd))}};
    }
    case Style::NightTunnelLights:
      return night_tunnel(R, u);
    case Style::NeonRainyStreet:
      return neon_street(R, u);
    case Style::SunlitForestPath: {
      const V wave =
          hn::Add(splat(0.5f), hn::Mul(splat(0.5f), sinv(hn::Add(hn::Mul(splat(5.2f), u),
                                                                 splat(-2.1f * v + 0.2f * P.s)))));
      // Cubing the wave leaves narrow shafts with wide dark gaps. y is at most 0.52 and is used
      // twice, in the mix and as the warm tint.
      const V y = hn::Mul(
          hn::Mul(hn::Mul(hn::Mul(wave, wave), wave), splat(clamp(1.0f - 0.55f * v, 0.15f, 1.0f))),
          splat(0.52f));
      const Colour m = R.mix(hn::Add(hn::Add(hn::Mul(splat(0.45f), R.bokeh(u, 10, 0.9f, 31)),
                                             hn::Mul(splat(0.4f), R.nc(u, 6.5f, 5.5f, 0))),
                                     y));
      return with_added(m, y, 0.22f, 0.18f, 0.06f);
    }
    case Style::SunsetBeachGlow: {
      // The accent's share climbs to 1 at the horizon, v = 0.58, then falls to 0.45 at the bottom;
      // v = 0.79 gives 1 - 0.55 × 0.5 = 0.725.
      const float e = v < 0.58f ? v / 0.58f : 1.0f - 0.55f * (v - 0.58f) / 0.42f;
      const V du = hn::Sub(u, splat(0.62f));
      const float dv = v - 0.58f;
      const V sun =
          hn::Sub(splat(1.0f),
                  clamp_between(hn::Mul(splat(2.4f), hn::Sqrt(hn::Add(sq(du), splat(dv * dv)))),
                                0.0f, 1.0f));
      const V z = hn::Mul(sun, sun);
      return {{hn::Add(splat(P.a[0] * e + P.p[0] * (1.0f - e)), hn::Mul(splat(0.25f), z)),
               hn::Add(splat(P.a[1] * e + P.p[1] * (1.0f - e)), hn::Mul(splat(0.16f), z)),
               hn::Add(splat(P.a[2] * e + P.p[2] * (1.0f - e)), hn::Mul(splat(0.05f), z))}};
    }
    case Style::CorporateOfficeGlass: {
      // Darkens a line at each pane border, where the fraction of 5u is below 0.03 or above 0.97.
      const V k = hn::IfThenElse(hn::Gt(fract_distance(hn::Mul(splat(5.0f), u)), splat(0.47f)),
                                 splat(0.35f), splat(1.0f));
      return R.mix(hn::Add(hn::Mul(hn::Mul(splat(0.65f), k), splat(1.0f - 0.5f * v)),
                           hn::Mul(splat(0.28f), R.bokeh(u, 7, 0.7f, 0))));
    }
    case Style::WeddingFloralArch: {
      const V du = hn::Sub(u, splat(0.5f));
      const float dv = 0.9f * (v - 0.55f);
      // A band around a circle of radius 0.42, full on the circle and gone 1/6 to either side.
      // Scaling dv by 0.9 makes the arch slightly taller than wide.
      const V ring = hn::Sub(
          splat(1.0f),
          hn::Min(hn::Mul(splat(6.0f), hn::Abs(hn::Sub(hn::Sqrt(hn::Add(sq(du), splat(dv * dv))),
                                                       splat(0.42f)))),
                  splat(1.0f)));
      return R.mix(hn::Add(hn::Add(hn::Mul(splat(0.45f), R.central_light(u)),
                                   hn::Mul(hn::Mul(splat(0.55f), R.nc(u, 14, 14, 0)), ring)),
                           hn::Mul(splat(0.35f), R.bokeh(u, 10, 0.8f, 0))));
    }
  }
  // Reached just for a style value that matches no case: the row is then plain primary colour.
  return R.mix(hn::Zero(Floats()));
}

}  // namespace

void paint_row(const Painting& P, std::uint32_t y, std::uint32_t W, std::uint32_t H,
               std::uint8_t* row) {
  // v runs from 0 at the first row to 1 at the last. The max keeps a painting one row high from
  // dividing by zero; its v is 0.
  const Row R{P, static_cast<float>(y) / static_cast<float>(std::max(H - 1, 1u))};
  for_pixel_vectors(row, W, [&](std::uint8_t* px, std::size_t x) {
    const FloatV u = unit_columns(x, W);
    const Colour c = paint(R, u);
    // The constant fills the top byte of each pixel, making alpha 255.
    store_rgba(unit_levels(c.c[0]), unit_levels(c.c[1]), unit_levels(c.c[2]),
               hn::Set(Units(), 0xFF000000u), px);
  });
}

}  // namespace zavren::backdrops::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::backdrops::detail {

namespace {

// Names both target namespaces directly, so it compiles only if AVX2 and AVX3 (AVX-512) are both
// among the targets built. The order matches the arguments of pick_vector_form below.
constexpr PaintRowForm kPaintRow[] = {paint_backdrop_row_plain, N_AVX2::paint_row,
                                      N_AVX3::paint_row};

}  // namespace

// The test is written as a negated "less than" so that a NaN seed also goes to the plain form. At
// a seed of 2000 the fourth octave takes the sine of about 0.37 × 2000 × 9 = 6660, well within the
// range.
PaintRowForm paint_row_form(const Painting& P) {
  // The vector sines hold their accuracy for arguments below about 39000: the noise of a seed
  // past a few thousand reaches beyond that, and is painted by the plain form.
  if (!(std::fabs(P.s) < 2000.0f)) return paint_backdrop_row_plain;
  return tool_common::pick_vector_form(kPaintRow[0], kPaintRow[1], kPaintRow[2]);
}

}  // namespace zavren::backdrops::detail

#endif  // HWY_ONCE
