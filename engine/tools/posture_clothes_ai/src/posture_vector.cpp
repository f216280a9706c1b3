// The vector forms of the posture warp's row loops, written once with Highway for AVX2 and
// AVX-512 (foreach_target.h compiles this file once per target). Each lane does the plain form's
// float operations in the same order, without fused multiply-adds, so every path gives the plain
// path's bytes; the last columns of a row, fewer than a vector, are left to the plain form.
#include <cstddef>
#include <cstdint>

#include "posture_rows.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "posture_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "zavren/tool_common/vector_pixels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zavren::posture_clothes_ai::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;
using FloatMask = hn::Mask<Floats>;

// falloff lane by lane: (1 - q)^4 (4q + 1) where q < 1, else 0.
HWY_INLINE FloatV falloff_lanes(FloatV q) {
  const FloatV one = splat(1.0f);
  const FloatV a = hn::Sub(one, q);
  FloatV r = hn::Mul(a, a);
  r = hn::Mul(r, a);
  r = hn::Mul(r, a);
  r = hn::Mul(r, hn::Add(hn::Mul(splat(4.0f), q), one));
  return hn::IfThenElseZero(hn::Lt(q, one), r);
}

// The columns x .. x + lanes − 1 as floats.
HWY_INLINE FloatV columns_at(std::uint32_t x) {
  return hn::ConvertTo(Floats(), hn::Iota(Ints(), static_cast<std::int32_t>(x)));
}

// The elliptical distance sqrt(u² + vv) with u = (x − ox) / ax.
HWY_INLINE FloatV ellipse_at(FloatV fx, const RowTerm& t) {
  const FloatV u = hn::Div(hn::Sub(fx, splat(t.ox)), splat(t.ax));
  return hn::Sqrt(hn::Add(hn::Mul(u, u), splat(t.vv)));
}

// The clamped lever clamp((x − cx) / cdiv, −1, 1).
HWY_INLINE FloatV lever_at(FloatV fx, const RowTerm& t) {
  return clamp_between(hn::Div(hn::Sub(fx, splat(t.cx)), splat(t.cdiv)), -1.0f, 1.0f);
}

// v added to p where `on` holds; +0 elsewhere, which leaves an offset as it is (the sums start
// at +0 and never reach −0).
HWY_INLINE void add_where(float* p, FloatMask on, FloatV v) {
  const Floats d;
  hn::StoreU(hn::Add(hn::LoadU(d, p), hn::IfThenElseZero(on, v)), d, p);
}

// add_term_plain a vector of pixels at a time with the same operations (the model's values are
// numbers of moderate size, so no operation meets a value that is not a number and min / max
// act as std::clamp). The rotations run per pixel where their weight counts.
std::uint32_t add_term(const RowTerm& t, float y, std::uint32_t x0, std::uint32_t x1, float* dx,
                       float* dy) {
  const Floats d;
  const auto n = static_cast<std::uint32_t>(hn::Lanes(d));
  const FloatV tiny = splat(0.0001f);
  std::uint32_t x = x0;
  for (; x + n <= x1; x += n) {
    const FloatV fx = columns_at(x);
    switch (t.kind) {
      case TermKind::Level:
      case TermKind::Head: {
        FloatV wgt = falloff_lanes(ellipse_at(fx, t));
        if (t.kind == TermKind::Level) wgt = hn::Mul(splat(t.g), wgt);
        if (hn::AllFalse(d, hn::Gt(wgt, tiny))) break;
        HWY_ALIGN float lanes[HWY_MAX_BYTES / sizeof(float)];
        hn::Store(wgt, d, lanes);
        for (std::uint32_t i = 0; i < n; ++i) {
          if (!(lanes[i] > 0.0001f)) continue;
          const std::uint32_t xi = x + i;
          add_rotation(static_cast<float>(xi) - t.pivot.x, y - t.pivot.y, t.turn * lanes[i], dx[xi],
                       dy[xi]);
        }
        break;
      }
      case TermKind::Waist:
      case TermKind::Hips: {
        const FloatV f = falloff_lanes(ellipse_at(fx, t));
        const FloatMask on = hn::Gt(f, tiny);
        if (hn::AllFalse(d, on)) break;
        FloatV v = hn::Mul(lever_at(fx, t), splat(t.c1));
        v = hn::Mul(v, splat(t.c2));
        v = hn::Mul(v, splat(t.c3));
        add_where(dx + x, on, hn::Mul(v, f));
        break;
      }
      case TermKind::Arms: {
        const FloatV one = splat(1.0f);
        const FloatV fy = splat(y);
        for (int i = 0; i < 2; ++i) {
          const FloatV Dx = splat(t.seg_dx[i]);
          const FloatV Dy = splat(t.seg_dy[i]);
          const FloatV Ax = splat(t.seg_a[i].x);
          const FloatV Ay = splat(t.seg_a[i].y);
          const FloatV s =
              clamp_between(hn::Div(hn::Add(hn::Mul(hn::Sub(fx, Ax), Dx), splat(t.seg_row[i])),
                                    splat(t.seg_len2[i])),
                            0.08f, 0.92f);
          const FloatV ux = hn::Sub(fx, hn::Add(Ax, hn::Mul(s, Dx)));
          const FloatV uy = hn::Sub(fy, hn::Add(Ay, hn::Mul(s, Dy)));
          const FloatV dist = hn::Sqrt(hn::Add(hn::Mul(ux, ux), hn::Mul(uy, uy)));
          const FloatV q = hn::Div(dist, splat(t.rho));
          const FloatV f = falloff_lanes(q);
          const FloatMask on = hn::And(hn::And(hn::Lt(q, one), hn::Gt(dist, one)), hn::Gt(f, tiny));
          if (hn::AllFalse(d, on)) continue;
          add_where(dx + x, on, hn::Mul(hn::Mul(splat(t.arm_a), hn::Div(ux, dist)), f));
          add_where(dy + x, on, hn::Mul(hn::Mul(splat(t.arm_ay), hn::Div(uy, dist)), f));
        }
        break;
      }
      case TermKind::Height:
        hn::StoreU(hn::Add(hn::LoadU(d, dy + x), splat(t.g)), d, dy + x);
        break;
      case TermKind::Jaw: {
        const FloatV wgt = hn::Mul(splat(t.g), falloff_lanes(ellipse_at(fx, t)));
        const FloatMask on = hn::Gt(wgt, tiny);
        if (hn::AllFalse(d, on)) break;
        add_where(dx + x, on, hn::Mul(hn::Mul(lever_at(fx, t), splat(t.c1)), wgt));
        add_where(dy + x, on, hn::Mul(splat(t.c2), wgt));
        break;
      }
    }
  }
  return x;
}

// 0 where v is not a number.
HWY_INLINE FloatV number_or_zero(FloatV v) {
  return hn::IfThenZeroElse(hn::IsNaN(v), v);
}

// Channel k of a vector of RGBA pixels as floats.
HWY_INLINE FloatV channel_floats(IntV p, int k) {
  return hn::ConvertTo(Floats(), hn::And(hn::ShiftRightSame(p, 8 * k), hn::Set(Ints(), 0xFF)));
}

// The four corners of bilinear samples at positions (x, y) already clamped to the plane (indices
// into a plane `stride` wide, the right and lower corners capped at the last column and row) and
// their weights: tx and ty towards the right and lower corners, left = 1 − tx and upper = 1 − ty
// towards the others.
struct Corners {
  IntV top_left, top_right, bottom_left, bottom_right;
  FloatV tx, ty, left, upper;
};

HWY_INLINE Corners corners_at(FloatV x, FloatV y, IntV last_col, IntV last_row, IntV stride) {
  const Ints di;
  const IntV x0 = hn::ConvertTo(di, x);
  const IntV y0 = hn::ConvertTo(di, y);
  const IntV x1 = hn::Min(hn::Add(x0, hn::Set(di, 1)), last_col);
  const IntV y1 = hn::Min(hn::Add(y0, hn::Set(di, 1)), last_row);
  const FloatV tx = hn::Sub(x, hn::ConvertTo(Floats(), x0));
  const FloatV ty = hn::Sub(y, hn::ConvertTo(Floats(), y0));
  const IntV r0 = hn::Mul(y0, stride);
  const IntV r1 = hn::Mul(y1, stride);
  const FloatV one = splat(1.0f);
  return {hn::Add(r0, x0),  hn::Add(r0, x1), hn::Add(r1, x0), hn::Add(r1, x1), tx, ty,
          hn::Sub(one, tx), hn::Sub(one, ty)};
}

// The bilinear mix v00 (1 − tx)(1 − ty) + v01 tx (1 − ty) + v10 (1 − tx) ty + v11 tx ty, in that
// order.
HWY_INLINE FloatV mix_corners(const Corners& c, FloatV v00, FloatV v01, FloatV v10, FloatV v11) {
  FloatV v = hn::Mul(hn::Mul(v00, c.left), c.upper);
  v = hn::Add(v, hn::Mul(hn::Mul(v01, c.tx), c.upper));
  v = hn::Add(v, hn::Mul(hn::Mul(v10, c.left), c.ty));
  return hn::Add(v, hn::Mul(hn::Mul(v11, c.tx), c.ty));
}

// warp_pixel for the pixels of row y a vector at a time, with the same operations lane by lane:
// the test of the movement, the matte at the source and the colour sample (their corners
// gathered), the blend over the plate and the choice.
std::uint32_t warp_row(const WarpTarget& t, std::uint32_t y, const float* odx, const float* ody) {
  const Floats d;
  const Ints di;
  const auto n = static_cast<std::uint32_t>(hn::Lanes(d));
  const std::uint32_t w = t.w;
  const IntV alpha = hn::Set(di, static_cast<std::int32_t>(0xFF000000u));
  const FloatV zero = hn::Zero(d);
  const FloatV one = splat(1.0f);
  const FloatV right = splat(static_cast<float>(w - 1));
  const FloatV bottom = splat(static_cast<float>(t.h - 1));
  const IntV last_col = hn::Set(di, static_cast<std::int32_t>(w - 1));
  const IntV last_row = hn::Set(di, static_cast<std::int32_t>(t.h - 1));
  const IntV stride = hn::Set(di, static_cast<std::int32_t>(w));
  const FloatV fy = splat(static_cast<float>(y));
  const auto* pixels = reinterpret_cast<const std::int32_t*>(t.in);
  std::uint32_t x = 0;
  for (; x + n <= w; x += n) {
    const std::size_t i = std::size_t{y} * w + x;
    const FloatV dx = hn::LoadU(d, odx + x);
    const FloatV dy = hn::LoadU(d, ody + x);
    const IntV src = hn::LoadU(di, pixels + i);
    auto* dst = reinterpret_cast<std::int32_t*>(t.out + i * 4);
    const FloatV sx = hn::Add(columns_at(x), dx);
    const FloatV sy = hn::Add(fy, dy);
    FloatMask take = hn::Eq(zero, zero);
    FloatV q = zero;
    if (t.matte != nullptr) {
      const FloatV len = hn::Sqrt(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)));
      const FloatMask moves = hn::Ge(len, splat(0.04f));
      hn::StoreU(hn::Or(src, alpha), di, dst);
      if (hn::AllFalse(d, moves)) continue;
      // sample_plane of the matte at the sources.
      const FloatV px = number_or_zero(clamp_exact(sx, zero, right));
      const FloatV py = number_or_zero(clamp_exact(sy, zero, bottom));
      const Corners c = corners_at(px, py, last_col, last_row, stride);
      const FloatV m1 = mix_corners(
          c, hn::GatherIndex(d, t.matte, c.top_left), hn::GatherIndex(d, t.matte, c.top_right),
          hn::GatherIndex(d, t.matte, c.bottom_left), hn::GatherIndex(d, t.matte, c.bottom_right));
      const FloatV m0 = hn::LoadU(d, t.matte + i);
      const FloatV limit = splat(0.02f);
      const FloatMask off_subject = hn::And(hn::Lt(m0, limit), hn::Lt(m1, limit));
      take = hn::AndNot(off_subject, moves);
      if (hn::AllFalse(d, take)) continue;
      q = clamp_exact(m1, zero, one);
    }
    // The sources clamped to the image as sample_rgba_bilinear clamps them, and its bilinear
    // sample of the four corner pixels (gathered), channel by channel.
    const FloatV ix = clamp_exact(number_or_zero(sx), zero, right);
    const FloatV iy = clamp_exact(number_or_zero(sy), zero, bottom);
    const Corners c = corners_at(ix, iy, last_col, last_row, stride);
    const IntV pa = hn::GatherIndex(di, pixels, c.top_left);
    const IntV pb = hn::GatherIndex(di, pixels, c.top_right);
    const IntV pc = hn::GatherIndex(di, pixels, c.bottom_left);
    const IntV pe = hn::GatherIndex(di, pixels, c.bottom_right);
    IntV plate = hn::Zero(di);
    FloatV rest = zero;
    if (t.matte != nullptr) {
      plate = hn::LoadU(di, reinterpret_cast<const std::int32_t*>(t.plate) + i);
      rest = hn::Sub(one, q);
    }
    IntV colour = alpha;
    for (int k = 0; k < 3; ++k) {
      FloatV v = mix_corners(c, channel_floats(pa, k), channel_floats(pb, k), channel_floats(pc, k),
                             channel_floats(pe, k));
      if (t.matte != nullptr) v = hn::Add(hn::Mul(channel_floats(plate, k), rest), hn::Mul(v, q));
      v = hn::Min(hn::Max(v, zero), splat(255.0f));
      colour = hn::Or(colour, hn::ShiftLeftSame(hn::ConvertTo(di, v), 8 * k));
    }
    hn::StoreU(hn::IfThenElse(hn::RebindMask(di, take), colour, hn::Or(src, alpha)), di, dst);
  }
  return x;
}

const PostureRows kRows = {add_term, warp_row};

}  // namespace zavren::posture_clothes_ai::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::posture_clothes_ai::detail {

namespace {

std::uint32_t add_term_none(const RowTerm&, float, std::uint32_t x0, std::uint32_t, float*,
                            float*) {
  return x0;
}
std::uint32_t warp_row_none(const WarpTarget&, std::uint32_t, const float*, const float*) {
  return 0;
}

}  // namespace

// The plain forms leave every column to the plain loops of the pass.
const PostureRows kPlainPostureRows = {add_term_none, warp_row_none};

const PostureRows& posture_rows() {
  return tool_common::pick_vector_form(kPlainPostureRows, N_AVX2::kRows, N_AVX3::kRows);
}

}  // namespace zavren::posture_clothes_ai::detail

#endif  // HWY_ONCE
