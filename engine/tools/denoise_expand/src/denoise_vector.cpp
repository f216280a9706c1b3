// The vector forms of the denoise's row loops, written once with Highway for AVX2 and AVX-512
// (foreach_target.h compiles this file once per target). Each lane does the plain form's float
// operations in the same order, exp_approx included, without fused multiply-adds, so every path
// gives the plain path's bytes; a row's last part-vector takes the same code through masked loads
// and stores.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "denoise_rows.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "denoise_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "zavren/tool_common/vector_pixels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zavren::denoise_expand::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;

// sw < 1e-5 ? 1e-5 : sw, the plain forms' floor under a sum of weights.
HWY_INLINE FloatV at_least_tiny(FloatV sw) {
  return hn::IfThenElse(hn::Lt(sw, splat(0.00001f)), splat(0.00001f), sw);
}

// A vector of weights read once for the three sums it goes into. GCC turns a plain load used
// three times into three reads from memory, which the sums' loops then wait on; a masked load
// (`every` has every lane on, which the compiler cannot see) is read once and kept in a register.
template <class Cols>
HWY_INLINE FloatV load_once(const Cols& c, hn::Mask<Floats> every, const float* p) {
  if constexpr (std::is_same_v<Cols, Columns<false>>) {
    return hn::MaskedLoad(every, Floats(), p);
  } else {
    return c.load(Floats(), p);
  }
}

// A mask with every lane on for a row of at least one vector's columns [xa, xb).
HWY_INLINE hn::Mask<Floats> every_lane(std::int64_t xa, std::int64_t xb) {
  return hn::FirstN(Floats(), static_cast<std::size_t>(xb - xa));
}

// The forward colour weights of one offset (colour_weight_body), two vectors at a time so that
// the long chain of one exponential's series overlaps the other's.
void colour_weight(const float* Y0, const float* B0, const float* R0, std::ptrdiff_t off,
                   std::int64_t xa, std::int64_t xb, float wy, float wc, float* out) {
  const Floats d;
  const FloatV vy = splat(wy);
  const FloatV vc = splat(wc);
  const auto one = [&](std::int64_t x, const auto& c) {
    const FloatV ey = hn::Sub(c.load(d, Y0 + off + x), c.load(d, Y0 + x));
    const FloatV eb = hn::Sub(c.load(d, B0 + off + x), c.load(d, B0 + x));
    const FloatV er = hn::Sub(c.load(d, R0 + off + x), c.load(d, R0 + x));
    const FloatV cc = hn::Add(hn::Mul(eb, eb), hn::Mul(er, er));
    const FloatV arg = hn::Sub(hn::Mul(hn::Neg(hn::Mul(ey, ey)), vy), hn::Mul(cc, vc));
    c.store(exp_approx(arg), d, out + x);
  };
  const auto n = static_cast<std::int64_t>(hn::Lanes(d));
  std::int64_t x = xa;
  for (; x + 2 * n <= xb; x += 2 * n) {
    one(x, Columns<false>{});
    one(x + n, Columns<false>{});
  }
  for_column_vectors(x, xb, one);
}

// One window row's weights added to the colour sums (colour_add_body), in the window's order.
template <int N>
void colour_add(const float* const* wgt, const float* Bn, const float* Rn, std::int64_t xa,
                std::int64_t xb, float* sw, float* sb, float* sr) {
  constexpr int r = (N - 1) / 2;
  const Floats d;
  const float* g[N];
  for (int j = 0; j < N; ++j) g[j] = wgt[j];
  const hn::Mask<Floats> every = every_lane(xa, xb);
  for_column_vectors(xa, xb, [&](std::int64_t x, const auto& c) {
    FloatV a = c.load(d, sw + x);
    FloatV b = c.load(d, sb + x);
    FloatV e = c.load(d, sr + x);
    for (int j = 0; j < N; ++j) {
      const FloatV wj = load_once(c, every, g[j] + x);
      a = hn::Add(a, wj);
      b = hn::Add(b, hn::Mul(wj, c.load(d, Bn + x + j - r)));
      e = hn::Add(e, hn::Mul(wj, c.load(d, Rn + x + j - r)));
    }
    c.store(a, d, sw + x);
    c.store(b, d, sb + x);
    c.store(e, d, sr + x);
  });
}

// The colour sums turned into Cb and Cr (colour_finish_body and colour_value).
void colour_finish(const float* B0, const float* R0, const float* sw, const float* sb,
                   const float* sr, std::int64_t xa, std::int64_t xb, float cs, float* cb_out,
                   float* cr_out) {
  const Floats d;
  const FloatV vcs = splat(cs);
  for_column_vectors(xa, xb, [&](std::int64_t x, const auto& c) {
    const FloatV a = at_least_tiny(c.load(d, sw + x));
    const FloatV b0 = c.load(d, B0 + x);
    const FloatV r0 = c.load(d, R0 + x);
    c.store(hn::Add(b0, hn::Mul(vcs, hn::Sub(hn::Div(c.load(d, sb + x), a), b0))), d, cb_out + x);
    c.store(hn::Add(r0, hn::Mul(vcs, hn::Sub(hn::Div(c.load(d, sr + x), a), r0))), d, cr_out + x);
  });
}

// Squared differences between a row and the row `off` further on (square_diff_body).
void square_diff(const float* Y0, std::ptrdiff_t off, std::int64_t xa, std::int64_t xb,
                 float* out) {
  const Floats d;
  for_column_vectors(xa, xb, [&](std::int64_t x, const auto& c) {
    const FloatV diff = hn::Sub(c.load(d, Y0 + x), c.load(d, Y0 + off + x));
    c.store(hn::Mul(diff, diff), d, out + x);
  });
}

// The forward luminance weights (luma_weight_body): the nine squared differences in the patch's
// order, then the weight; two vectors at a time as the colour weights.
void luma_weight(const float* d0, const float* d1, const float* d2, std::int64_t xa,
                 std::int64_t xb, float sp, float hh, float* out) {
  const Floats d;
  const FloatV vs = splat(sp);
  const FloatV neg_hh = splat(-hh);
  const auto one = [&](std::int64_t x, const auto& c) {
    FloatV ssd = c.load(d, d0 + x - 1);
    ssd = hn::Add(ssd, c.load(d, d0 + x));
    ssd = hn::Add(ssd, c.load(d, d0 + x + 1));
    ssd = hn::Add(ssd, c.load(d, d1 + x - 1));
    ssd = hn::Add(ssd, c.load(d, d1 + x));
    ssd = hn::Add(ssd, c.load(d, d1 + x + 1));
    ssd = hn::Add(ssd, c.load(d, d2 + x - 1));
    ssd = hn::Add(ssd, c.load(d, d2 + x));
    ssd = hn::Add(ssd, c.load(d, d2 + x + 1));
    const FloatV arg = hn::Div(hn::Mul(neg_hh, ssd), splat(9.0f));
    c.store(hn::Mul(vs, exp_approx(arg)), d, out + x);
  };
  const auto n = static_cast<std::int64_t>(hn::Lanes(d));
  std::int64_t x = xa;
  for (; x + 2 * n <= xb; x += 2 * n) {
    one(x, Columns<false>{});
    one(x + n, Columns<false>{});
  }
  for_column_vectors(x, xb, one);
}

// The luminance sums over the five offsets of a search row (luma_add_body).
void luma_add(const float* const* wgt, const float* V, std::int64_t xa, std::int64_t xb, float* sw,
              float* sv) {
  const Floats d;
  const float* g[5] = {wgt[0], wgt[1], wgt[2], wgt[3], wgt[4]};
  const hn::Mask<Floats> every = every_lane(xa, xb);
  for_column_vectors(xa, xb, [&](std::int64_t x, const auto& c) {
    FloatV a = c.load(d, sw + x);
    FloatV b = c.load(d, sv + x);
    for (int j = 0; j < 5; ++j) {
      const FloatV wj = load_once(c, every, g[j] + x);
      a = hn::Add(a, wj);
      b = hn::Add(b, hn::Mul(wj, c.load(d, V + x + j - 2)));
    }
    c.store(a, d, sw + x);
    c.store(b, d, sv + x);
  });
}

// A pixel's luminance from its sums (luma_value): the branches become a choice between the two
// estimates, each formed as the plain form forms it.
void luma_finish(const float* Y0, const float* sw, const float* sv, std::int64_t xa,
                 std::int64_t xb, LumaFinish f, float* out) {
  const Floats d;
  const FloatV m = splat(f.m);
  const FloatV over = splat(0.55f * f.m);
  const FloatV share = splat(0.28f * f.d);
  const FloatV l = splat(f.l);
  const FloatV zero = hn::Zero(d);
  const FloatV one = splat(1.0f);
  for_column_vectors(xa, xb, [&](std::int64_t x, const auto& c) {
    const FloatV y0 = c.load(d, Y0 + x);
    FloatV est = hn::Div(c.load(d, sv + x), at_least_tiny(c.load(d, sw + x)));
    const FloatV diff = hn::Sub(y0, est);
    const FloatV mag = hn::Abs(diff);
    const FloatV far = hn::CopySign(hn::Sub(mag, over), diff);
    const FloatV near = hn::Mul(share, diff);
    est = hn::Add(est, hn::IfThenElse(hn::Gt(mag, m), far, near));
    // est < 0 ? 0 : (1 < est ? 1 : est): a value that is not a number stays so.
    est = hn::IfThenElse(hn::Lt(est, zero), zero, hn::IfThenElse(hn::Lt(one, est), one, est));
    c.store(hn::Add(y0, hn::Mul(l, hn::Sub(est, y0))), d, out + x);
  });
}

// The sharpen of one row (sharpen_body).
void sharpen(const float* up, const float* mid, const float* down, std::int64_t xa, std::int64_t xb,
             float s, float* out) {
  const Floats d;
  const FloatV gain = splat(s);
  const FloatV two = splat(2.0f);
  const FloatV zero = hn::Zero(d);
  const FloatV one = splat(1.0f);
  for_column_vectors(xa, xb, [&](std::int64_t x, const auto& c) {
    FloatV blur = hn::Add(zero, c.load(d, up + x - 1));
    blur = hn::Add(blur, hn::Mul(two, c.load(d, up + x)));
    blur = hn::Add(blur, c.load(d, up + x + 1));
    blur = hn::Add(blur, hn::Mul(two, c.load(d, mid + x - 1)));
    blur = hn::Add(blur, hn::Mul(splat(4.0f), c.load(d, mid + x)));
    blur = hn::Add(blur, hn::Mul(two, c.load(d, mid + x + 1)));
    blur = hn::Add(blur, c.load(d, down + x - 1));
    blur = hn::Add(blur, hn::Mul(two, c.load(d, down + x)));
    blur = hn::Add(blur, c.load(d, down + x + 1));
    blur = hn::Div(blur, splat(16.0f));
    const FloatV v = c.load(d, mid + x);
    // detail > -0.14 ? detail : -0.14, then detail < 0.14 ? detail : 0.14.
    const FloatV detail = hn::Min(hn::Max(hn::Sub(v, blur), splat(-0.14f)), splat(0.14f));
    const FloatV r = hn::Add(v, hn::Mul(hn::Mul(detail, splat(1.15f)), gain));
    // r > 0 ? (r < 1 ? r : 1) : 0.
    c.store(hn::IfThenElse(hn::Gt(r, zero), hn::Min(r, one), zero), d, out + x);
  });
}

// Back to bytes (bytes_body): each channel clamped to 0..1, then its level as round_byte_vec
// gives it (unit_levels is that rule for every value), alpha copied.
void bytes(const float* y, const float* cb, const float* cr, const std::uint8_t* in, std::size_t n,
           std::uint8_t* out) {
  const Floats d;
  const Units du;
  const auto* src = reinterpret_cast<const std::uint32_t*>(in);
  auto* dst = reinterpret_cast<std::uint32_t*>(out);
  for_column_vectors(0, static_cast<std::int64_t>(n), [&](std::int64_t x, const auto& c) {
    const FloatV vy = c.load(d, y + x);
    const FloatV vb = c.load(d, cb + x);
    const FloatV vr = c.load(d, cr + x);
    const FloatV r = hn::Add(vy, hn::Mul(splat(1.402f), vr));
    const FloatV g =
        hn::Sub(hn::Sub(vy, hn::Mul(splat(0.344136f), vb)), hn::Mul(splat(0.714136f), vr));
    const FloatV b = hn::Add(vy, hn::Mul(splat(1.772f), vb));
    const auto level = [](FloatV v) { return unit_levels(clamp_unit(v)); };
    const auto u = [&](IntV v) { return hn::BitCast(du, v); };
    const auto rgb =
        hn::Or(hn::Or(u(level(r)), hn::ShiftLeft<8>(u(level(g)))), hn::ShiftLeft<16>(u(level(b))));
    const auto alpha = hn::And(c.load(du, src + x), hn::Set(du, 0xFF000000u));
    c.store(hn::Or(rgb, alpha), du, dst + x);
  });
}

// e^v in place for n values (exp_approx of each).
void exps(float* v, std::size_t n) {
  const Floats d;
  for_column_vectors(0, static_cast<std::int64_t>(n), [&](std::int64_t x, const auto& c) {
    c.store(exp_approx(c.load(d, v + x)), d, v + x);
  });
}

// Bytes to Y, Cb and Cr (planes_body): each byte over 255 as the plain division gives it.
void planes(const std::uint8_t* in, std::size_t n, float* y, float* cb, float* cr) {
  const Floats d;
  const Units du;
  const auto* src = reinterpret_cast<const std::uint32_t*>(in);
  for_column_vectors(0, static_cast<std::int64_t>(n), [&](std::int64_t x, const auto& c) {
    const auto raw = c.load(du, src + x);
    const auto byte = hn::Set(du, 0xFFu);
    const auto unit = [&](hn::Vec<Units> v) {
      return hn::Div(hn::ConvertTo(d, hn::BitCast(Ints(), hn::And(v, byte))), splat(255.0f));
    };
    const FloatV r = unit(raw);
    const FloatV g = unit(hn::ShiftRight<8>(raw));
    const FloatV b = unit(hn::ShiftRight<16>(raw));
    const FloatV luma = hn::Add(hn::Add(hn::Mul(splat(contracts::kRec601Weights[0]), r),
                                        hn::Mul(splat(contracts::kRec601Weights[1]), g)),
                                hn::Mul(splat(contracts::kRec601Weights[2]), b));
    c.store(luma, d, y + x);
    c.store(hn::Add(hn::Sub(hn::Mul(splat(-0.168736f), r), hn::Mul(splat(0.331264f), g)),
                    hn::Mul(splat(0.5f), b)),
            d, cb + x);
    c.store(hn::Sub(hn::Sub(hn::Mul(splat(0.5f), r), hn::Mul(splat(0.418688f), g)),
                    hn::Mul(splat(0.081312f), b)),
            d, cr + x);
  });
}

const DenoiseRows kRows = {colour_weight, colour_add<5>, colour_add<7>, colour_finish,
                           square_diff,   luma_weight,   luma_add,      luma_finish,
                           sharpen,       bytes,         exps,          planes};

}  // namespace zavren::denoise_expand::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::denoise_expand::detail {

namespace {

void colour_weight_plain(const float* Y0, const float* B0, const float* R0, std::ptrdiff_t off,
                         std::int64_t xa, std::int64_t xb, float wy, float wc, float* out) {
  colour_weight_body(Y0, B0, R0, off, xa, xb, wy, wc, out);
}
template <int N>
void colour_add_plain(const float* const* wgt, const float* Bn, const float* Rn, std::int64_t xa,
                      std::int64_t xb, float* sw, float* sb, float* sr) {
  colour_add_body<N>(wgt, Bn, Rn, xa, xb, sw, sb, sr);
}
void colour_finish_plain(const float* B0, const float* R0, const float* sw, const float* sb,
                         const float* sr, std::int64_t xa, std::int64_t xb, float cs, float* cb_out,
                         float* cr_out) {
  colour_finish_body(B0, R0, sw, sb, sr, xa, xb, cs, cb_out, cr_out);
}
void square_diff_plain(const float* Y0, std::ptrdiff_t off, std::int64_t xa, std::int64_t xb,
                       float* out) {
  square_diff_body(Y0, off, xa, xb, out);
}
void luma_weight_plain(const float* d0, const float* d1, const float* d2, std::int64_t xa,
                       std::int64_t xb, float sp, float hh, float* out) {
  luma_weight_body(d0, d1, d2, xa, xb, sp, hh, out);
}
void luma_add_plain(const float* const* wgt, const float* V, std::int64_t xa, std::int64_t xb,
                    float* sw, float* sv) {
  luma_add_body(wgt, V, xa, xb, sw, sv);
}
void luma_finish_plain(const float* Y0, const float* sw, const float* sv, std::int64_t xa,
                       std::int64_t xb, LumaFinish f, float* out) {
  luma_finish_body(Y0, sw, sv, xa, xb, f, out);
}
void sharpen_plain(const float* up, const float* mid, const float* down, std::int64_t xa,
                   std::int64_t xb, float s, float* out) {
  sharpen_body(up, mid, down, xa, xb, s, out);
}
void bytes_plain(const float* y, const float* cb, const float* cr, const std::uint8_t* in,
                 std::size_t n, std::uint8_t* out) {
  bytes_body(y, cb, cr, in, n, out);
}
void exps_plain(float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) v[i] = tool_common::exp_approx(v[i]);
}
void planes_plain(const std::uint8_t* in, std::size_t n, float* y, float* cb, float* cr) {
  planes_body(in, n, y, cb, cr);
}

}  // namespace

const DenoiseRows kPlainDenoiseRows = {
    colour_weight_plain, colour_add_plain<5>, colour_add_plain<7>, colour_finish_plain,
    square_diff_plain,   luma_weight_plain,   luma_add_plain,      luma_finish_plain,
    sharpen_plain,       bytes_plain,         exps_plain,          planes_plain};

const DenoiseRows& denoise_rows() {
  return tool_common::pick_vector_form(kPlainDenoiseRows, N_AVX2::kRows, N_AVX3::kRows);
}

}  // namespace zavren::denoise_expand::detail

#endif  // HWY_ONCE
