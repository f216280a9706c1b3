// The vector form of the compositor's row, written once with Highway for AVX2 and AVX-512
// (foreach_target.h compiles this file once per target); composite_backdrop_row_plain in
// compositor.cpp is the reference. The backdrop pixel each photo pixel shows is gathered a vector
// at a time; the ground shadow's exponential is Highway's.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "compositor_rows.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this name again for each further target, so it has to follow the file
// if that is renamed.
#define HWY_TARGET_INCLUDE "compositor_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// After highway.h: the math functions of the target being compiled.
#include <hwy/contrib/math/math-inl.h>

#include "zavren/tool_common/vector_pixels-inl.h"

// Turns on the target's instruction set for the functions up to HWY_AFTER_NAMESPACE; the two must
// stay paired.
HWY_BEFORE_NAMESPACE();
namespace zavren::backdrops::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;

namespace {

using V = FloatV;

// round(clamp(s, 0, 1) × (n − 1)), half away from zero, as an index.
HWY_INLINE hn::Vec<Ints> place(V s, std::uint32_t n) {
  // The clamp bounds the index to 0 … n − 1, which keeps the gather inside the backdrop. For n =
  // 4, s = 0.5 gives 1.5 and so index 2.
  return round_half_away(hn::Mul(clamp_unit(s), splat(static_cast<float>(n - 1))));
}

}  // namespace

// Whatever depends on y alone is computed once as a scalar, and branches on single pixels become
// masks that choose between the old and the new value.
void composite_row(const Composite& c, std::uint32_t y, std::uint8_t* out) {
  const Floats d;
  const Ints di;
  const V one = splat(1.0f);
  const float v = static_cast<float>(y) / static_cast<float>(std::max(c.H - 1, 1u));
  const float X = (c.gn - 1.0f) * c.hm * 0.85f + 1.0f;
  const std::size_t row0 = std::size_t{y} * c.W;
  // Seen as one 32-bit word per pixel, so the gather's indices count pixels, not bytes.
  const auto* backdrop = reinterpret_cast<const std::int32_t*>(c.backdrop);
  const float py = (v - 0.5f - c.off_y) / c.sc;
  // The photo row copied in, so the vector code reads and writes whole vectors in place.
  std::copy(c.photo + row0 * 4, c.photo + (row0 + c.W) * 4, out);
  for_pixel_vectors(out, c.W, [&](std::uint8_t* px, std::size_t x) {
    const std::size_t lanes = hn::Lanes(d);
    // Pixels left in the row for this vector: with W = 1003 and 8 lanes, the one at x = 1000 has
    // 3.
    const std::size_t have = std::min<std::size_t>(lanes, c.W - x);
    const FloatV u = unit_columns(x, c.W);
    // Placement: scale about the middle, offset, quarter turn, mirror.
    const V pxv = hn::Div(hn::Sub(hn::Sub(u, splat(0.5f)), splat(c.off_x)), splat(c.sc));
    V sx = hn::Add(pxv, splat(0.5f));
    V sy = splat(py + 0.5f);
    // After a quarter turn the source column depends on the row alone and is the same in all
    // lanes.
    if (c.turn == 90) {
      sx = splat(py + 0.5f);
      sy = hn::Sub(splat(0.5f), pxv);
    } else if (c.turn == 180) {
      sx = hn::Sub(splat(0.5f), pxv);
      sy = splat(0.5f - py);
    } else if (c.turn == 270) {
      sx = splat(0.5f - py);
      sy = hn::Add(pxv, splat(0.5f));
    }
    if (c.flip) sx = hn::Sub(one, sx);
    // This is by × W + bx in signed 32-bit lanes, the reason why compose_backdrop_with_image uses
    // the plain form for larger pixel counts.
    const auto index = hn::Add(hn::Mul(place(sy, c.H), hn::Set(di, static_cast<std::int32_t>(c.W))),
                               place(sx, c.W));
    const auto bpx = hn::BitCast(Units(), hn::GatherIndex(di, backdrop, index));
    const auto unit = [&](hn::Vec<Units> bits) {
      return hn::Div(hn::ConvertTo(d, hn::BitCast(di, hn::And(bits, hn::Set(Units(), 0xFFu)))),
                     splat(255.0f));
    };
    // Red is the lowest byte of the word, so shifts by 8 and 16 bring green and blue down to where
    // `unit` masks them.
    V B[3] = {unit(bpx), unit(hn::ShiftRight<8>(bpx)), unit(hn::ShiftRight<16>(bpx))};
    HWY_ALIGN float tail[2][HWY_MAX_BYTES / sizeof(float)] = {};
    const float* kp = c.k + row0 + x;
    const float* rp = c.rim != nullptr ? c.rim + row0 + x : nullptr;
    // Loading a whole vector at the row's end would run into the next row, or past the end of the
    // matte on the last one. The short remainder is copied into zeroed arrays first, so spare
    // lanes see K = 0.
    if (have < lanes) {
      std::copy(kp, kp + have, tail[0]);
      kp = tail[0];
      if (rp != nullptr) {
        std::copy(rp, rp + have, tail[1]);
        rp = tail[1];
      }
    }
    const V K = hn::LoadU(d, kp);
    const Rgba photo = load_rgba_units(px);
    V S[3] = {photo.r, photo.g, photo.b};

    if (c.shadow) {
      const V du = hn::Div(hn::Sub(u, splat(c.cx)), splat(c.rx));
      const float dv = (v - c.fy) / 0.045f;
      const V dist = hn::Add(hn::Mul(du, du), splat(dv * dv));
      const auto near = hn::Lt(dist, splat(2.5f));
      // The exponential is the costly part, so a vector wholly outside the shadow skips it. In a
      // mixed vector the mask leaves the outside lanes as they were.
      if (!hn::AllFalse(d, near)) {
        const V keep = hn::Sub(one, hn::Mul(hn::Mul(hn::Mul(hn::Sub(one, K), splat(c.gs)),
                                                    hn::Exp(d, hn::Mul(splat(-1.4f), dist))),
                                            splat(0.52f)));
        for (V& b : B) b = hn::IfThenElse(near, hn::Mul(b, keep), b);
      }
    }
    if (c.hm > 0.01f) {
      // Lanes with almost no subject keep S untouched, as the plain form's branch does.
      const auto on = hn::Gt(K, splat(0.02f));
      const V l = hn::Add(hn::Add(hn::Mul(splat(0.299f), S[0]), hn::Mul(splat(0.587f), S[1])),
                          hn::Mul(splat(0.114f), S[2]));
      const V w = clamp_between(hn::Sub(one, l), 0.15f, 0.9f);
      for (int ch = 0; ch < 3; ++ch) {
        V t =
            hn::Mul(splat((c.stats.q[ch] - 1.0f) * c.hm * 0.48f + 1.0f), hn::Mul(S[ch], splat(X)));
        t = hn::Add(t, hn::Mul(hn::Mul(hn::Mul(hn::Sub(splat(c.stats.m[ch]), t), splat(c.hm)), w),
                               splat(0.14f)));
        S[ch] = hn::IfThenElse(on, clamp_between(t, 0.0f, 1.0f), S[ch]);
      }
    }
    if (c.rw > 0.05f && rp != nullptr) {
      V r = clamp_between(hn::Sub(K, hn::LoadU(d, rp)), 0.0f, 1.0f);
      // The mask is taken from r before it is scaled; taken afterwards, the 0.02 threshold would
      // cut off more of the rim than in the plain form.
      const auto on = hn::And(hn::Gt(K, splat(0.12f)), hn::Gt(r, splat(0.02f)));
      r = hn::Mul(hn::Mul(r, splat(c.rw)), splat(0.52f));
      const V z = hn::Sub(one, hn::Mul(splat(0.55f), r));
      for (int ch = 0; ch < 3; ++ch) {
        const V lit = clamp_between(
            hn::Add(hn::Mul(hn::Min(hn::Mul(splat(1.25f), B[ch]), one), r), hn::Mul(S[ch], z)),
            0.0f, 1.0f);
        S[ch] = hn::IfThenElse(on, lit, S[ch]);
      }
    }
    V e = clamp_between(hn::Mul(hn::Mul(splat(4.0f), K), hn::Sub(one, K)), 0.0f, 1.0f);
    // Likewise tested on the unscaled edge weight.
    const auto edge = hn::Gt(e, splat(0.02f));
    e = hn::Mul(e, splat(c.rw * 0.22f + c.dc * 0.42f));
    for (int ch = 0; ch < 3; ++ch) {
      S[ch] =
          hn::IfThenElse(edge, hn::Add(hn::Mul(S[ch], hn::Sub(one, e)), hn::Mul(B[ch], e)), S[ch]);
    }
    const V rest = hn::Sub(one, K);
    IntV level[3];
    for (int ch = 0; ch < 3; ++ch) {
      level[ch] = unit_levels(hn::Add(hn::Mul(B[ch], rest), hn::Mul(S[ch], K)));
    }
    // The constant sets the top byte of each pixel, making the result opaque whatever alpha the
    // photo had.
    store_rgba(level[0], level[1], level[2], hn::Set(Units(), 0xFF000000u), px);
  });
}

}  // namespace zavren::backdrops::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::backdrops::detail {

namespace {

// Outside the per-target part and under HWY_ONCE, so the table is defined a single time. N_AVX3 is
// Highway's namespace for its AVX-512 target.
constexpr CompositeRowForm kCompositeRow[] = {composite_backdrop_row_plain, N_AVX2::composite_row,
                                              N_AVX3::composite_row};

}  // namespace

// The three entries go in the order plain, AVX2, AVX-512; a change to the table's order has to be
// made here too.
CompositeRowForm composite_row_form() {
  return tool_common::pick_vector_form(kCompositeRow[0], kCompositeRow[1], kCompositeRow[2]);
}

}  // namespace zavren::backdrops::detail

#endif  // HWY_ONCE
