// The vector form of the skin corrections' colour maths, written once with Highway for AVX2 and
// AVX-512 (foreach_target.h compiles this file once per target). Each lane does the plain form's
// float operations in the same order, without fused multiply-adds, each condition a choice
// between the new and the old values as in the plain form, so every path gives the plain path's
// values; the pixels after the last whole vector of a run are left to the plain form.
#include <cstddef>

#include "skin_lab_rows.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file of this name again for each target, so the name must be this
// file's own and must be set before that header is included.
#define HWY_TARGET_INCLUDE "skin_lab_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "zavren/tool_common/vector_pixels-inl.h"
// After the pixel pieces they build on.
#include "zavren/skin_lab_newborn/skin_likelihood-inl.h"
#include "zavren/tool_common/fast_lab-inl.h"

// Everything down to HWY_AFTER_NAMESPACE is built with the current target's instructions, and
// HWY_NAMESPACE gives each pass its own namespace, so the same names do not collide.
HWY_BEFORE_NAMESPACE();
namespace zavren::skin_lab_newborn::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;
using skin_lab_newborn::HWY_NAMESPACE::skin_likelihood;

// std::min(v, hi) and std::max(v, lo).
HWY_INLINE FloatV at_most(FloatV v, float hi) {
  // The comparison is written as std::min defines it: a NaN in v fails it and stays, as in the
  // scalar call.
  return hn::IfThenElse(hn::Lt(splat(hi), v), splat(hi), v);
}
HWY_INLINE FloatV larger(FloatV v, FloatV lo) {
  return hn::IfThenElse(hn::Lt(v, lo), lo, v);
}
// 1 − smoothstep(e0, e1, v).
HWY_INLINE FloatV falling(float e0, float e1, FloatV v) {
  return hn::Sub(splat(1.0f), smoothstep_exact(e0, e1, v));
}

// green_bounce_zone.
HWY_INLINE FloatV green_zone(const LabV& lab, float g) {
  // The negated test gives zero for a NaN strength too, not only for strengths up to 0.005.
  if (!(g > 0.005f)) return hn::Zero(Floats());
  // A product of ramps: 1 for L* 35..88, a* -1..8 and b* 14..38, and 0 outside L* 22..96, a*
  // -10..13 or b* 6..48. L* 60, a* -5, b* 20 gives about 0.58, all of it from the first a* ramp.
  FloatV v = hn::Mul(smoothstep_exact(22.0f, 35.0f, lab.l), falling(88.0f, 96.0f, lab.l));
  v = hn::Mul(v, smoothstep_exact(-10.0f, -1.0f, lab.a));
  v = hn::Mul(v, falling(8.0f, 13.0f, lab.a));
  v = hn::Mul(v, smoothstep_exact(6.0f, 14.0f, lab.b));
  return hn::Mul(v, falling(38.0f, 48.0f, lab.b));
}

// correct_skin_lab's steps.
HWY_INLINE LabV correct_lab(LabV lab, FloatV s, FloatV green, const SkinLabStrengths& k,
                            const Switches& sw, SkinToneTarget target) {
  FloatV l = lab.l;
  FloatV a = lab.a;
  FloatV b = lab.b;
  // p × d × strength × s, in that order.
  const auto scaled = [&](float p, FloatV d, float strength) {
    return hn::Mul(hn::Mul(hn::Mul(splat(p), d), splat(strength)), s);
  };
  {
    // With a* 23, L* 50 and full strength on full skin, d is 10, so a* falls to 16.2 and L* rises
    // to 51.4. The lift of L* stops at 4.5.
    const auto on = hn::Gt(a, splat(sw.redness_from));
    const FloatV d = hn::Sub(a, splat(13.0f));
    const FloatV na = hn::Sub(a, scaled(0.68f, d, k.r));
    const FloatV nl = hn::Add(l, at_most(scaled(0.14f, d, k.r), 4.5f));
    a = hn::IfThenElse(on, na, a);
    l = hn::IfThenElse(on, nl, l);
  }
  {
    // Works on the a* and L* the redness step left, so the two steps cannot trade places. All new
    // values are computed before any is chosen, because d and the condition need the old b*.
    const auto on = hn::Gt(b, splat(sw.jaundice_from));
    const FloatV d = hn::Sub(b, splat(16.5f));
    const FloatV nb = hn::Sub(b, scaled(0.66f, d, k.j));
    const FloatV na = hn::Add(a, at_most(scaled(0.07f, d, k.j), 2.2f));
    const FloatV nl = hn::Add(l, at_most(scaled(0.1f, d, k.j), 3.5f));
    b = hn::IfThenElse(on, nb, b);
    a = hn::IfThenElse(on, na, a);
    l = hn::IfThenElse(on, nl, l);
  }
  {
    // This step has no factor s, so it also acts on pixels that are not skin. The weight comes
    // from the uncorrected colour, but a* is tested as corrected so far. At weight 1 and full
    // strength, a* -5 moves up by 0.55 × 14.5 to 2.975.
    const auto on = hn::And(hn::Lt(a, splat(9.5f)), hn::Gt(green, splat(sw.green_from)));
    const FloatV na = hn::Add(
        a, hn::Mul(hn::Mul(hn::Mul(hn::Sub(splat(9.5f), a), splat(k.g)), splat(0.55f)), green));
    // Without the floor at 0, a b* below 14 would be raised instead of left alone.
    const FloatV over = larger(hn::Sub(b, splat(14.0f)), hn::Zero(Floats()));
    const FloatV nb = hn::Sub(b, hn::Mul(hn::Mul(hn::Mul(splat(0.25f), over), splat(k.g)), green));
    a = hn::IfThenElse(on, na, a);
    b = hn::IfThenElse(on, nb, b);
  }
  {
    const FloatV chroma = hn::Sqrt(hn::Add(hn::Mul(a, a), hn::Mul(b, b)));
    // Bright pixels get a weight of up to 0.35 even where the skin likelihood is lower, starting
    // at L* 75 and complete at 92.
    const FloatV floor = hn::Mul(splat(0.35f), smoothstep_exact(75.0f, 92.0f, l));
    const FloatV ws =
        hn::Mul(hn::Mul(hn::Mul(larger(s, floor), splat(k.sh)), smoothstep_exact(71.0f, 90.0f, l)),
                falling(16.0f, 32.0f, chroma));
    const auto on = hn::And(hn::Gt(l, splat(sw.shine_from)), hn::Gt(ws, splat(0.0001f)));
    // Pulls L* towards 71: at L* 91 and ws 1 it drops by 0.42 × 20 to 82.6. ws is 0 up to L* 71,
    // so darker pixels are not lifted.
    const FloatV nl = hn::Sub(l, hn::Mul(hn::Mul(splat(0.42f), hn::Sub(l, splat(71.0f))), ws));
    const FloatV na = hn::Add(a, hn::Mul(hn::Mul(hn::Sub(splat(target.a), a), splat(0.48f)), ws));
    const FloatV nb = hn::Add(b, hn::Mul(hn::Mul(hn::Sub(splat(target.b), b), splat(0.48f)), ws));
    l = hn::IfThenElse(on, nl, l);
    a = hn::IfThenElse(on, na, a);
    b = hn::IfThenElse(on, nb, b);
  }
  // The last two steps need no condition, since a unify or warmth of 0 adds exactly 0. A warmth of
  // 20 on full skin adds 1 to a* and 4.4 to b*.
  const FloatV wt = hn::Mul(hn::Mul(s, splat(sw.unify)), splat(0.48f));
  a = hn::Add(a, hn::Mul(hn::Sub(splat(target.a), a), wt));
  b = hn::Add(b, hn::Mul(hn::Sub(splat(target.b), b), wt));
  a = hn::Add(a, hn::Mul(splat(0.05f * sw.warmth), s));
  b = hn::Add(b, hn::Mul(splat(0.22f * sw.warmth), s));
  return LabV{l, a, b};
}

void correct_run(const float* er, const float* eg, const float* eb, const float* lr,
                 const float* lg, const float* lb, float* outr, float* outg, float* outb,
                 float* keep, std::size_t n, const SkinLabStrengths& k, const Switches& sw,
                 SkinToneTarget target) {
  const Floats d;
  const std::size_t lanes = hn::Lanes(d);
  // Rounds down to whole vectors: 17 pixels in lanes of 8 give 16, and a run shorter than one
  // vector gives 0, so the plain form does it all.
  const std::size_t end = n / lanes * lanes;
  for (std::size_t j = 0; j < end; j += lanes) {
    const LabV lab =
        lab_from_linear_fast(hn::LoadU(d, lr + j), hn::LoadU(d, lg + j), hn::LoadU(d, lb + j));
    const FloatV s = skin_likelihood(hn::LoadU(d, er + j), hn::LoadU(d, eg + j),
                                     hn::LoadU(d, eb + j), lab.l, lab.a, lab.b);
    const FloatV green = green_zone(lab, k.g);
    const FloatV weight = larger(s, hn::Mul(splat(0.75f), green));
    // The corrected values are stored for kept pixels as well, so only this flag tells the caller
    // to ignore them.
    hn::StoreU(hn::IfThenElseZero(hn::Lt(weight, splat(0.0001f)), splat(1.0f)), d, keep + j);
    FloatV c[3];
    linear_from_lab_fast(correct_lab(lab, s, green, k, sw, target), c);
    hn::StoreU(c[0], d, outr + j);
    hn::StoreU(c[1], d, outg + j);
    hn::StoreU(c[2], d, outb + j);
  }
  // Every pointer moves on by the same end, or the rest would mix the channels of different
  // pixels.
  correct_run_plain(er + end, eg + end, eb + end, lr + end, lg + end, lb + end, outr + end,
                    outg + end, outb + end, keep + end, n - end, k, sw, target);
}

}  // namespace zavren::skin_lab_newborn::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::skin_lab_newborn::detail {

// Defined under HWY_ONCE, so it exists once and after the target passes whose functions it names.
// N_AVX3 is Highway's name for its AVX-512 target.
CorrectRun correct_run_form() {
  static constexpr CorrectRun kForms[] = {correct_run_plain, N_AVX2::correct_run,
                                          N_AVX3::correct_run};
  return tool_common::pick_vector_form(kForms[0], kForms[1], kForms[2]);
}

}  // namespace zavren::skin_lab_newborn::detail

#endif  // HWY_ONCE
