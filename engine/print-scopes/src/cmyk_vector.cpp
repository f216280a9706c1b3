// The vector form of the press conversion of a row, written once with Highway for AVX2 and
// AVX-512 (foreach_target.h compiles this file once per target); cmyk_row_plain is the reference.
#include <algorithm>
#include <cstdint>

#include "cmyk_rows.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for its further targets, so the name has to
// follow this file if it is renamed.
#define HWY_TARGET_INCLUDE "cmyk_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "zavren/tool_common/vector_pixels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zavren::print_scopes::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;

// Converts whole vectors of pixels and leaves the last n % lanes to cmyk_row_plain, so n may be
// any count, zero included. A change to the formula must be made in convert_rgb_to_press_cmyk as
// well, or the pixels of one row would differ by position.
void cmyk_row(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, CmykPressProfile profile) {
  const Floats d;
  const Units du;
  const std::size_t lanes = hn::Lanes(d);
  const PressProfileConstants& p = press_profile_constants(profile);
  const FloatV zero = hn::Zero(d), one = hn::Set(d, 1.0f);
  const auto clamp01 = [&](FloatV v) { return hn::Min(hn::Max(v, zero), one); };
  const FloatV limit = hn::Set(d, p.total_ink_limit);
  std::size_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    const Rgba px = load_rgba_units(src + x * 4);
    const FloatV v = hn::Max(hn::Max(px.r, px.g), px.b);
    const FloatV k = clamp01(hn::Mul(hn::Sub(one, v), hn::Set(d, p.black_generation)));
    // For black with full black generation, 1 - k is 0; the floor keeps the three divisions below
    // finite.
    const FloatV rest = hn::Max(hn::Sub(one, k), hn::Set(d, 0.0001f));
    FloatV c = clamp01(hn::Div(hn::Sub(hn::Sub(one, px.r), k), rest));
    FloatV m = clamp01(hn::Div(hn::Sub(hn::Sub(one, px.g), k), rest));
    FloatV y = clamp01(hn::Div(hn::Sub(hn::Sub(one, px.b), k), rest));
    const FloatV inks = hn::Add(hn::Add(c, m), y);
    const auto over = hn::Gt(hn::Add(inks, k), limit);
    // Black is kept and only C, M and Y shrink, by (limit - k) / (c + m + y). With a limit of 3.0,
    // k = 0.6 and inks of 2.7, the factor is 2.4 / 2.7, about 0.89, and the total comes down to
    // 3.0. Lanes within the limit keep their values, and the division is skipped when no lane is
    // over.
    if (!hn::AllFalse(d, over)) {
      const FloatV f =
          hn::Div(hn::Max(hn::Sub(limit, k), zero), hn::Max(inks, hn::Set(d, 0.0001f)));
      c = hn::IfThenElse(over, clamp01(hn::Mul(c, f)), c);
      m = hn::IfThenElse(over, clamp01(hn::Mul(m, f)), m);
      y = hn::IfThenElse(over, clamp01(hn::Mul(y, f)), y);
    }
    const auto u = [&](FloatV ink) { return hn::BitCast(du, unit_levels(ink)); };
    // C goes into the lowest byte of each lane and K into the highest, so a little-endian store
    // lays them down as C, M, Y, K.
    const auto out = hn::Or(hn::Or(u(c), hn::ShiftLeft<8>(u(m))),
                            hn::Or(hn::ShiftLeft<16>(u(y)), hn::ShiftLeft<24>(u(k))));
    hn::StoreU(out, du, reinterpret_cast<std::uint32_t*>(dst + x * 4));
  }
  cmyk_row_plain(src + x * 4, dst + x * 4, n - x, profile);
}

}  // namespace zavren::print_scopes::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::print_scopes::detail {

namespace {

// cmyk_row_form picks by index, so the order must stay plain, AVX2, AVX-512 (which Highway calls
// AVX3).
constexpr CmykRowForm kCmykRow[] = {cmyk_row_plain, N_AVX2::cmyk_row, N_AVX3::cmyk_row};

}  // namespace

// Drops the gamut flag and ink total of each pixel, as the TIFF stores only the four inks.
void cmyk_row_plain(const std::uint8_t* src, std::uint8_t* dst, std::size_t n,
                    CmykPressProfile profile) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* px = src + i * 4;
    const PressCmykPixel ink =
        convert_rgb_to_press_cmyk({px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f}, profile);
    std::uint8_t* out = dst + i * 4;
    out[0] = ink.c;
    out[1] = ink.m;
    out[2] = ink.y;
    out[3] = ink.k;
  }
}

CmykRowForm cmyk_row_form() {
  return tool_common::pick_vector_form(kCmykRow[0], kCmykRow[1], kCmykRow[2]);
}

}  // namespace zavren::print_scopes::detail

#endif  // HWY_ONCE
