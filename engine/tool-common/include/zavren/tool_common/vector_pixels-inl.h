// Pieces the Highway forms of the 8-bit kernels share: RGBA pixels in as floats in 0..1 (a pixel
// a 32-bit lane, its channels taken out by shifts), floats out as bytes with the plain forms'
// rounding, and the tail of a row run through the same vector code from a padded copy.
//
// Include it after hwy/highway.h in a file compiled once per target (foreach_target.h); its code
// lands in each target's namespace, like the file's own. No guard of its own beyond Highway's
// per-target toggle.
//
// Thread safety: pure functions.
#if defined(ZAVREN_TOOL_COMMON_VECTOR_PIXELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZAVREN_TOOL_COMMON_VECTOR_PIXELS_INL_H_
#undef ZAVREN_TOOL_COMMON_VECTOR_PIXELS_INL_H_
#else
#define ZAVREN_TOOL_COMMON_VECTOR_PIXELS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace zavren::tool_common::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// A whole vector of floats, and of the 32-bit integers that line up with its lanes.
using Floats = hn::ScalableTag<float>;
using Ints = hn::RebindToSigned<Floats>;
using Units = hn::RebindToUnsigned<Floats>;
using FloatV = hn::Vec<Floats>;
using IntV = hn::Vec<Ints>;

// Pixels a vector holds.
inline std::size_t pixel_lanes() {
  return hn::Lanes(Floats());
}

// Every lane v.
HWY_INLINE FloatV splat(float v) {
  return hn::Set(Floats(), v);
}
// min(max(v, lo), hi), lane by lane; min(max(v, 0), 1) for clamp_unit.
HWY_INLINE FloatV clamp_between(FloatV v, float lo, float hi) {
  return hn::Min(hn::Max(v, splat(lo)), splat(hi));
}
HWY_INLINE FloatV clamp_unit(FloatV v) {
  return clamp_between(v, 0.0f, 1.0f);
}
// t² (3 − 2t) for t already in [0, 1].
HWY_INLINE FloatV smooth_unit(FloatV t) {
  return hn::Mul(hn::Mul(t, t), hn::Sub(splat(3.0f), hn::Add(t, t)));
}
// std::clamp(v, lo, hi) lane by lane (a value that is not a number stays so).
HWY_INLINE FloatV clamp_exact(FloatV v, FloatV lo, FloatV hi) {
  const FloatV r = hn::IfThenElse(hn::Lt(hi, v), hi, v);
  return hn::IfThenElse(hn::Lt(v, lo), lo, r);
}
// tool_common::smoothstep(e0, e1, x) with its operations: the same division and std::clamp's
// comparisons, so each lane holds the plain form's float.
HWY_INLINE FloatV smoothstep_exact(float e0, float e1, FloatV x) {
  const FloatV t = hn::Div(hn::Sub(x, splat(e0)), splat(e1 - e0));
  return smooth_unit(clamp_exact(t, hn::Zero(Floats()), splat(1.0f)));
}
// The normalised coordinates x / max(w − 1, 1) of pixels x .. x + lanes() − 1 of a row w wide.
HWY_INLINE FloatV unit_columns(std::size_t x, std::uint32_t w) {
  const Floats d;
  const FloatV step = splat(static_cast<float>(w >= 2 ? w - 1 : 1));
  return hn::Div(hn::ConvertTo(d, hn::Iota(Ints(), static_cast<std::int32_t>(x))), step);
}
// round(v) half away from zero, as a whole number, for v ≥ 0 (std::round's rule).
HWY_INLINE IntV round_half_away(FloatV v) {
  const FloatV t = hn::Trunc(v);
  const FloatV up = hn::IfThenElseZero(hn::Ge(hn::Sub(v, t), splat(0.5f)), splat(1.0f));
  return hn::ConvertTo(Ints(), hn::Add(t, up));
}
// 1 − (1 − a)(1 − base) with a = min(light, 1) where light is above 0 and 0 elsewhere (not a
// number too): the screen blend of screen_over, on a unit base.
HWY_INLINE FloatV screen_unit(FloatV light, FloatV base) {
  const Floats d;
  const FloatV one = splat(1.0f);
  const FloatV a = hn::IfThenElseZero(hn::Gt(light, hn::Zero(d)), hn::Min(light, one));
  return hn::Sub(one, hn::Mul(hn::Sub(one, a), hn::Sub(one, base)));
}

// lanes() RGBA pixels from px as 32-bit lanes, red in the low byte (x86 is little-endian).
HWY_INLINE hn::Vec<Units> load_pixels(const std::uint8_t* px) {
  return hn::LoadU(Units(), reinterpret_cast<const std::uint32_t*>(px));
}

// The four channels of lanes() RGBA pixels, each byte b as the float b / 255 (the same float as
// the division in the plain forms), and the pixels as loaded.
struct Rgba {
  FloatV r, g, b, a;
  hn::Vec<Units> raw;
};
HWY_INLINE Rgba load_rgba_units(const std::uint8_t* px) {
  const Floats df;
  const Units du;
  const hn::Vec<Units> raw = load_pixels(px);
  const auto byte = hn::Set(du, 0xFFu);
  const auto unit = [&](hn::Vec<Units> v) {
    return hn::Div(hn::ConvertTo(df, hn::BitCast(Ints(), hn::And(v, byte))), hn::Set(df, 255.0f));
  };
  return {unit(raw), unit(hn::ShiftRight<8>(raw)), unit(hn::ShiftRight<16>(raw)),
          unit(hn::ShiftRight<24>(raw)), raw};
}

// round(v × 255) half away from zero, clamped to 0..255; NaN gives 0: the byte rule of the plain
// kernels, lane by lane (the fraction of a value under 2^23 is exact, so no rounding call).
HWY_INLINE IntV unit_levels(FloatV v) {
  const Floats df;
  const Ints di;
  const FloatV x = hn::Mul(v, hn::Set(df, 255.0f));
  // Not a number and everything under 0.5 become 0; 254.5 and up 255.
  const FloatV c =
      hn::IfThenElseZero(hn::Ge(x, hn::Set(df, 0.5f)), hn::Min(x, hn::Set(df, 255.0f)));
  const IntV t = hn::ConvertTo(di, c);
  const FloatV frac = hn::Sub(c, hn::ConvertTo(df, t));
  return hn::Sub(t, hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(frac, hn::Set(df, 0.5f)))));
}

// lanes() RGBA pixels written to px from their red, green and blue levels (0..255) and the alpha
// bytes of `alpha_from` (pixels as loaded).
HWY_INLINE void store_rgba(IntV r, IntV g, IntV b, hn::Vec<Units> alpha_from, std::uint8_t* px) {
  const Units du;
  const auto u = [&](IntV v) { return hn::BitCast(du, v); };
  const auto rgb = hn::Or(hn::Or(u(r), hn::ShiftLeft<8>(u(g))), hn::ShiftLeft<16>(u(b)));
  const auto out = hn::Or(rgb, hn::And(alpha_from, hn::Set(du, 0xFF000000u)));
  hn::StoreU(out, du, reinterpret_cast<std::uint32_t*>(px));
}

// x^p for x in [0, 1] and p > 0 (0 where x is 0), within about 1e-5 of the exact power: log2 from
// the float's exponent and the series of its mantissa, 2^y from the nearest whole power and a
// polynomial. For the look's and the effects' soft falloffs, whose result is a byte.
HWY_INLINE FloatV pow_unit(FloatV x, float p) {
  const Floats d;
  const Ints di;
  const IntV bits = hn::BitCast(di, x);
  const FloatV e = hn::ConvertTo(d, hn::Sub(hn::ShiftRight<23>(bits), hn::Set(di, 127)));
  const FloatV m =
      hn::BitCast(d, hn::Or(hn::And(bits, hn::Set(di, 0x007FFFFF)), hn::Set(di, 0x3F800000)));
  // log2 m = (2 / ln 2)(t + t³/3 + t⁵/5 + t⁷/7 + …) with t = (m − 1) / (m + 1), |t| ≤ 1/3.
  const FloatV t = hn::Div(hn::Sub(m, hn::Set(d, 1.0f)), hn::Add(m, hn::Set(d, 1.0f)));
  const FloatV t2 = hn::Mul(t, t);
  FloatV series = hn::Set(d, 1.0f / 9.0f);
  series = hn::Add(hn::Mul(series, t2), hn::Set(d, 1.0f / 7.0f));
  series = hn::Add(hn::Mul(series, t2), hn::Set(d, 1.0f / 5.0f));
  series = hn::Add(hn::Mul(series, t2), hn::Set(d, 1.0f / 3.0f));
  series = hn::Add(hn::Mul(series, t2), hn::Set(d, 1.0f));
  const FloatV log2x = hn::Add(e, hn::Mul(hn::Mul(t, series), hn::Set(d, 2.8853900817779268f)));
  // 2^y for y = p log2 x ≤ 0 (kept above −126): y = n + f, |f| ≤ 1/2, 2^f from e^(f ln 2)'s series.
  const FloatV y = hn::Max(hn::Mul(hn::Set(d, p), log2x), hn::Set(d, -126.0f));
  const FloatV n = hn::Round(y);
  const FloatV f = hn::Mul(hn::Sub(y, n), hn::Set(d, 0.6931471805599453f));
  FloatV q = hn::Set(d, 1.0f / 720.0f);
  q = hn::Add(hn::Mul(q, f), hn::Set(d, 1.0f / 120.0f));
  q = hn::Add(hn::Mul(q, f), hn::Set(d, 1.0f / 24.0f));
  q = hn::Add(hn::Mul(q, f), hn::Set(d, 1.0f / 6.0f));
  q = hn::Add(hn::Mul(q, f), hn::Set(d, 0.5f));
  q = hn::Add(hn::Mul(q, f), hn::Set(d, 1.0f));
  q = hn::Add(hn::Mul(q, f), hn::Set(d, 1.0f));
  const FloatV scale =
      hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(hn::ConvertTo(di, n), hn::Set(di, 127))));
  return hn::IfThenElseZero(hn::Gt(x, hn::Zero(d)), hn::Mul(q, scale));
}

// A whole number below 2^22 in magnitude (a float with no fraction) as its int: the low mantissa
// bits once 1.5 · 2^23 is added. ConvertTo gives the same int, with care for values out of the
// int's range that costs four more operations.
HWY_INLINE IntV small_whole_to_int(FloatV whole) {
  const Ints di;
  const FloatV magic = splat(12582912.0f);
  return hn::Sub(hn::BitCast(di, hn::Add(whole, magic)), hn::BitCast(di, magic));
}

// tool_common::exp_approx (fast_exp.hpp) lane by lane with exactly its operations, so each lane
// holds the plain form's float: the clamps as Max and Min (which pick the same operand, not a
// number included), rounding half away from zero before the truncation, the series as separate
// products and sums and the scale added to the exponent bits. The truncation is a Trunc, whose
// float is the plain form's (float)n.
HWY_INLINE FloatV exp_approx(FloatV x) {
  const Floats d;
  const Ints di;
  x = hn::Min(hn::Max(x, splat(-87.0f)), splat(88.0f));
  const FloatV t = hn::Mul(x, splat(1.44269504088896341f));
  const FloatV half = hn::IfThenElse(hn::Lt(t, hn::Zero(d)), splat(-0.5f), splat(0.5f));
  const FloatV fn = hn::Trunc(hn::Add(t, half));
  const IntV n = small_whole_to_int(fn);
  const FloatV r = hn::Sub(hn::Sub(x, hn::Mul(fn, splat(0.693145751953125f))),
                           hn::Mul(fn, splat(1.428606765330187045e-06f)));
  FloatV p = splat(1.0f / 5040.0f);
  p = hn::Add(hn::Mul(p, r), splat(1.0f / 720.0f));
  p = hn::Add(hn::Mul(p, r), splat(1.0f / 120.0f));
  p = hn::Add(hn::Mul(p, r), splat(1.0f / 24.0f));
  p = hn::Add(hn::Mul(p, r), splat(1.0f / 6.0f));
  p = hn::Add(hn::Mul(p, r), splat(0.5f));
  p = hn::Add(hn::Mul(p, r), splat(1.0f));
  p = hn::Add(hn::Mul(p, r), splat(1.0f));
  return hn::BitCast(d, hn::Add(hn::BitCast(di, p), hn::ShiftLeft<23>(n)));
}

// Loads and stores of one vector of a row's values: whole vectors, or (kPart) the lanes of a
// row's last part-vector only, the others neither read nor written.
template <bool kPart>
struct Columns {
  hn::Mask<Floats> lanes;
  template <class D>
  HWY_INLINE hn::Vec<D> load(D d, const hn::TFromD<D>* p) const {
    if constexpr (kPart) {
      return hn::MaskedLoad(hn::RebindMask(d, lanes), d, p);
    } else {
      return hn::LoadU(d, p);
    }
  }
  template <class D>
  HWY_INLINE void store(hn::Vec<D> v, D d, hn::TFromD<D>* p) const {
    if constexpr (kPart) {
      hn::BlendedStore(v, hn::RebindMask(d, lanes), d, p);
    } else {
      hn::StoreU(v, d, p);
    }
  }
};

// Runs body(x, columns) for the columns [x0, x1) of a row of 32-bit values, lanes() at a time;
// `columns` (a Columns<false> or, for a last part-vector, a Columns<true>) loads and stores the
// vector at a column, so a row's tail takes the same vector code.
template <class Body>
HWY_INLINE void for_column_vectors(std::int64_t x0, std::int64_t x1, const Body& body) {
  const auto n = static_cast<std::int64_t>(pixel_lanes());
  std::int64_t x = x0;
  for (; x + n <= x1; x += n) body(x, Columns<false>{});
  if (x < x1) body(x, Columns<true>{hn::FirstN(Floats(), static_cast<std::size_t>(x1 - x))});
}

// Runs body(pixels, x) over pixels [0, w) of an RGBA row, lanes() at a time; the last part-vector
// goes through a copy padded with zero pixels and back, so the tail takes the same vector code.
// `body` reads and writes whole vectors of pixels at `pixels`, the row's pixel x onwards.
template <class Body>
HWY_INLINE void for_pixel_vectors(std::uint8_t* row, std::size_t w, Body&& body) {
  const std::size_t n = pixel_lanes();
  std::size_t x = 0;
  for (; x + n <= w; x += n) body(row + x * 4, x);
  if (x == w) return;
  HWY_ALIGN std::uint8_t pad[HWY_MAX_BYTES * 4] = {};
  const std::size_t rest = w - x;
  std::memcpy(pad, row + x * 4, rest * 4);
  body(pad, x);
  std::memcpy(row + x * 4, pad, rest * 4);
}

}  // namespace zavren::tool_common::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // the per-target toggle
