// The vector forms of the tiled box means' and guided filter's row loops, written once with
// Highway for AVX2 and AVX-512 (foreach_target.h compiles this file once per target). Each lane
// does the plain form's operations in the same order, in the same precision and without fused
// multiply-adds, so every path gives the plain path's values; the values after the last whole
// vector of a row are left to the plain forms.
#include <cstddef>

#include "guided_rows.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file of this name again for each further target, so the name has
// to follow this file when it is renamed or moved.
#define HWY_TARGET_INCLUDE "guided_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace zavren::skin_freq_sep::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Doubles, and the floats that widen into them.
using Doubles = hn::ScalableTag<double>;
using HalfFloats = hn::Rebind<float, Doubles>;
using Floats = hn::ScalableTag<float>;

// Reads as many floats as a vector of doubles has lanes (4 with AVX2, 8 with AVX-512), so the
// loops that use it advance by Lanes(Doubles), not by the float count. The widening itself is
// exact.
HWY_INLINE hn::Vec<Doubles> widened(const float* p) {
  return hn::PromoteTo(Doubles(), hn::LoadU(HalfFloats(), p));
}
HWY_INLINE hn::Vec<Doubles> widened_square(const float* p) {
  const auto v = hn::LoadU(HalfFloats(), p);
  // The square is rounded to float before it widens. Widening first would keep more bits, and the
  // sums would drift from the plain form's.
  return hn::PromoteTo(Doubles(), hn::Mul(v, v));
}

// The whole vectors of n values that a vector of doubles holds.
HWY_INLINE std::size_t double_vectors_end(std::size_t n) {
  const std::size_t lanes = hn::Lanes(Doubles());
  // With 4 lanes and n = 11 this is 11 / 4 * 4 = 8, which leaves 3 values for the plain form; n
  // below the lane count gives 0 and the vector loop does not run.
  return n / lanes * lanes;
}
HWY_INLINE std::size_t float_vectors_end(std::size_t n) {
  const std::size_t lanes = hn::Lanes(Floats());
  return n / lanes * lanes;
}

void add_row_to(double* v, const float* a, std::size_t n) {
  const Doubles d;
  const std::size_t end = double_vectors_end(n);
  for (std::size_t i = 0; i < end; i += hn::Lanes(d)) {
    hn::StoreU(hn::Add(hn::LoadU(d, v + i), widened(a + i)), d, v + i);
  }
  // The pointers move on by `end` and the count shrinks by it, so the plain form takes up at the
  // first value not yet done; the count is 0 when n is a multiple of the lanes.
  kGuidedRowsPlain.add_row_to(v + end, a + end, n - end);
}

void sub_row_from(double* v, const float* a, std::size_t n) {
  const Doubles d;
  const std::size_t end = double_vectors_end(n);
  for (std::size_t i = 0; i < end; i += hn::Lanes(d)) {
    hn::StoreU(hn::Sub(hn::LoadU(d, v + i), widened(a + i)), d, v + i);
  }
  kGuidedRowsPlain.sub_row_from(v + end, a + end, n - end);
}

void add_sub_row(double* v, const float* a, const float* s, std::size_t n) {
  const Doubles d;
  const std::size_t end = double_vectors_end(n);
  for (std::size_t i = 0; i < end; i += hn::Lanes(d)) {
    // The difference a - s is formed in double first and then added. Adding a and then taking s
    // away could round differently.
    hn::StoreU(hn::Add(hn::LoadU(d, v + i), hn::Sub(widened(a + i), widened(s + i))), d, v + i);
  }
  kGuidedRowsPlain.add_sub_row(v + end, a + end, s + end, n - end);
}

void add_sq(double* v, double* v2, const float* a, std::size_t n) {
  const Doubles d;
  const std::size_t end = double_vectors_end(n);
  for (std::size_t i = 0; i < end; i += hn::Lanes(d)) {
    hn::StoreU(hn::Add(hn::LoadU(d, v + i), widened(a + i)), d, v + i);
    hn::StoreU(hn::Add(hn::LoadU(d, v2 + i), widened_square(a + i)), d, v2 + i);
  }
  kGuidedRowsPlain.add_sq(v + end, v2 + end, a + end, n - end);
}

void sub_sq(double* v, double* v2, const float* a, std::size_t n) {
  const Doubles d;
  const std::size_t end = double_vectors_end(n);
  for (std::size_t i = 0; i < end; i += hn::Lanes(d)) {
    hn::StoreU(hn::Sub(hn::LoadU(d, v + i), widened(a + i)), d, v + i);
    hn::StoreU(hn::Sub(hn::LoadU(d, v2 + i), widened_square(a + i)), d, v2 + i);
  }
  kGuidedRowsPlain.sub_sq(v + end, v2 + end, a + end, n - end);
}

void add_sub_sq(double* v, double* v2, const float* a, const float* s, std::size_t n) {
  const Doubles d;
  const std::size_t end = double_vectors_end(n);
  for (std::size_t i = 0; i < end; i += hn::Lanes(d)) {
    hn::StoreU(hn::Add(hn::LoadU(d, v + i), hn::Sub(widened(a + i), widened(s + i))), d, v + i);
    // Both squares are rounded to float on their own before their difference is taken in double,
    // which matches what add_sq and sub_sq put into and take out of v2.
    hn::StoreU(hn::Add(hn::LoadU(d, v2 + i), hn::Sub(widened_square(a + i), widened_square(s + i))),
               d, v2 + i);
  }
  kGuidedRowsPlain.add_sub_sq(v + end, v2 + end, a + end, s + end, n - end);
}

// Turns the box means of the values and of their squares into a line a * x + b per pixel. With
// mean 0.5, mean_sq 0.26 and eps 0.01 the variance is 0.01, so a = 0.01 / 0.02 = 0.5 and b = 0.5 -
// 0.25 = 0.25. A positive eps keeps the division defined where the variance is 0.
void coefficients(const float* mean, const float* mean_sq, float eps, float* a, float* b,
                  std::size_t n) {
  const Floats d;
  const auto zero = hn::Zero(d);
  const auto veps = hn::Set(d, eps);
  const std::size_t end = float_vectors_end(n);
  for (std::size_t i = 0; i < end; i += hn::Lanes(d)) {
    const auto m = hn::LoadU(d, mean + i);
    const auto diff = hn::Sub(hn::LoadU(d, mean_sq + i), hn::Mul(m, m));
    // Not a number gives 0, as the plain comparison does.
    const auto var = hn::IfThenElse(hn::Gt(diff, zero), diff, zero);
    const auto va = hn::Div(var, hn::Add(var, veps));
    hn::StoreU(va, d, a + i);
    hn::StoreU(hn::Sub(m, hn::Mul(va, m)), d, b + i);
  }
  kGuidedRowsPlain.coefficients(mean + end, mean_sq + end, eps, a + end, b + end, n - end);
}

void guided_output(const float* ma, const float* mb, const float* in, float* out, std::size_t n) {
  const Floats d;
  const auto zero = hn::Zero(d);
  const auto one = hn::Set(d, 1.0f);
  const std::size_t end = float_vectors_end(n);
  for (std::size_t i = 0; i < end; i += hn::Lanes(d)) {
    const auto v =
        hn::Add(hn::Mul(hn::LoadU(d, ma + i), hn::LoadU(d, in + i)), hn::LoadU(d, mb + i));
    // A value that is not a number stays so, as in the plain form.
    hn::StoreU(hn::IfThenElse(hn::Lt(v, zero), zero, hn::IfThenElse(hn::Gt(v, one), one, v)), d,
               out + i);
  }
  kGuidedRowsPlain.guided_output(ma + end, mb + end, in + end, out + end, n - end);
}

// Writes v[i + span] - v[i - 1] for i from `first` up to n. `first` must be at least 1, because
// v[i - 1] is read, and v must reach index n - 1 + span.
void window_steps(const double* v, std::size_t span, std::size_t first, std::size_t n,
                  double* out) {
  const Doubles d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t i = first;
  // The count starts at `first`, so the end is tested on each step instead of coming from
  // double_vectors_end. With first 1, n 10 and 4 lanes, i takes 1 and 5 and stops at 9; the plain
  // form gets that index with the pointers unmoved.
  for (; i + lanes <= n; i += lanes) {
    hn::StoreU(hn::Sub(hn::LoadU(d, v + i + span), hn::LoadU(d, v + i - 1)), d, out + i);
  }
  kGuidedRowsPlain.window_steps(v, span, i, n, out);
}

void scaled_floats(const double* s, double inv, std::size_t n, float* out) {
  const Doubles d;
  const HalfFloats df;
  const auto vinv = hn::Set(d, inv);
  const std::size_t end = double_vectors_end(n);
  for (std::size_t i = 0; i < end; i += hn::Lanes(d)) {
    // The product is formed in double and rounded to float once, on the way out; a float `inv`
    // would add a second rounding.
    hn::StoreU(hn::DemoteTo(df, hn::Mul(hn::LoadU(d, s + i), vinv)), df, out + i);
  }
  kGuidedRowsPlain.scaled_floats(s + end, inv, n - end, out + end);
}

}  // namespace zavren::skin_freq_sep::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::skin_freq_sep::detail {

namespace {

// The entries are matched to the GuidedRows members by position. Some share a signature, such as
// add_row_to and sub_row_from, so swapping them would still compile and give wrong sums.
#define ZAVREN_GUIDED_ROWS(NS)                                                                 \
  GuidedRows {                                                                                 \
    NS::add_row_to, NS::sub_row_from, NS::add_sub_row, NS::add_sq, NS::sub_sq, NS::add_sub_sq, \
        NS::coefficients, NS::guided_output, NS::window_steps, NS::scaled_floats               \
  }
constexpr GuidedRows kGuidedRowsAvx2 = ZAVREN_GUIDED_ROWS(N_AVX2);
// N_AVX3 is Highway's namespace for its AVX-512 target.
constexpr GuidedRows kGuidedRowsAvx512 = ZAVREN_GUIDED_ROWS(N_AVX3);
#undef ZAVREN_GUIDED_ROWS

}  // namespace

// One choice covers all ten row loops, so a caller that keeps the returned table runs a whole
// filter on one path.
const GuidedRows& guided_rows() {
  return tool_common::pick_vector_form(kGuidedRowsPlain, kGuidedRowsAvx2, kGuidedRowsAvx512);
}

}  // namespace zavren::skin_freq_sep::detail

#endif  // HWY_ONCE
