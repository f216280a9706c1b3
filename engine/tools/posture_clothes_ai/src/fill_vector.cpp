// The vector forms of the background fill's row loops (the pyramid's push and pull, the column
// fill and the compose), written once with Highway for AVX2 and AVX-512 (foreach_target.h compiles
// this file once per target). Each lane does the plain form's float operations in the same order,
// without fused multiply-adds (min and max pick the same operand as the plain form's comparisons
// for every value that occurs here: none is not a number), so every path gives the plain path's
// bytes; what is left of a row, fewer than a vector, goes to the plain form.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fill_passes.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each target, so the string must keep
// naming this file as the include path finds it; after a rename, the old string no longer
// resolves.
#define HWY_TARGET_INCLUDE "fill_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "zavren/tool_common/vector_pixels-inl.h"

// Functions between this and HWY_AFTER_NAMESPACE are compiled with the current target's
// instruction set. A function that uses vectors outside the pair could not inline the Highway
// operations.
HWY_BEFORE_NAMESPACE();
namespace zavren::posture_clothes_ai::fill_passes::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;
using FloatMask = hn::Mask<Floats>;
using UnitV = hn::Vec<Units>;

// Channel c of a vector of RGBA pixels as floats.
HWY_INLINE FloatV channel_at(UnitV v, int c) {
  // Shift and mask leave 0 .. 255, so reading the lane as signed and converting it to float are
  // both exact. For the pixel 0xFF204060, channel 0 is 0x60 = 96 and channel 1 is 0x40 = 64.
  return hn::ConvertTo(
      Floats(), hn::BitCast(Ints(), hn::And(hn::ShiftRightSame(v, 8 * c), hn::Set(Units(), 255u))));
}

// The columns x .. x + lanes − 1 as whole numbers.
HWY_INLINE IntV columns_from(std::int64_t x) {
  // The lanes are 32-bit, so the columns must fit in a signed 32-bit number.
  return hn::Iota(Ints(), static_cast<std::int32_t>(x));
}

// 1 / (1 + a d)^2.
HWY_INLINE FloatV falloff_at(FloatV d, float a) {
  // For example, d = 5 with a = 0.12 gives t = 1.6 and a weight of 1 / 2.56 = 0.390625.
  const FloatV t = hn::Add(splat(1.0f), hn::Mul(splat(a), d));
  return hn::Div(splat(1.0f), hn::Mul(t, t));
}

// The pull of a vector of finer pixels (colours p premultiplied, alpha) at the columns xf, the
// first lane the leftmost and the others to its right in order, for the lanes set in `apply`: the
// plain form's operations in the same order. Each lane's four neighbours lie within a vector's
// width of the first lane's: a vector of each plane from there, looked up per lane.
HWY_INLINE void pull_lanes(const PullRows& pr, FloatV xf, FloatV* p, FloatV& alpha,
                           FloatMask apply) {
  const Floats d;
  const Ints di;
  const FloatV one = splat(1.0f);
  const FloatV zero = hn::Zero(d);
  const FloatV half = splat(0.5f);
  const FloatV tiny = splat(0.00001f);
  const FloatV ty = splat(pr.ty);
  const FloatV omty = splat(1 - pr.ty);
  // Pixel centres of the finer level mapped to the coarser one, held inside its columns: column 5
  // gives 5.5 × 0.5 − 0.5 = 2.25, while column 0 gives −0.25 and is held at 0.
  const FloatV cx = hn::Min(hn::Max(hn::Sub(hn::Mul(hn::Add(xf, half), half), half), zero),
                            splat(static_cast<float>(pr.coarse_w - 1)));
  // The conversion truncates, which equals rounding down here because cx is at least 0; column 5
  // gives xa = 2 and, below, tx = 0.25.
  const IntV xa = hn::ConvertTo(di, cx);
  // At the last coarse column both neighbours are the same pixel, so no lane picks beyond the row.
  const IntV xb = hn::Min(hn::Add(xa, hn::Set(di, 1)), hn::Set(di, pr.coarse_w - 1));
  const FloatV tx = hn::Sub(cx, hn::ConvertTo(d, xa));
  const FloatV omtx = hn::Sub(one, tx);
  // The order is upper left, upper right, lower left, lower right; the loop below relies on it,
  // taking n / 2 as the row and n % 2 as the side.
  const FloatV nw[4] = {hn::Mul(omtx, omty), hn::Mul(tx, omty), hn::Mul(omtx, ty), hn::Mul(tx, ty)};
  // Lane 0 has the smallest xa, so the lookup indices are not negative. Coarse positions advance
  // by half a column per lane: with 8 lanes xa grows by at most 4 and xb ends at most 5 from the
  // first, which stays below 8 as the table lookup requires.
  const std::int32_t first = hn::GetLane(xa);
  const IntV base = hn::Set(di, first);
  const auto pick_left = hn::IndicesFromVec(d, hn::Sub(xa, base));
  const auto pick_right = hn::IndicesFromVec(d, hn::Sub(xb, base));
  // The planes begin at coarse column pr.from, hence the subtraction. Each load below takes a
  // whole vector from this place, so the planes must be readable that far, even where the coarse
  // row itself has ended.
  const auto at = static_cast<std::size_t>(first - pr.from);
  const float* const* planes[2] = {pr.up, pr.down};
  FloatV acc[3] = {zero, zero, zero};
  FloatV total = zero;
  for (int n = 0; n < 4; ++n) {
    const auto& picks = n % 2 == 0 ? pick_left : pick_right;
    const FloatV a = hn::TableLookupLanes(hn::LoadU(d, planes[n / 2][3] + at), picks);
    // A neighbour with almost no alpha has no colour to give, so it counts neither in the sum nor
    // in the total. With tx = ty = 0.25 and the lower right one empty, the total is 1 − 0.0625 =
    // 0.9375, and the division by it makes up for the gap.
    const FloatMask use = hn::Gt(a, tiny);
    total = hn::IfThenElse(use, hn::Add(total, nw[n]), total);
    for (int c = 0; c < 3; ++c) {
      const FloatV q = hn::TableLookupLanes(hn::LoadU(d, planes[n / 2][c] + at), picks);
      acc[c] = hn::IfThenElse(use, hn::Add(acc[c], hn::Mul(nw[n], q)), acc[c]);
    }
  }
  // Lanes without a usable neighbour keep their pixel; their division by a zero total is computed
  // but dropped by this mask.
  const FloatMask pulled = hn::And(apply, hn::Gt(total, tiny));
  // Taken before alpha is overwritten at the end: the coarse mean fills just the part the pixel
  // does not cover itself, so with alpha 0.25 it gets 0.75 of the mean.
  const FloatV rest = hn::Sub(one, alpha);
  for (int c = 0; c < 3; ++c) {
    p[c] = hn::IfThenElse(pulled, hn::Add(p[c], hn::Mul(hn::Div(acc[c], total), rest)), p[c]);
  }
  alpha = hn::IfThenElse(pulled, one, alpha);
}

// Fills the pixels of one row in place that are not yet opaque, and returns the first column it
// left. With 8 lanes and the columns 3 .. 29 (x1 = 30) it does 3 .. 26 and returns 27.
std::uint32_t pull_row(float* row, std::uint32_t x0, std::uint32_t x1, const PullRows& pr) {
  const Floats d;
  const auto n = static_cast<std::uint32_t>(hn::Lanes(d));
  std::uint32_t x = x0;
  for (; x + n <= x1; x += n) {
    float* q = row + std::size_t{x} * 4;
    FloatV p[3];
    FloatV alpha;
    hn::LoadInterleaved4(d, q, p[0], p[1], p[2], alpha);
    // The mask keeps lanes of 0.999 and more unchanged even though the whole vector is stored
    // back; a vector made up of such lanes skips the pull and the store.
    const FloatMask need = hn::Lt(alpha, splat(0.999f));
    if (hn::AllFalse(d, need)) continue;
    pull_lanes(pr, hn::ConvertTo(d, columns_from(x)), p, alpha, need);
    hn::StoreInterleaved4(p[0], p[1], p[2], alpha, d, q);
  }
  return x;
}

// The known weights of the columns 2i and 2i + 1 of the level-1 pixels i .. i + lanes − 1 of a
// row whose weights are stored on `reach` (1 elsewhere).
HWY_INLINE void weights_at(const float* k, Span reach, std::int32_t x, FloatV& even, FloatV& odd) {
  const Floats d;
  const Ints di;
  // Reads two vectors of weights and separates even from odd columns. Values outside the reach are
  // loaded too, so that memory must be readable, but they are replaced by 1 below.
  hn::LoadInterleaved2(d, k + x, even, odd);
  const IntV ra = hn::Set(di, static_cast<std::int32_t>(reach.a));
  const IntV rb = hn::Set(di, static_cast<std::int32_t>(reach.b));
  const IntV col_even = hn::Add(hn::ShiftLeft<1>(hn::Iota(di, 0)), hn::Set(di, x));
  const IntV col_odd = hn::Add(col_even, hn::Set(di, 1));
  // AndNot negates its first argument, so this is a <= col < b: the first column of the reach is
  // inside and b is not.
  const auto inside = [&](IntV col) {
    return hn::RebindMask(d, hn::AndNot(hn::Gt(ra, col), hn::Gt(rb, col)));
  };
  even = hn::IfThenElse(inside(col_even), even, splat(1.0f));
  odd = hn::IfThenElse(inside(col_odd), odd, splat(1.0f));
}

// Each output pixel is the weighted mean of a 2 × 2 block, multiplied by a coverage alpha. With
// weights 1, 1, 0, 0 and red 100 and 200 in the first two, the sum is 300, the mean 150, the alpha
// 2 × 0.25 = 0.5 and the stored red 75.
std::uint32_t push_known(const std::uint8_t* r0, const std::uint8_t* r1, const float* k0,
                         const float* k1, Span reach0, Span reach1, std::uint32_t w,
                         std::uint32_t i0, std::uint32_t i1, float* out) {
  const Floats d;
  const Units du;
  const auto n = static_cast<std::uint32_t>(hn::Lanes(d));
  const std::uint32_t end = std::min(i1, w / 2);  // 2i + 1 < w for every pixel done
  const std::uint8_t* rows[2] = {r0, r1};
  const float* ks[2] = {k0, k1};
  const Span reaches[2] = {reach0, reach1};
  std::uint32_t i = i0;
  for (; i + n <= end; i += n) {
    const auto x = static_cast<std::int32_t>(2 * i);
    FloatV sum[4] = {hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d)};
    for (int t = 0; t < 2; ++t) {
      FloatV ke, ko;
      weights_at(ks[t], reaches[t], x, ke, ko);
      UnitV pe, po;
      hn::LoadInterleaved2(du, reinterpret_cast<const std::uint32_t*>(rows[t]) + x, pe, po);
      for (int c = 0; c < 3; ++c) {
        // Even and odd columns are added one after the other, not first to each other: float
        // addition depends on its order, and another grouping could change the last bits.
        sum[c] = hn::Add(sum[c], hn::Mul(channel_at(pe, c), ke));
        sum[c] = hn::Add(sum[c], hn::Mul(channel_at(po, c), ko));
      }
      sum[3] = hn::Add(hn::Add(sum[3], ke), ko);
    }
    // A block with practically no weight becomes four zeros, which also drops the 0 / 0 of its
    // division. The pull then sees alpha 0 there and passes over it.
    const FloatMask some = hn::Gt(sum[3], splat(0.00001f));
    const FloatV a = hn::Min(hn::Mul(sum[3], splat(0.25f)), splat(1.0f));
    FloatV v[4];
    for (int c = 0; c < 3; ++c)
      v[c] = hn::IfThenElseZero(some, hn::Mul(hn::Div(sum[c], sum[3]), a));
    v[3] = hn::IfThenElseZero(some, a);
    hn::StoreInterleaved4(v[0], v[1], v[2], v[3], d, out + std::size_t{i} * 4);
  }
  return i;
}

// The whole-number sum of channel c over the four pixels of two columns (even and odd) of two
// rows.
HWY_INLINE IntV block_sum(const UnitV* e, const UnitV* o, int c) {
  // Four bytes sum to at most 1020, so the integer sum and its conversion to float are exact and
  // the order of the additions does not matter.
  const auto ch = [&](UnitV v) {
    return hn::BitCast(Ints(), hn::And(hn::ShiftRightSame(v, 8 * c), hn::Set(Units(), 255u)));
  };
  return hn::Add(hn::Add(ch(e[0]), ch(o[0])), hn::Add(ch(e[1]), ch(o[1])));
}

std::uint32_t average_blocks(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t w,
                             std::uint32_t i0, std::uint32_t i1, float* o) {
  const Floats d;
  const Units du;
  const auto n = static_cast<std::uint32_t>(hn::Lanes(d));
  // With an odd width the last level-1 pixel has no second column and is left to the caller: w = 9
  // allows the pixels 0 .. 3, and pixel 4 would need column 9.
  const std::uint32_t end = std::min(i1, w / 2);  // 2i + 1 < w
  std::uint32_t i = i0;
  for (; i + n <= end; i += n) {
    UnitV e[2], od[2];
    hn::LoadInterleaved2(du, reinterpret_cast<const std::uint32_t*>(r0) + 2 * i, e[0], od[0]);
    hn::LoadInterleaved2(du, reinterpret_cast<const std::uint32_t*>(r1) + 2 * i, e[1], od[1]);
    FloatV v[3];
    for (int c = 0; c < 3; ++c) {
      // The bytes 10, 11, 12 and 14 sum to 47 and give 11.75; the fraction is kept because the
      // output is float.
      v[c] = hn::Mul(hn::ConvertTo(d, block_sum(e, od, c)), splat(0.25f));
    }
    hn::StoreInterleaved4(v[0], v[1], v[2], splat(1.0f), d, o + std::size_t{i} * 4);
  }
  return i;
}

std::uint32_t average_blocks4(const std::uint8_t* const* rows, std::uint32_t w, std::uint32_t i0,
                              std::uint32_t i1, float* o) {
  const Floats d;
  const Units du;
  const auto n = static_cast<std::uint32_t>(hn::Lanes(d));
  const std::uint32_t end = std::min(i1, w / 4);  // 4i + 3 < w
  const FloatV quarter = splat(0.25f);
  std::uint32_t i = i0;
  for (; i + n <= end; i += n) {
    // The image columns 4i .. 4i + 3 of each row: q[row][0..3].
    UnitV q[4][4];
    for (int r = 0; r < 4; ++r) {
      hn::LoadInterleaved4(du, reinterpret_cast<const std::uint32_t*>(rows[r]) + 4 * i, q[r][0],
                           q[r][1], q[r][2], q[r][3]);
    }
    FloatV v[3];
    for (int c = 0; c < 3; ++c) {
      // The level-1 pixels 2i and 2i + 1 of the two level-1 rows, in the general form's order.
      FloatV sum = hn::Zero(d);
      // t picks the pair of image rows and half the pair of image columns, so t = 1, half = 0 is
      // the block of rows 2 and 3, columns 0 and 1. Four block means are summed and quartered
      // again, in place of a pass over level 1.
      for (int t = 0; t < 2; ++t) {
        for (int half = 0; half < 2; ++half) {
          const UnitV e[2] = {q[2 * t][2 * half], q[2 * t + 1][2 * half]};
          const UnitV od[2] = {q[2 * t][2 * half + 1], q[2 * t + 1][2 * half + 1]};
          sum = hn::Add(sum, hn::Mul(hn::ConvertTo(d, block_sum(e, od, c)), quarter));
        }
      }
      v[c] = hn::Mul(sum, quarter);
    }
    // The alpha: (1 + 1 + 1 + 1) × 0.25.
    hn::StoreInterleaved4(v[0], v[1], v[2], hn::Mul(splat(4.0f), quarter), d,
                          o + std::size_t{i} * 4);
  }
  return i;
}

// Keeps, per column, the row number and pixel of the latest call whose weight was above 0.85;
// other columns write their old values back. Both arrays use the same mask, so a row number and
// its pixel stay together.
std::size_t walk_down(std::int32_t y, const float* k, const std::uint8_t* row, std::size_t j0,
                      std::size_t j1, std::int32_t* last, std::uint32_t* last_px) {
  const Floats d;
  const Ints di;
  const Units du;
  const std::size_t n = hn::Lanes(d);
  const IntV yv = hn::Set(di, y);
  const auto* pixels = reinterpret_cast<const std::uint32_t*>(row);
  std::size_t j = j0;
  for (; j + n <= j1; j += n) {
    const FloatMask known = hn::Gt(hn::LoadU(d, k + j), splat(0.85f));
    hn::StoreU(hn::IfThenElse(hn::RebindMask(di, known), yv, hn::LoadU(di, last + j)), di,
               last + j);
    hn::StoreU(hn::IfThenElse(hn::RebindMask(du, known), hn::LoadU(du, pixels + j),
                              hn::LoadU(du, last_px + j)),
               du, last_px + j);
  }
  return j;
}

// Blends, for row y, the known pixels recorded above and below each column, weighted by distance,
// and stores colour and confidence in the planes. A recorded row of -1 means none, so row 0 still
// counts as a real row.
std::int64_t column_lanes(const ColumnLanes& cl, std::int64_t j0, std::int64_t j1) {
  const Floats d;
  const Ints di;
  const Units du;
  const auto n = static_cast<std::int64_t>(hn::Lanes(d));
  const IntV yv = hn::Set(di, cl.y);
  const IntV none = hn::Set(di, -1);
  const FloatV zero = hn::Zero(d);
  const IntV ua = hn::Set(di, static_cast<std::int32_t>(cl.ua));
  const IntV ub = hn::Set(di, static_cast<std::int32_t>(cl.ub));
  const auto* row = reinterpret_cast<const std::uint32_t*>(cl.row);
  std::int64_t j = j0;
  for (; j + n <= j1; j += n) {
    const IntV jv = columns_from(j);
    const UnitV px = hn::LoadU(du, row + j);
    // Known: outside ua .. ub - 1, or k > 0.85.
    const FloatMask inside = hn::RebindMask(d, hn::AndNot(hn::Gt(ua, jv), hn::Gt(ub, jv)));
    // Outside the span the weight loaded from k has no effect, because the first half of the Or
    // already decides the lane.
    const FloatMask known = hn::Or(hn::Not(inside), hn::Gt(hn::LoadU(d, cl.k + j), splat(0.85f)));
    const IntV a = hn::LoadU(di, cl.above + j);
    const IntV b = hn::LoadU(di, cl.below + j);
    const UnitV apx = hn::LoadU(du, cl.above_px + j);
    const UnitV bpx = hn::LoadU(du, cl.below_px + j);
    // b and bpx were loaded before these stores, so a known pixel of row y goes into the record
    // for later calls but does not serve as its own lower neighbour here.
    hn::StoreU(hn::IfThenElse(hn::RebindMask(di, known), yv, b), di, cl.below + j);
    hn::StoreU(hn::IfThenElse(hn::RebindMask(du, known), px, bpx), du, cl.below_px + j);
    const FloatMask has_a = hn::RebindMask(d, hn::Gt(a, none));
    const FloatMask has_b = hn::RebindMask(d, hn::Gt(b, none));
    const FloatMask both = hn::And(has_a, has_b);
    // A side without a record gives a meaningless distance from its -1; the masks has_a, has_b and
    // both keep such lanes out of the result.
    const FloatV da = hn::ConvertTo(d, hn::Sub(yv, a));
    const FloatV db = hn::ConvertTo(d, hn::Sub(b, yv));
    const FloatV wa = falloff_at(da, 0.12f);
    const FloatV wb = falloff_at(db, 0.12f);
    const FloatV wsum = hn::Add(wa, wb);
    const FloatV div = hn::Max(wsum, splat(0.000001f));
    // One side only: 0.9 / (1 + 0.14 d)^2 with d the distance to that side.
    const FloatV dist = hn::IfThenElse(has_a, da, db);
    const FloatMask any = hn::Or(has_a, has_b);
    // (only lanes with one side take it; the division is left out when there are none)
    FloatV single = zero;
    // With one side at distance 5, t is 1.7 and the confidence 0.9 / 2.89, about 0.31.
    if (!hn::AllFalse(d, hn::AndNot(both, any))) {
      const FloatV t = hn::Add(splat(1.0f), hn::Mul(splat(0.14f), dist));
      single = hn::Div(splat(0.9f), hn::Mul(t, t));
    }
    FloatV diff = zero;
    for (int k = 0; k < 3; ++k) {
      const FloatV pa = channel_at(apx, k);
      const FloatV pb = channel_at(bpx, k);
      const FloatV mean = hn::Div(hn::Add(hn::Mul(wa, pa), hn::Mul(wb, pb)), div);
      diff = hn::Add(diff, hn::Abs(hn::Sub(pa, pb)));
      const FloatV c =
          hn::IfThenElse(both, mean, hn::IfThenElseZero(any, hn::IfThenElse(has_a, pa, pb)));
      hn::StoreU(c, d, cl.planes[k] + j);
    }
    // The two ends agree when their mean channel difference is under 18: differences of 10, 20 and
    // 15 average 15 and raise the confidence by 1.4. Both ends 5 rows away then give 0.78125 ×
    // 1.4, about 1.09.
    const FloatV f =
        hn::IfThenElse(hn::Lt(hn::Div(diff, splat(3.0f)), splat(18.0f)), splat(1.4f), splat(0.85f));
    const FloatV conf_both = hn::Min(hn::Mul(wsum, f), splat(2.4f));
    hn::StoreU(hn::IfThenElse(both, conf_both, hn::IfThenElseZero(any, single)), d,
               cl.planes[3] + j);
  }
  return j;
}

// Returns the first known column, or the first column not examined when the whole vectors hold
// none. The caller need not tell them apart: a plain scan from the returned column stops at once
// on a hit and goes on otherwise.
std::int32_t first_known(const float* k, std::int32_t x0, std::int32_t x1) {
  const Floats d;
  const auto n = static_cast<std::int32_t>(hn::Lanes(d));
  std::int32_t x = x0;
  for (; x + n <= x1; x += n) {
    const FloatMask m = hn::Gt(hn::LoadU(d, k + x), splat(0.85f));
    if (!hn::AllFalse(d, m)) return x + static_cast<std::int32_t>(hn::FindFirstTrue(d, m));
  }
  return x;
}

// kPulled is fixed at compile time, so a row without a coarser level to pull from has no test or
// pull in its loop.
template <bool kPulled>
HWY_INLINE std::int32_t compose_span_t(const ComposeRow& r, std::int32_t x0, std::int32_t x1) {
  const Floats d;
  const Ints di;
  const Units du;
  const auto n = static_cast<std::int32_t>(hn::Lanes(d));
  const auto* img = reinterpret_cast<const std::uint32_t*>(r.img);
  const float* const kr = r.k;
  const UnitV opaque = hn::Set(du, 0xFF000000u);
  const FloatV one = splat(1.0f);
  const FloatV zero = hn::Zero(d);
  const IntV none = hn::Set(di, -1);
  PullRows pull_rows;
  for (int c = 0; c < 4; ++c) {
    pull_rows.up[c] = r.up_planes[c];
    pull_rows.down[c] = r.down_planes[c];
  }
  pull_rows.from = r.planes_from;
  pull_rows.coarse_w = r.coarse_w;
  pull_rows.ty = r.ty;
  std::int32_t x = x0;
  for (; x + n <= x1; x += n) {
    const IntV xi = columns_from(x);
    const UnitV px = hn::LoadU(du, img + x);
    const FloatV k = hn::LoadU(d, kr + x);
    FloatV ip[3];
    FloatV p[3];
    for (int c = 0; c < 3; ++c) {
      ip[c] = channel_at(px, c);
      p[c] = hn::Mul(ip[c], k);
    }
    FloatV alpha = k;
    if constexpr (kPulled) {
      // The mask has every lane set, unlike pull_row's, so nearly opaque pixels are pulled here as
      // well.
      pull_lanes(pull_rows, hn::ConvertTo(d, xi), p, alpha, hn::FirstN(d, hn::Lanes(d)));
    }
    // The floor avoids a division by zero where alpha is 0, which can remain if nothing was
    // pulled.
    const FloatV pa = hn::Max(alpha, splat(0.0001f));

    // Known pixels get no row or column share: v and hc become 0 and the fill below reduces to the
    // pyramid's colour.
    const FloatMask unknown = hn::Not(hn::Gt(k, splat(0.85f)));
    const IntV l = hn::LoadU(di, r.left + x);
    const IntV rr = hn::LoadU(di, r.right + x);
    const FloatMask has_l = hn::And(unknown, hn::RebindMask(d, hn::Gt(l, none)));
    const FloatMask has_r = hn::And(unknown, hn::RebindMask(d, hn::Gt(rr, none)));
    const FloatMask both = hn::And(has_l, has_r);
    const FloatV wl = falloff_at(hn::ConvertTo(d, hn::Sub(xi, l)), 0.18f);
    const FloatV wr = falloff_at(hn::ConvertTo(d, hn::Sub(rr, xi)), 0.18f);
    const FloatV wsum = hn::Add(wl, wr);
    const FloatV hdiv = hn::Max(wsum, splat(0.000001f));
    // The confidence of the row's own neighbours: the sum of both weights up to 2, the weight of
    // the single side, or 0 without either.
    const FloatV hc = hn::IfThenElse(both, hn::Min(wsum, splat(2.0f)),
                                     hn::IfThenElse(has_l, wl, hn::IfThenElseZero(has_r, wr)));
    const UnitV lpx = hn::LoadU(du, r.left_px + x);
    const UnitV rpx = hn::LoadU(du, r.right_px + x);
    const FloatV v = hn::IfThenElseZero(unknown, hn::LoadU(d, r.col[3] + x));
    const FloatV div = hn::Max(hn::Add(hn::Add(v, hc), splat(0.06f)), splat(0.00001f));
    const FloatV keep = hn::Sub(one, k);
    // Pulled pixels have alpha 1, and a value divided by 1 is itself: when every lane is so,
    // the divisions are left out.
    const bool opaque_pyramid = hn::AllTrue(d, hn::Eq(pa, one));
    UnitV o = opaque;
    for (int c = 0; c < 3; ++c) {
      const FloatV lc = channel_at(lpx, c);
      const FloatV rc = channel_at(rpx, c);
      const FloatV hrgb =
          hn::IfThenElse(both, hn::Div(hn::Add(hn::Mul(wl, lc), hn::Mul(wr, rc)), hdiv),
                         hn::IfThenElse(has_l, lc, hn::IfThenElseZero(has_r, rc)));
      const FloatV vrgb = hn::IfThenElseZero(unknown, hn::LoadU(d, r.col[c] + x));
      // A mean of column fill, row fill and pyramid by confidence. With v = 1 and hc = 0.44 the
      // divisor is 1.5, so the pyramid has a share of 0.06 / 1.5 = 4 %; without the other two it
      // decides the colour alone.
      const FloatV fill =
          hn::Div(hn::Add(hn::Add(hn::Mul(vrgb, v), hn::Mul(hrgb, hc)),
                          hn::Mul(opaque_pyramid ? p[c] : hn::Div(p[c], pa), splat(0.06f))),
                  div);
      FloatV t = hn::Add(hn::Mul(fill, keep), hn::Mul(ip[c], k));
      // The clamp must come before the packing: a value above 255 or below 0 would set bits in the
      // neighbouring channels when it is shifted and or-ed in.
      t = hn::Min(hn::Max(t, zero), splat(255.0f));
      o = hn::Or(o, hn::ShiftLeftSame(hn::BitCast(du, hn::ConvertTo(di, t)), 8 * c));
    }
    const FloatMask copy = hn::Ge(k, splat(0.98f));
    // From k = 0.98 on the image's own pixel is taken unblended, with its alpha set to 255.
    o = hn::IfThenElse(hn::RebindMask(du, copy), hn::Or(px, opaque), o);
    hn::StoreU(o, du, reinterpret_cast<std::uint32_t*>(r.out) + x);
  }
  return x;
}

std::int32_t compose_span(const ComposeRow& r, std::int32_t x0, std::int32_t x1) {
  return r.up != nullptr ? compose_span_t<true>(r, x0, x1) : compose_span_t<false>(r, x0, x1);
}

// The entries are matched to FillRows by position, so a change in the order of its members must be
// made here and in kPlainFillRows too.
const FillRows kRows = {true,      pull_row,     push_known,  average_blocks, average_blocks4,
                        walk_down, column_lanes, first_known, compose_span};

}  // namespace zavren::posture_clothes_ai::fill_passes::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::posture_clothes_ai::fill_passes {

namespace {

// Returning the start column means that nothing was done, so a caller needs no separate case for
// machines without these vectors: its plain loop simply begins at the first column.
std::uint32_t pull_row_none(float*, std::uint32_t x0, std::uint32_t, const PullRows&) {
  return x0;
}
std::uint32_t push_known_none(const std::uint8_t*, const std::uint8_t*, const float*, const float*,
                              Span, Span, std::uint32_t, std::uint32_t i0, std::uint32_t, float*) {
  return i0;
}
std::uint32_t average_blocks_none(const std::uint8_t*, const std::uint8_t*, std::uint32_t,
                                  std::uint32_t i0, std::uint32_t, float*) {
  return i0;
}
std::uint32_t average_blocks4_none(const std::uint8_t* const*, std::uint32_t, std::uint32_t i0,
                                   std::uint32_t, float*) {
  return i0;
}
std::size_t walk_down_none(std::int32_t, const float*, const std::uint8_t*, std::size_t j0,
                           std::size_t, std::int32_t*, std::uint32_t*) {
  return j0;
}
std::int64_t column_lanes_none(const ColumnLanes&, std::int64_t j0, std::int64_t) {
  return j0;
}
// The start column here means not examined, not known; the plain scan has to test it.
std::int32_t first_known_none(const float*, std::int32_t x0, std::int32_t) {
  return x0;
}
std::int32_t compose_span_none(const ComposeRow&, std::int32_t x0, std::int32_t) {
  return x0;
}

// The plain forms leave everything to the plain loops of the passes.
const FillRows kPlainFillRows = {
    false,          pull_row_none,     push_known_none,  average_blocks_none, average_blocks4_none,
    walk_down_none, column_lanes_none, first_known_none, compose_span_none};

}  // namespace

// N_AVX3 is Highway's namespace for its AVX-512 target. Both namespaces have to be among the
// targets compiled, or these names do not exist.
const FillRows& fill_rows() {
  return tool_common::pick_vector_form(kPlainFillRows, N_AVX2::kRows, N_AVX3::kRows);
}

}  // namespace zavren::posture_clothes_ai::fill_passes

#endif  // HWY_ONCE
