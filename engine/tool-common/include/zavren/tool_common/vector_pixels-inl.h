// Pieces the Highway forms of the 8-bit kernels share: RGBA bytes in as floats in 0..1, floats
// out as bytes with the plain forms' rounding, and the tail of a row run through the same vector
// code from a padded copy.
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

// A whole vector of floats, and of the 32-bit integers and bytes that line up with its lanes.
using Floats = hn::ScalableTag<float>;
using Ints = hn::RebindToSigned<Floats>;
using Units = hn::RebindToUnsigned<Floats>;
using Bytes = hn::Rebind<std::uint8_t, Floats>;
using FloatV = hn::Vec<Floats>;
using IntV = hn::Vec<Ints>;

// Pixels a vector holds.
inline std::size_t pixel_lanes() {
  return hn::Lanes(Floats());
}

// The four channels of lanes() RGBA pixels from px, each byte b as the float b / 255 (the same
// float as the division in the plain forms).
struct Rgba {
  FloatV r, g, b, a;
};
HWY_INLINE Rgba load_rgba_units(const std::uint8_t* px) {
  const Floats df;
  const Bytes d8;
  const Units du;
  hn::Vec<Bytes> r, g, b, a;
  hn::LoadInterleaved4(d8, px, r, g, b, a);
  const auto unit = [&](hn::Vec<Bytes> v) {
    return hn::Div(hn::ConvertTo(df, hn::PromoteTo(du, v)), hn::Set(df, 255.0f));
  };
  return {unit(r), unit(g), unit(b), unit(a)};
}

// The alpha bytes of lanes() RGBA pixels, as they are.
HWY_INLINE hn::Vec<Bytes> load_alpha_bytes(const std::uint8_t* px) {
  const Bytes d8;
  hn::Vec<Bytes> r, g, b, a;
  hn::LoadInterleaved4(d8, px, r, g, b, a);
  return a;
}

// round(v × 255) half away from zero, clamped to 0..255; NaN gives 0: the byte rule of the plain
// kernels, lane by lane (the fraction of a value under 2^23 is exact, so no rounding call).
HWY_INLINE hn::Vec<Bytes> unit_bytes(FloatV v) {
  const Floats df;
  const Ints di;
  const FloatV x = hn::Mul(v, hn::Set(df, 255.0f));
  // Not a number and everything under 0.5 become 0; 254.5 and up 255.
  const FloatV c =
      hn::IfThenElseZero(hn::Ge(x, hn::Set(df, 0.5f)), hn::Min(x, hn::Set(df, 255.0f)));
  const IntV t = hn::ConvertTo(di, c);
  const FloatV frac = hn::Sub(c, hn::ConvertTo(df, t));
  const IntV up =
      hn::IfThenElseZero(hn::RebindMask(di, hn::Ge(frac, hn::Set(df, 0.5f))), hn::Set(di, 1));
  return hn::DemoteTo(Bytes(), hn::Add(t, up));
}

// lanes() RGBA pixels written to px from their channel bytes.
HWY_INLINE void store_rgba_bytes(hn::Vec<Bytes> r, hn::Vec<Bytes> g, hn::Vec<Bytes> b,
                                 hn::Vec<Bytes> a, std::uint8_t* px) {
  hn::StoreInterleaved4(r, g, b, a, Bytes(), px);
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
