// The vector forms of the de-wrinkle's row loops, written once with Highway for AVX2 and AVX-512
// (foreach_target.h compiles this file once per target). Each lane does the plain form's float
// operations in the same order, without fused multiply-adds, so every path gives the plain path's
// bytes; the last columns of a row, fewer than a vector, are left to the plain form.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dewrinkle_rows.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/tool_common/pixel_math.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dewrinkle_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "zavren/tool_common/vector_pixels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zavren::posture_clothes_ai::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;
using FloatMask = hn::Mask<Floats>;

// The bilinear mix v00 (1 − tx)(1 − ty) + v01 tx (1 − ty) + v10 (1 − tx) ty + v11 tx ty of the
// quotient rows r0 and r1 at the taps i0, i1 (gathered), in that order.
HWY_INLINE FloatV mix_taps(const float* r0, const float* r1, IntV i0, IntV i1, FloatV tx,
                           FloatV ty) {
  const Floats d;
  const FloatV sx = hn::Sub(splat(1.0f), tx);
  const FloatV sy = hn::Sub(splat(1.0f), ty);
  FloatV v = hn::Mul(hn::Mul(hn::GatherIndex(d, r0, i0), sx), sy);
  v = hn::Add(v, hn::Mul(hn::Mul(hn::GatherIndex(d, r0, i1), tx), sy));
  v = hn::Add(v, hn::Mul(hn::Mul(hn::GatherIndex(d, r1, i0), sx), ty));
  return hn::Add(v, hn::Mul(hn::Mul(hn::GatherIndex(d, r1, i1), tx), ty));
}

// The rows of resample_mask_bilinear from y0 to y1 (exclusive), a vector of pixels at a time: the
// two mask rows a row reads are turned into quotients once, and each pixel gathers its four
// corners from them and blends them with the same operations as one pixel at a time.
std::uint32_t resample_rows(contracts::ConstPlane8View mask, std::uint32_t w, float fh,
                            const std::int32_t* col0, const std::int32_t* col1, const float* col_t,
                            const std::array<float, 256>& unit, std::uint32_t y0, std::uint32_t y1,
                            contracts::PlaneF32View out) {
  const Floats d;
  const Ints di;
  const auto n = static_cast<std::uint32_t>(hn::Lanes(d));
  const std::uint32_t x_end = w / n * n;
  const std::uint32_t mask_w = mask.width();
  const std::uint32_t mask_h = mask.height();
  std::vector<float> row0(mask_w), row1(mask_w);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const tool_common::GridTap row = tool_common::grid_tap(static_cast<float>(y) / fh, mask_h);
    const std::uint8_t* r0 = mask.row(row.i0).data();
    const std::uint8_t* r1 = mask.row(row.i1).data();
    for (std::uint32_t j = 0; j < mask_w; ++j) {
      row0[j] = unit[r0[j]];
      row1[j] = unit[r1[j]];
    }
    const FloatV ty = splat(row.t);
    float* dst = out.row(y).data();
    for (std::uint32_t x = 0; x < x_end; x += n) {
      const FloatV v = mix_taps(row0.data(), row1.data(), hn::LoadU(di, col0 + x),
                                hn::LoadU(di, col1 + x), hn::LoadU(d, col_t + x), ty);
      hn::StoreU(v, d, dst + x);
    }
  }
  return x_end;
}

// The mask values of the pixels of a row with an analysis, a vector at a time with the operations
// of one pixel at a time lane by lane; the row's first and last column above 0.005 are updated.
std::uint32_t clothing_row(const ClothingRow& c, std::uint32_t w, float* mask, std::int64_t& first,
                           std::int64_t& last) {
  const Floats d;
  const Ints di;
  const auto n = static_cast<std::uint32_t>(hn::Lanes(d));
  const std::uint32_t x_end = w / n * n;
  const IntV low = hn::Set(di, 0xFF);
  const FloatV one = splat(1.0f);
  const FloatV zero = hn::Zero(d);
  const auto* pixels = reinterpret_cast<const std::int32_t*>(c.px);
  for (std::uint32_t x = 0; x < x_end; x += n) {
    const IntV src = hn::LoadU(di, pixels + x);
    const FloatV R = hn::ConvertTo(d, hn::And(src, low));
    const FloatV G = hn::ConvertTo(d, hn::And(hn::ShiftRight<8>(src), low));
    const FloatV B = hn::ConvertTo(d, hn::And(hn::ShiftRight<16>(src), low));
    const FloatV Y = hn::Add(hn::Add(hn::Mul(splat(contracts::kRec601Weights[0]), R),
                                     hn::Mul(splat(contracts::kRec601Weights[1]), G)),
                             hn::Mul(splat(contracts::kRec601Weights[2]), B));
    const FloatV cb = hn::Add(
        hn::Sub(hn::Sub(splat(128.0f), hn::Mul(splat(0.168736f), R)), hn::Mul(splat(0.331264f), G)),
        hn::Mul(splat(0.5f), B));
    const FloatV cr = hn::Sub(
        hn::Sub(hn::Add(splat(128.0f), hn::Mul(splat(0.5f), R)), hn::Mul(splat(0.418688f), G)),
        hn::Mul(splat(0.081312f), B));
    FloatMask skin = hn::And(hn::Ge(cb, splat(76.0f)), hn::Le(cb, splat(128.0f)));
    skin = hn::And(skin, hn::Ge(cr, splat(132.0f)));
    skin = hn::And(skin, hn::Le(cr, splat(176.0f)));
    skin = hn::And(skin, hn::Gt(Y, splat(55.0f)));
    IntV cls = hn::Zero(di);
    if (c.parsing_row != nullptr) {
      HWY_ALIGN std::int32_t ks[HWY_MAX_BYTES / sizeof(std::int32_t)];
      for (std::uint32_t j = 0; j < n; ++j) ks[j] = c.parsing_row[c.parsing_col[x + j]];
      cls = hn::Load(di, ks);
    }
    const hn::Mask<Ints> is16 = hn::Eq(cls, hn::Set(di, 16));
    // 1 .. 15, 17 and 18: parts of a person that are not clothing.
    const hn::Mask<Ints> other =
        hn::AndNot(is16, hn::And(hn::Gt(cls, hn::Zero(di)), hn::Lt(cls, hn::Set(di, 19))));
    FloatV value = hn::IfThenElseZero(hn::RebindMask(d, is16), one);
    if (c.matte_term) {
      FloatV m = zero;
      if (c.matte0 != nullptr) {
        m = mix_taps(c.matte0, c.matte1, hn::LoadU(di, c.tap0 + x), hn::LoadU(di, c.tap1 + x),
                     hn::LoadU(d, c.tap_t + x), splat(c.ty));
      }
      // smooth_unit((m - 0.52) / 0.33) × the chin ramp; m is a number in 0 .. 1.
      FloatV t = hn::Div(hn::Sub(m, splat(0.52f)), splat(0.33f));
      t = hn::Min(hn::Max(t, zero), one);
      const FloatV s = hn::Mul(hn::Mul(t, t), hn::Sub(splat(3.0f), hn::Mul(splat(2.0f), t)));
      const FloatMask rest = hn::RebindMask(d, hn::Or(is16, other));
      value = hn::Or(value, hn::IfThenZeroElse(rest, hn::Mul(s, splat(c.ramp))));
    }
    value = hn::IfThenZeroElse(skin, value);
    hn::StoreU(value, d, mask + x);
    const FloatMask on = hn::Gt(value, splat(0.005f));
    if (!hn::AllFalse(d, on)) {
      if (first < 0) first = x + static_cast<std::uint32_t>(hn::FindFirstTrue(d, on));
      HWY_ALIGN float lanes[HWY_MAX_BYTES / sizeof(float)];
      hn::Store(value, d, lanes);
      std::uint32_t j = n - 1;
      while (!(lanes[j] > 0.005f)) --j;
      last = x + j;
    }
  }
  return x_end;
}

// blend_pixel a vector of pixels at a time (pixels at or below 0.005 in the mask keep their four
// bytes): the same operations lane by lane, the exponential per pixel with std::exp as there.
std::uint32_t blend_row(const std::uint8_t* px, const float* fine, const float* coarse,
                        const float* mask, float a, float lace, std::uint32_t x0, std::uint32_t x1,
                        std::uint8_t* out) {
  const Floats d;
  const Ints di;
  const auto n = static_cast<std::uint32_t>(hn::Lanes(d));
  const FloatV zero = hn::Zero(d);
  const FloatV one = splat(1.0f);
  const IntV low = hn::Set(di, 0xFF);
  const IntV alpha = hn::Set(di, static_cast<std::int32_t>(0xFF000000u));
  const FloatV keep = splat(1.0f - lace);
  const auto* pixels = reinterpret_cast<const std::int32_t*>(px);
  auto* dst = reinterpret_cast<std::int32_t*>(out);
  std::uint32_t x = x0;
  for (; x + n <= x1; x += n) {
    const FloatV m = hn::LoadU(d, mask + x);
    const FloatMask on = hn::Gt(m, splat(0.005f));
    const IntV src = hn::LoadU(di, pixels + x);
    if (hn::AllFalse(d, on)) {
      hn::StoreU(src, di, dst + x);
      continue;
    }
    FloatV fi[3], co[3];
    hn::LoadInterleaved3(d, fine + std::size_t{x} * 3, fi[0], fi[1], fi[2]);
    hn::LoadInterleaved3(d, coarse + std::size_t{x} * 3, co[0], co[1], co[2]);
    FloatV e = zero;
    for (int k = 0; k < 3; ++k) e = hn::Add(e, hn::Abs(hn::Sub(fi[k], co[k])));
    e = hn::Div(e, splat(3.0f));
    HWY_ALIGN float arg[HWY_MAX_BYTES / sizeof(float)];
    HWY_ALIGN float ms[HWY_MAX_BYTES / sizeof(float)];
    hn::Store(hn::Div(hn::Mul(hn::Neg(e), e), splat(3872.0f)), d, arg);
    hn::Store(m, d, ms);
    for (std::uint32_t j = 0; j < n; ++j) arg[j] = ms[j] > 0.005f ? std::exp(arg[j]) : 0.0f;
    const FloatV t = hn::Mul(
        hn::Mul(hn::Add(splat(0.35f), hn::Mul(splat(0.65f), hn::Load(d, arg))), m), splat(a));
    const FloatV f = hn::Sub(one, hn::Mul(hn::Mul(splat(0.75f), t), keep));
    const FloatV rest = hn::Sub(one, t);
    IntV colour = alpha;
    for (int k = 0; k < 3; ++k) {
      const FloatV p = hn::ConvertTo(d, hn::And(hn::ShiftRightSame(src, 8 * k), low));
      FloatV v = hn::Add(co[k], hn::Mul(hn::Sub(fi[k], co[k]), rest));
      v = hn::Add(v, hn::Mul(hn::Sub(p, fi[k]), f));
      v = hn::Min(hn::Max(v, zero), splat(255.0f));
      colour = hn::Or(colour, hn::ShiftLeftSame(hn::ConvertTo(di, v), 8 * k));
    }
    hn::StoreU(hn::IfThenElse(hn::RebindMask(di, on), colour, src), di, dst + x);
  }
  return x;
}

const DewrinkleRows kRows = {resample_rows, clothing_row, blend_row};

}  // namespace zavren::posture_clothes_ai::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::posture_clothes_ai::detail {

namespace {

std::uint32_t resample_rows_none(contracts::ConstPlane8View, std::uint32_t, float,
                                 const std::int32_t*, const std::int32_t*, const float*,
                                 const std::array<float, 256>&, std::uint32_t, std::uint32_t,
                                 contracts::PlaneF32View) {
  return 0;
}
std::uint32_t clothing_row_none(const ClothingRow&, std::uint32_t, float*, std::int64_t&,
                                std::int64_t&) {
  return 0;
}
std::uint32_t blend_row_none(const std::uint8_t*, const float*, const float*, const float*, float,
                             float, std::uint32_t x0, std::uint32_t, std::uint8_t*) {
  return x0;
}

}  // namespace

// The plain forms leave every column to the plain loops of the kernel.
const DewrinkleRows kPlainDewrinkleRows = {resample_rows_none, clothing_row_none, blend_row_none};

const DewrinkleRows& dewrinkle_rows() {
  return tool_common::pick_vector_form(kPlainDewrinkleRows, N_AVX2::kRows, N_AVX3::kRows);
}

}  // namespace zavren::posture_clothes_ai::detail

#endif  // HWY_ONCE
