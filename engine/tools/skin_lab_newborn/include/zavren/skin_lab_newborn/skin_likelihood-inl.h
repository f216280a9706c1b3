// The skin likelihoods of skin_likelihood.hpp lane by lane for the Highway forms of the kernels:
// the same float operations in the same order, so each lane holds the plain form's weight.
//
// Include it after hwy/highway.h and zavren/tool_common/vector_pixels-inl.h in a file compiled
// once per target (foreach_target.h).
//
// Thread safety: pure functions.
#if defined(ZAVREN_SKIN_LAB_NEWBORN_SKIN_LIKELIHOOD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZAVREN_SKIN_LAB_NEWBORN_SKIN_LIKELIHOOD_INL_H_
#undef ZAVREN_SKIN_LAB_NEWBORN_SKIN_LIKELIHOOD_INL_H_
#else
#define ZAVREN_SKIN_LAB_NEWBORN_SKIN_LIKELIHOOD_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace zavren::skin_lab_newborn::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using tool_common::HWY_NAMESPACE::FloatV;
using tool_common::HWY_NAMESPACE::smoothstep_exact;
using tool_common::HWY_NAMESPACE::splat;

// v < 0 ? 0 : (v > 1 ? 1 : v): a value that is not a number stays so.
HWY_INLINE FloatV unit_or_nan(FloatV v) {
  const FloatV zero = hn::Zero(tool_common::HWY_NAMESPACE::Floats());
  const FloatV one = splat(1.0f);
  return hn::IfThenElse(hn::Lt(v, zero), zero, hn::IfThenElse(hn::Gt(v, one), one, v));
}

// smoothstep(lo0, lo1, v) × (1 − smoothstep(hi0, hi1, v)).
HWY_INLINE FloatV window(float lo0, float lo1, float hi0, float hi1, FloatV v) {
  return hn::Mul(smoothstep_exact(lo0, lo1, v),
                 hn::Sub(splat(1.0f), smoothstep_exact(hi0, hi1, v)));
}

// chroma_skin_likelihood.
HWY_INLINE FloatV chroma_skin_likelihood(FloatV r, FloatV g, FloatV b) {
  const FloatV y = hn::Add(hn::Add(hn::Mul(splat(0.299f), r), hn::Mul(splat(0.587f), g)),
                           hn::Mul(splat(0.114f), b));
  const FloatV cb = hn::Add(
      hn::Sub(hn::Sub(splat(0.5f), hn::Mul(splat(0.168736f), r)), hn::Mul(splat(0.331264f), g)),
      hn::Mul(splat(0.5f), b));
  const FloatV cr =
      hn::Sub(hn::Sub(hn::Add(splat(0.5f), hn::Mul(splat(0.5f), r)), hn::Mul(splat(0.418688f), g)),
              hn::Mul(splat(0.081312f), b));
  const FloatV luma = window(0.06f, 0.15f, 0.92f, 0.99f, y);
  const FloatV cb_w = window(0.25f, 0.31f, 0.49f, 0.54f, cb);
  const FloatV cr_w = window(0.505f, 0.535f, 0.69f, 0.75f, cr);
  const FloatV rb =
      hn::Add(splat(0.35f), hn::Mul(splat(0.65f), smoothstep_exact(0.0f, 0.05f, hn::Sub(r, b))));
  const FloatV rg =
      hn::Add(splat(0.35f), hn::Mul(splat(0.65f), smoothstep_exact(-0.02f, 0.035f, hn::Sub(r, g))));
  return unit_or_nan(hn::Mul(hn::Mul(hn::Mul(hn::Mul(rb, rg), luma), cb_w), cr_w));
}

// lab_skin_likelihood.
HWY_INLINE FloatV lab_skin_likelihood(FloatV l, FloatV a, FloatV b) {
  const FloatV lw = window(14.0f, 26.0f, 93.0f, 99.0f, l);
  const FloatV aw = window(1.0f, 6.5f, 34.0f, 44.0f, a);
  const FloatV bw = window(3.0f, 8.5f, 42.0f, 54.0f, b);
  return hn::Mul(hn::Mul(hn::Mul(splat(0.92f), lw), aw), bw);
}

// skin_likelihood: the larger of the two, the chroma form alone where the Lab form is not a
// number.
HWY_INLINE FloatV skin_likelihood(FloatV r, FloatV g, FloatV b, FloatV l, FloatV la, FloatV lb) {
  const FloatV c = chroma_skin_likelihood(r, g, b);
  const FloatV lab = lab_skin_likelihood(l, la, lb);
  const FloatV v = hn::IfThenElse(hn::IsNaN(lab), c, hn::IfThenElse(hn::Gt(lab, c), lab, c));
  return unit_or_nan(v);
}

}  // namespace zavren::skin_lab_newborn::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // the per-target toggle
