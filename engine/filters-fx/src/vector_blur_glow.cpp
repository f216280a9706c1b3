// The vector forms of the box blur's passes, the soft glow's bright pass and composite and the
// tilt-shift's composite, written once with Highway for AVX2 and AVX-512 (foreach_target.h
// compiles this file once per target); the plain forms beside the kernels are the reference.
//
// The column pass keeps a running sum down the band instead of adding its 2r + 1 rows again for
// every output row, and the row pass adds its taps lane by lane across the row; both add in
// another order than the plain forms, which moves a value by a few units in the last place,
// inside the tolerance once it is a byte.
#include <algorithm>
#include <cstdint>

#include "vector_forms.hpp"
#include "zavren/tool_common/thread_arena.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "vector_blur_glow.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "zavren/tool_common/vector_pixels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zavren::filters_fx::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;

std::size_t clamped(std::int64_t i, std::uint32_t n) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, std::int64_t{n} - 1));
}

// Each output value is the mean of its 2r + 1 neighbours along the row (three floats a pixel),
// the edge pixels repeated. The columns whose window stays inside the row take it from sums of
// runs of 2, 4, 8 … neighbours, each level a vector pass over the one below (the window is then
// one run of each power of two its length holds); the 2r at the ends are added one by one.
void box_rows(const float* src, float* dst, std::uint32_t w, std::uint32_t y0, std::uint32_t y1,
              std::uint32_t r) {
  const Floats d;
  const std::size_t lanes = hn::Lanes(d);
  const float div = static_cast<float>(2 * r + 1);
  const auto vdiv = hn::Set(d, div);
  const std::size_t n = std::size_t{w} * 3;
  const std::size_t in0 = std::size_t{r} * 3;      // first value whose window is inside
  const std::size_t in1 = n - std::size_t{r} * 3;  // one past the last
  const std::size_t len = 2 * std::size_t{r} + 1;
  std::size_t levels = 0;  // runs of 2^1 .. 2^levels
  while ((std::size_t{2} << levels) <= len) ++levels;
  tool_common::ThreadArena arena(levels * tool_common::ThreadArena::need<float>(n + lanes));
  float* run[sizeof(std::size_t) * 8] =
      {};  // run[l][i]: the sum of 2^l values from i on, stepping by a pixel
  for (std::size_t l = 1; l <= levels; ++l) run[l] = arena.take<float>(n + lanes);
  const std::int64_t ri = r;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const float* s = src + y * n;
    float* o = dst + y * n;
    // Pixels [x0, x1) from a running sum, as the plain form takes them.
    const auto edge_run = [&](std::int64_t x0, std::int64_t x1) {
      float sum[3] = {0.0f, 0.0f, 0.0f};
      for (std::int64_t k = -ri; k <= ri; ++k) {
        const float* p = s + clamped(x0 + k, w) * 3;
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
      }
      for (std::int64_t x = x0; x < x1; ++x) {
        const float* add = s + clamped(x + ri + 1, w) * 3;
        const float* sub = s + clamped(x - ri, w) * 3;
        for (int c = 0; c < 3; ++c) {
          o[x * 3 + c] = sum[c] / div;
          sum[c] += add[c] - sub[c];
        }
      }
    };
    const std::int64_t wi = w;
    edge_run(0, std::min<std::int64_t>(ri, wi));
    run[0] = const_cast<float*>(s);
    // Level l holds n − 3(2^l − 1) sums.
    for (std::size_t l = 1; l <= levels; ++l) {
      const std::size_t step = 3 * (std::size_t{1} << (l - 1));
      const std::size_t count = n - 3 * ((std::size_t{1} << l) - 1);
      std::size_t i = 0;
      for (; i + lanes <= count; i += lanes) {
        hn::StoreU(hn::Add(hn::LoadU(d, run[l - 1] + i), hn::LoadU(d, run[l - 1] + i + step)), d,
                   run[l] + i);
      }
      for (; i < count; ++i) run[l][i] = run[l - 1][i] + run[l - 1][i + step];
    }
    std::size_t i = in0;
    for (; i + lanes <= in1; i += lanes) {
      std::size_t at = i - in0;
      hn::Vec<Floats> sum = hn::Zero(d);
      bool first = true;
      for (std::size_t l = levels + 1; l-- > 0;) {
        if (!(len & (std::size_t{1} << l))) continue;
        const auto part = hn::LoadU(d, run[l] + at);
        sum = first ? part : hn::Add(sum, part);
        first = false;
        at += 3 * (std::size_t{1} << l);
      }
      hn::StoreU(hn::Div(sum, vdiv), d, o + i);
    }
    // The values after the last whole vector, then the right edge.
    edge_run(static_cast<std::int64_t>(i / 3), wi);
  }
}

// Each output value is the mean of its 2r + 1 neighbours down the column, the top and bottom
// rows repeated: strips of columns walked down the band with their running sums in registers.
// The sums start again every kRestart rows (whatever the band), which also bounds their drift.
constexpr std::uint32_t kRestart = 64;
void box_columns(const float* src, float* dst, std::uint32_t w, std::uint32_t h, std::uint32_t y0,
                 std::uint32_t y1, std::uint32_t r) {
  const Floats d;
  const std::size_t lanes = hn::Lanes(d);
  constexpr std::size_t kVectors = 4;
  const std::size_t strip = lanes * kVectors;
  const auto vdiv = hn::Set(d, static_cast<float>(2 * r + 1));
  const std::size_t n = std::size_t{w} * 3;
  const std::int64_t ri = r;
  const auto row = [&](std::int64_t y) { return src + clamped(y, h) * n; };
  // Each strip starts its sums at the last restart row at or above the band, so a value is the
  // same whatever band it falls in.
  const std::uint32_t ys = y0 - y0 % kRestart;
  std::size_t i0 = 0;
  for (; i0 + strip <= n; i0 += strip) {
    hn::Vec<Floats> sum[kVectors] = {hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d)};
    for (std::uint32_t y = ys; y < y1; ++y) {
      if (y == ys || y % kRestart == 0) {
        for (std::size_t v = 0; v < kVectors; ++v) sum[v] = hn::Zero(d);
        for (std::int64_t k = -ri; k <= ri; ++k) {
          const float* s = row(std::int64_t{y} + k) + i0;
          for (std::size_t v = 0; v < kVectors; ++v)
            sum[v] = hn::Add(sum[v], hn::LoadU(d, s + v * lanes));
        }
      }
      if (y >= y0) {
        float* o = dst + y * n + i0;
        for (std::size_t v = 0; v < kVectors; ++v)
          hn::StoreU(hn::Div(sum[v], vdiv), d, o + v * lanes);
      }
      const float* add = row(std::int64_t{y} + ri + 1) + i0;
      const float* sub = row(std::int64_t{y} - ri) + i0;
      for (std::size_t v = 0; v < kVectors; ++v) {
        sum[v] =
            hn::Add(sum[v], hn::Sub(hn::LoadU(d, add + v * lanes), hn::LoadU(d, sub + v * lanes)));
      }
    }
  }
  // The columns left over, one at a time the same way.
  for (std::size_t i = i0; i < n; ++i) {
    float sum = 0.0f;
    for (std::uint32_t y = ys; y < y1; ++y) {
      if (y == ys || y % kRestart == 0) {
        sum = 0.0f;
        for (std::int64_t k = -ri; k <= ri; ++k) sum += row(std::int64_t{y} + k)[i];
      }
      if (y >= y0) dst[y * n + i] = sum / static_cast<float>(2 * r + 1);
      sum += row(std::int64_t{y} + ri + 1)[i] - row(std::int64_t{y} - ri)[i];
    }
  }
}

// The tinted highlights of one RGBA row as RGB floats.
void glow_bright(const std::uint8_t* src, float* glow, std::uint32_t w, float threshold, float span,
                 Rgb tint) {
  const Floats d;
  const std::size_t lanes = hn::Lanes(d);
  const auto t = hn::Set(d, threshold);
  const auto m = hn::Set(d, std::max(span, 0.000001f));
  const auto zero = hn::Zero(d), one = hn::Set(d, 1.0f);
  std::size_t x = 0;
  for (; x + lanes <= w; x += lanes) {
    const Rgba c = load_rgba_units(src + x * 4);
    const auto L =
        hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.299f), c.r), hn::Mul(hn::Set(d, 0.587f), c.g)),
                hn::Mul(hn::Set(d, 0.114f), c.b));
    auto s = hn::Min(hn::Max(hn::Div(hn::Sub(L, t), m), zero), one);
    s = hn::Mul(hn::Mul(s, s), hn::Sub(hn::Set(d, 3.0f), hn::Add(s, s)));
    hn::StoreInterleaved3(hn::Mul(hn::Mul(hn::Set(d, tint.r), s), c.r),
                          hn::Mul(hn::Mul(hn::Set(d, tint.g), s), c.g),
                          hn::Mul(hn::Mul(hn::Set(d, tint.b), s), c.b), d, glow + x * 3);
  }
  glow_bright_plain(src + x * 4, glow + x * 3, w - static_cast<std::uint32_t>(x), threshold, span,
                    tint);
}

// The blurred glow screened over one RGBA row.
void glow_screen(const float* blurred, std::uint8_t* row, std::uint32_t w, float gain) {
  const Floats d;
  const auto g = hn::Set(d, gain);
  for_pixel_vectors(row, w, [&](std::uint8_t* px, std::size_t x) {
    const std::size_t lanes = hn::Lanes(d);
    const std::size_t have = std::min<std::size_t>(lanes, w - x);
    HWY_ALIGN float tail[HWY_MAX_BYTES / sizeof(float) * 3] = {};
    const float* b = blurred + x * 3;
    if (have < lanes) {
      std::copy(b, b + have * 3, tail);
      b = tail;
    }
    hn::Vec<Floats> br, bg, bb;
    hn::LoadInterleaved3(d, b, br, bg, bb);
    const Rgba o = load_rgba_units(px);
    store_rgba(unit_levels(screen_unit(hn::Mul(br, g), o.r)),
               unit_levels(screen_unit(hn::Mul(bg, g), o.g)),
               unit_levels(screen_unit(hn::Mul(bb, g), o.b)), o.raw, px);
  });
}

// One row of the tilt-shift: the blurred copy over the photo, by the distance from the line.
void tilt_row(const TiltRow& t, const float* blurred, std::uint8_t* row) {
  const Floats d;
  const std::size_t lanes = hn::Lanes(d);
  const auto zero = hn::Zero(d), one = hn::Set(d, 1.0f);
  const auto dy = hn::Mul(hn::Set(d, t.v - t.pos_y), hn::Set(d, t.cos_t));
  for_pixel_vectors(row, t.w, [&](std::uint8_t* px, std::size_t x) {
    const std::size_t have = std::min<std::size_t>(lanes, t.w - x);
    HWY_ALIGN float tail[HWY_MAX_BYTES / sizeof(float) * 3] = {};
    const float* b = blurred + x * 3;
    if (have < lanes) {
      std::copy(b, b + have * 3, tail);
      b = tail;
    }
    const FloatV u = unit_columns(x, t.w);
    const auto dist =
        hn::Abs(hn::Sub(dy, hn::Mul(hn::Sub(u, hn::Set(d, t.pos_x)), hn::Set(d, t.sin_t))));
    auto s = hn::Div(hn::Sub(dist, hn::Set(d, t.band)), hn::Set(d, t.edge));
    s = hn::Min(hn::Max(s, zero), one);
    const auto wt =
        hn::Mul(hn::Mul(hn::Mul(s, s), hn::Sub(hn::Set(d, 3.0f), hn::Add(s, s))), hn::Set(d, t.k));
    const auto keep = hn::Sub(one, wt);
    hn::Vec<Floats> br, bg, bb;
    hn::LoadInterleaved3(d, b, br, bg, bb);
    const Rgba o = load_rgba_units(px);
    const auto mixed = [&](hn::Vec<Floats> bl, hn::Vec<Floats> p) {
      return unit_levels(hn::Min(hn::Max(hn::Add(hn::Mul(bl, wt), hn::Mul(p, keep)), zero), one));
    };
    store_rgba(mixed(br, o.r), mixed(bg, o.g), mixed(bb, o.b), o.raw, px);
  });
}

}  // namespace zavren::filters_fx::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::filters_fx::detail {

namespace {

constexpr BlurForms kBlurPlain = {box_rows_plain, box_columns_plain};
constexpr BlurForms kBlurAvx2 = {N_AVX2::box_rows, N_AVX2::box_columns};
constexpr BlurForms kBlurAvx512 = {N_AVX3::box_rows, N_AVX3::box_columns};

constexpr GlowForms kGlowPlain = {glow_bright_plain, glow_screen_plain};
constexpr GlowForms kGlowAvx2 = {N_AVX2::glow_bright, N_AVX2::glow_screen};
constexpr GlowForms kGlowAvx512 = {N_AVX3::glow_bright, N_AVX3::glow_screen};

constexpr TiltForm kTilt[] = {tilt_row_plain, N_AVX2::tilt_row, N_AVX3::tilt_row};

}  // namespace

const BlurForms& blur_forms() {
  return tool_common::pick_vector_form(kBlurPlain, kBlurAvx2, kBlurAvx512);
}

const GlowForms& glow_forms() {
  return tool_common::pick_vector_form(kGlowPlain, kGlowAvx2, kGlowAvx512);
}

TiltForm tilt_form() {
  return tool_common::pick_vector_form(kTilt[0], kTilt[1], kTilt[2]);
}

}  // namespace zavren::filters_fx::detail

#endif  // HWY_ONCE
