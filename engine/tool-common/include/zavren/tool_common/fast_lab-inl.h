// The L*a*b* conversions of fast_lab.hpp lane by lane for the Highway forms of the kernels: the
// same float operations in the same order (the cube root's Newton steps in double), so each lane
// holds the plain form's value.
//
// Include it after hwy/highway.h and vector_pixels-inl.h in a file compiled once per target
// (foreach_target.h).
//
// Thread safety: pure functions.
#if defined(ZAVREN_TOOL_COMMON_FAST_LAB_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZAVREN_TOOL_COMMON_FAST_LAB_INL_H_
#undef ZAVREN_TOOL_COMMON_FAST_LAB_INL_H_
#else
#define ZAVREN_TOOL_COMMON_FAST_LAB_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace zavren::tool_common::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// cbrt_positive on one half of a vector, in double.
template <class DH>
HWY_INLINE hn::Vec<DH> cbrt_half(DH dh, hn::Vec<DH> x) {
  const hn::Rebind<double, DH> dd;
  const hn::RebindToSigned<DH> dhi;
  const auto xd = hn::PromoteTo(dd, x);
  // The plain form's first guess, bits / 3 + 0x2a514067, with the quotient of a whole number
  // below 2^31 taken in double (exact once floored). Negative values, whose bits read as
  // negative here, give some other guess; the callers never use their roots.
  const auto bits = hn::PromoteTo(dd, hn::BitCast(dhi, x));
  const auto third = hn::Floor(hn::Div(bits, hn::Set(dd, 3.0)));
  const auto guess = hn::Add(hn::DemoteTo(dhi, third), hn::Set(dhi, 0x2a514067));
  auto y = hn::PromoteTo(dd, hn::BitCast(dh, guess));
  const auto two = hn::Set(dd, 2.0);
  const auto one_third = hn::Set(dd, 1.0 / 3.0);
  for (int i = 0; i < 3; ++i)
    y = hn::Mul(hn::Add(hn::Mul(two, y), hn::Div(xd, hn::Mul(y, y))), one_third);
  return hn::DemoteTo(dh, y);
}

// cbrt_positive (fast_pow.hpp) lane by lane.
HWY_INLINE FloatV cbrt_positive(FloatV x) {
#if HWY_TARGET == HWY_SCALAR
  return cbrt_half(Floats(), x);  // one lane: no halves
#else
  const Floats d;
  const hn::Half<Floats> dh;
  return hn::Combine(d, cbrt_half(dh, hn::UpperHalf(dh, x)), cbrt_half(dh, hn::LowerHalf(dh, x)));
#endif
}

HWY_INLINE FloatV lab_f_fast(FloatV u) {
  const FloatV line = hn::Add(hn::Div(u, splat(0.12841856f)), splat(0.13793103f));
  return hn::IfThenElse(hn::Gt(u, splat(0.008856452f)), cbrt_positive(u), line);
}

struct LabV {
  FloatV l, a, b;
};

// lab_from_linear_fast.
HWY_INLINE LabV lab_from_linear_fast(FloatV r, FloatV g, FloatV b) {
  const auto mix = [&](float kr, float kg, float kb) {
    return hn::Add(hn::Add(hn::Mul(splat(kr), r), hn::Mul(splat(kg), g)), hn::Mul(splat(kb), b));
  };
  const FloatV x = mix(0.4124564f, 0.3575761f, 0.1804375f);
  const FloatV y = mix(0.2126729f, 0.7151522f, 0.072175f);
  const FloatV z = mix(0.0193339f, 0.119192f, 0.9503041f);
  const FloatV fy = lab_f_fast(y);
  return LabV{hn::Sub(hn::Mul(splat(116.0f), fy), splat(16.0f)),
              hn::Mul(splat(500.0f), hn::Sub(lab_f_fast(hn::Div(x, splat(0.95047f))), fy)),
              hn::Mul(splat(200.0f), hn::Sub(fy, lab_f_fast(hn::Div(z, splat(1.08883f)))))};
}

HWY_INLINE FloatV lab_f_inverse_fast(FloatV u) {
  const FloatV cube = hn::Mul(hn::Mul(u, u), u);
  const FloatV line = hn::Mul(hn::Sub(u, splat(0.13793103f)), splat(0.12841856f));
  return hn::IfThenElse(hn::Gt(u, splat(0.20689656f)), cube, line);
}

// linear_from_lab_fast: the linear R, G, B, each clamped to 0..1.
HWY_INLINE void linear_from_lab_fast(const LabV& lab, FloatV* rgb) {
  const FloatV zero = hn::Zero(Floats());
  const FloatV l = clamp_exact(lab.l, zero, splat(100.0f));
  const FloatV a = clamp_exact(lab.a, splat(-110.0f), splat(110.0f));
  const FloatV bb = clamp_exact(lab.b, splat(-110.0f), splat(110.0f));
  const FloatV fy = hn::Div(hn::Add(l, splat(16.0f)), splat(116.0f));
  const FloatV fx = hn::Add(fy, hn::Div(a, splat(500.0f)));
  const FloatV fz = hn::Sub(fy, hn::Div(bb, splat(200.0f)));
  const FloatV x = hn::Mul(splat(0.95047f), lab_f_inverse_fast(fx));
  const FloatV y = lab_f_inverse_fast(fy);
  const FloatV z = hn::Mul(splat(1.08883f), lab_f_inverse_fast(fz));
  const auto mix = [&](float kx, float ky, float kz) {
    return clamp_exact(
        hn::Add(hn::Add(hn::Mul(splat(kx), x), hn::Mul(splat(ky), y)), hn::Mul(splat(kz), z)), zero,
        splat(1.0f));
  };
  rgb[0] = mix(3.2404542f, -1.5371385f, -0.4985314f);
  rgb[1] = mix(-0.969266f, 1.8760108f, 0.041556f);
  rgb[2] = mix(0.0556434f, -0.2040259f, 1.0572252f);
}

}  // namespace zavren::tool_common::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // the per-target toggle
