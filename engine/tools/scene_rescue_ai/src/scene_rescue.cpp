#include "zavren/scene_rescue_ai/scene_rescue.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "scene_stages.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/contracts/numeric.hpp"
#include "zavren/posture_clothes_ai/background_fill.hpp"
#include "zavren/posture_clothes_ai/dewrinkle.hpp"
#include "zavren/scene_rescue_ai/backdrop.hpp"
#include "zavren/scene_rescue_ai/night_deblur.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/fast_pow.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/thread_arena.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::scene_rescue_ai {

using analysis::AiVisionMaskPack;
using contracts::AiSceneSettings;
using contracts::BgReplacePreset;
using contracts::ImageRgba8;
using support::parallel_rows;
using tool_common::Scratch;
using tool_common::smooth_unit;

namespace {

bool background_stage(const AiSceneSettings& s) {
  return s.bokeh_strength > 0.5f || std::fabs(s.bg_exposure) > 0.02f ||
         std::fabs(s.bg_warmth) > 0.5f || std::fabs(s.bg_saturation) > 0.5f ||
         s.bg_backdrop_smooth > 0.5f || s.bg_replace_preset != BgReplacePreset::None;
}

bool usable(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& data) {
  return w != 0 && h != 0 && !data.empty();
}

// A plane resampled to the image at the positions column / (width - 1), row / (height - 1).
Scratch<float> resample_plane(contracts::ConstPlane8View plane, std::uint32_t w, std::uint32_t h) {
  Scratch<float> out(std::size_t{w} * h);
  posture_clothes_ai::resample_mask_bilinear(plane, tool_common::packed_plane(out.span(), w, h));
  return out;
}

// Square minimum (shrink) or maximum (grow) filter of radius k over the plane `m`, in place, a
// horizontal then a vertical pass, each window cut to the plane.
void min_max_filter(contracts::PlaneF32View m, int k, bool grow) {
  const std::uint32_t w = m.width();
  const std::uint32_t h = m.height();
  Scratch<float> tmp(std::size_t{w} * h);
  auto pick = [grow](float a, float b) { return grow ? std::max(a, b) : std::min(a, b); };
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* src = m.row(y).data();
      float* dst = tmp.data() + std::size_t{y} * w;
      for (std::int64_t x = 0; x < w; ++x) {
        const std::int64_t a = std::max<std::int64_t>(x - k, 0);
        const std::int64_t b = std::min<std::int64_t>(x + k, std::int64_t{w} - 1);
        float v = src[a];
        for (std::int64_t j = a + 1; j <= b; ++j) v = pick(v, src[j]);
        dst[x] = v;
      }
    }
  });
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int64_t a = std::max<std::int64_t>(y - k, 0);
      const std::int64_t b = std::min<std::int64_t>(y + k, std::int64_t{h} - 1);
      float* dst = m.row(static_cast<std::uint32_t>(y)).data();
      std::copy_n(tmp.data() + static_cast<std::size_t>(a) * w, w, dst);
      for (std::int64_t j = a + 1; j <= b; ++j) {
        const float* src = tmp.data() + static_cast<std::size_t>(j) * w;
        for (std::uint32_t x = 0; x < w; ++x) dst[x] = pick(dst[x], src[x]);
      }
    }
  });
}

// Box average of radius r over the plane `m`, in place, a horizontal then a vertical pass, each
// window cut to the plane and divided by the number of pixels inside it. Every output is summed
// in the same order whatever the banding.
void box_average(contracts::PlaneF32View m, int r) {
  const std::uint32_t w = m.width();
  const std::uint32_t h = m.height();
  Scratch<float> tmp(std::size_t{w} * h);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* src = m.row(y).data();
      float* dst = tmp.data() + std::size_t{y} * w;
      for (std::int64_t x = 0; x < w; ++x) {
        const std::int64_t a = std::max<std::int64_t>(x - r, 0);
        const std::int64_t b = std::min<std::int64_t>(x + r, std::int64_t{w} - 1);
        float sum = 0.0f;
        for (std::int64_t j = a; j <= b; ++j) sum += src[j];
        dst[x] = sum / static_cast<float>(b - a + 1);
      }
    }
  });
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int64_t a = std::max<std::int64_t>(y - r, 0);
      const std::int64_t b = std::min<std::int64_t>(y + r, std::int64_t{h} - 1);
      float* dst = m.row(static_cast<std::uint32_t>(y)).data();
      std::copy_n(tmp.data() + static_cast<std::size_t>(a) * w, w, dst);
      for (std::int64_t j = a + 1; j <= b; ++j) {
        const float* src = tmp.data() + static_cast<std::size_t>(j) * w;
        for (std::uint32_t x = 0; x < w; ++x) dst[x] += src[x];
      }
      const auto count = static_cast<float>(b - a + 1);
      for (std::uint32_t x = 0; x < w; ++x) dst[x] /= count;
    }
  });
}

// The pixels an erase mask can be above 0 in: columns x0..x1 of rows y0..y1 (none when empty).
struct MaskReach {
  bool empty = true;
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  void add(std::uint32_t ax0, std::uint32_t ax1, std::uint32_t ay0, std::uint32_t ay1) {
    x0 = empty ? ax0 : std::min(x0, ax0);
    x1 = empty ? ax1 : std::max(x1, ax1);
    y0 = empty ? ay0 : std::min(y0, ay0);
    y1 = empty ? ay1 : std::max(y1, ay1);
    empty = false;
  }
};

// The erased image into `out`: the fill's colour with a little dither where the mask is above
// 0.004, the input's bytes elsewhere. The mask is 0 outside `reach`, so those pixels are copied
// as they are. `in` and `mask` are packed views and `out` a view of the same size not
// overlapping `in`; other views are a bounds failure.
void magic_erase(contracts::ConstRgba8View in, contracts::ConstPlaneF32View mask,
                 const MaskReach& reach, contracts::Rgba8View out) {
  const std::uint32_t w = in.width();
  const std::uint32_t h = in.height();
  if (!mask.packed() || mask.channels() != 1 || mask.width() != w || mask.height() != h ||
      out.channels() != 4 || out.width() != w || out.height() != h) {
    contracts::detail::view_bounds_failure("magic_erase: a view of another size");
  }
  Scratch<std::uint8_t> fill(std::size_t{w} * h * 4);
  posture_clothes_ai::fill_masked_background(
      in, std::span<const float>(mask.data(), std::size_t{w} * h),
      tool_common::packed_view(fill.data(), w, h, 4));
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* src = in.data() + y * in.stride();
      std::uint8_t* dst = out.data() + y * out.stride();
      if (reach.empty || y < reach.y0 || y > reach.y1) {
        std::copy_n(src, std::size_t{w} * 4, dst);
        continue;
      }
      const float* m = mask.data() + y * mask.stride();
      const std::uint8_t* fr = fill.data() + std::size_t{y} * w * 4;
      std::copy_n(src, std::size_t{reach.x0} * 4, dst);
      const std::size_t after = std::size_t{reach.x1} + 1;
      std::copy_n(src + after * 4, (w - after) * 4, dst + after * 4);
      for (std::uint32_t x = reach.x0; x <= reach.x1; ++x) {
        const std::size_t i = std::size_t{x} * 4;
        const float mv = m[x];
        if (!(mv > 0.004f)) {
          std::copy_n(src + i, 4, dst + i);
          continue;
        }
        const std::uint32_t hash = ((x * 5662641u) ^ (y * 13953839u)) * 15834977u;
        const float noise = (static_cast<float>((hash >> 16) & 255u) / 255.0f - 0.5f) * 3.5f;
        for (int c = 0; c < 3; ++c) {
          dst[i + c] = tool_common::trunc_byte((fr[i + c] + noise * mv) * mv +
                                               static_cast<float>(src[i + c]) * (1.0f - mv));
        }
        dst[i + 3] = 255;
      }
    }
  });
}

// What the relight of a row needs beside its pixels.
struct RelightFrame {
  float Lx, Ly, Lz;  // unit light direction
  float a;           // strength, 0..1
  float gains[3];    // warmth per channel
  float W2, H2;      // the sides the normals without depth are measured against
};

inline float clamp_unit(float v) {
  v = v < 0.0f ? 0.0f : v;
  return 1.0f < v ? 1.0f : v;
}

inline float smooth_fast(float t) {
  t = clamp_unit(t);
  return t * t * (3.0f - 2.0f * t);
}

// base^e for base in 0..1 through the double-precision exp2/log2 of fast_pow.hpp, 0 for a base
// at or below 2^-100 (whose power is far below anything the relight can show). The float it
// gives is the correctly rounded power except within about 1e-12 of a midpoint, where it is one
// unit in the last place off; std::pow's float power has the same tolerance, so the two can
// differ by one unit in rare cases, which moves a relit byte by at most one level.
inline float unit_pow(float base, double e) {
  const bool positive = base > 0x1p-100f;
  const float r = tool_common::pow_positive(positive ? base : 1.0f, e);
  return positive ? r : 0.0f;
}

// round_byte without the library's round: for 0 < v < 255 the integer part plus one when the
// fraction is at least one half (exact: v - trunc(v) has no rounding below 2^23).
inline std::uint8_t round_byte_fast(float v) {
  const float c = v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f;
  const int t = static_cast<int>(c);
  const int up = (c - static_cast<float>(t)) >= 0.5f ? 1 : 0;
  return static_cast<std::uint8_t>(t + up);
}

// The relight of pixels [x0, x1) of one row, written without branches so that it compiles to
// vector code; only pixels whose matte is above 0.02 change. With depth, dx and dy hold the
// row's depth differences (14 × the step across 2q pixels); without, oy is the row's offset.
// The relit byte of one channel of value `val` (0..1) with gain g.
inline std::uint8_t relit_byte(float val, float g, float F, float S) {
  const float xv = val * (1.0f + g * F - S) + 0.045f * g * F;
  const float low = xv < 0.0f ? 0.0f : xv;
  const float e = xv - 0.84f;
  float high = 0.84f + 0.16f * e / (e + 0.24f);
  high = high < val ? val : high;
  high = 0.992f < high ? 0.992f : high;
  return round_byte_fast((xv <= 0.84f ? low : high) * 255.0f);
}

// The relight of pixels [x0, x1) of one row, in three runs without branches so that each
// compiles to vector code: the light on each pixel's normal into v, then the lift F and the
// shade S from the pixel's luma into F and S, then the bytes; only pixels whose matte is above
// 0.02 change. With depth, dx and dy hold the row's depth differences (14 × the step across 2q
// pixels); without, oy is the row's offset. v, F and S hold room for the span.
template <bool kDepth>
[[gnu::always_inline]] inline void relight_span_body(
    std::uint8_t* __restrict px, const float* __restrict matte, const float* __restrict dx,
    const float* __restrict dy, float oy, std::uint32_t x0, std::uint32_t x1, const RelightFrame& f,
    float* __restrict v, float* __restrict F, float* __restrict S) {
  const float Lx = f.Lx, Ly = f.Ly, Lz = f.Lz, a = f.a, W2 = f.W2;
  const float g0 = f.gains[0], g1 = f.gains[1], g2 = f.gains[2];
  const std::size_t n = x1 - x0;
  for (std::size_t i = 0; i < n; ++i) {
    float nx, ny, nz;
    if constexpr (kDepth) {
      const float ddx = dx[x0 + i], ddy = dy[x0 + i];
      const float len = std::sqrt(ddx * ddx + ddy * ddy + 1.0f);
      nx = -ddx / len;
      ny = -ddy / len;
      nz = 1.0f / len;
    } else {
      const float ox = 2.0f * (static_cast<float>(static_cast<std::int32_t>(x0 + i)) / W2 - 0.5f);
      const float A = ox * ox + oy * oy;
      float z = 1.0f - 0.45f * A;
      z = z < 0.25f ? 0.25f : (1.0f < z ? 1.0f : z);
      const float len = std::sqrt(z * z + A);
      nx = ox / len;
      ny = oy / len;
      nz = z / len;
    }
    v[i] = unit_pow(clamp_unit((nx * Lx + ny * Ly + nz * Lz + 0.35f) / 1.35f),
                    static_cast<double>(1.15f));
  }
  const std::uint8_t* row = px + std::size_t{x0} * 4;
  const float* m = matte + x0;
  for (std::size_t i = 0; i < n; ++i) {
    const float R = row[i * 4] / 255.0f, G = row[i * 4 + 1] / 255.0f, B = row[i * 4 + 2] / 255.0f;
    const float Y = contracts::luma_rec601(R, G, B);
    F[i] = unit_pow(clamp_unit(1.0f - Y), static_cast<double>(1.35f)) *
           (1.0f - smooth_fast((Y - 0.72f) / 0.24f)) * v[i] * m[i] * a * 0.68f;
    S[i] = (1.0f - v[i]) * a * m[i] * 0.07f * (1.0f - smooth_fast((Y - 0.78f) / 0.18f));
  }
  std::uint8_t* out = px + std::size_t{x0} * 4;
  const float gains[3] = {g0, g1, g2};
  for (int c = 0; c < 3; ++c) {
    const float g = gains[c];
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t before = out[i * 4 + c];
      const std::uint8_t after = relit_byte(before / 255.0f, g, F[i], S[i]);
      // Blended through the bits: a select of the stored byte would be taken for a conditional
      // store, which the vector units cannot do on bytes.
      const auto keep = static_cast<std::uint8_t>(static_cast<std::uint8_t>(m[i] > 0.02f) - 1u);
      out[i * 4 + c] = static_cast<std::uint8_t>((after & ~keep) | (before & keep));
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto keep = static_cast<std::uint8_t>(static_cast<std::uint8_t>(m[i] > 0.02f) - 1u);
    out[i * 4 + 3] = static_cast<std::uint8_t>(~keep | out[i * 4 + 3]);
  }
}

void relight_span_plain(std::uint8_t* px, const float* matte, const float* dx, const float* dy,
                        float oy, std::uint32_t x0, std::uint32_t x1, const RelightFrame& f,
                        float* v, float* F, float* S) {
  if (dx != nullptr) {
    relight_span_body<true>(px, matte, dx, dy, oy, x0, x1, f, v, F, S);
  } else {
    relight_span_body<false>(px, matte, dx, dy, oy, x0, x1, f, v, F, S);
  }
}

[[gnu::target("avx2")]] void relight_span_avx2(std::uint8_t* px, const float* matte,
                                               const float* dx, const float* dy, float oy,
                                               std::uint32_t x0, std::uint32_t x1,
                                               const RelightFrame& f, float* v, float* F,
                                               float* S) {
  if (dx != nullptr) {
    relight_span_body<true>(px, matte, dx, dy, oy, x0, x1, f, v, F, S);
  } else {
    relight_span_body<false>(px, matte, dx, dy, oy, x0, x1, f, v, F, S);
  }
}

[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]] void relight_span_avx512(
    std::uint8_t* px, const float* matte, const float* dx, const float* dy, float oy,
    std::uint32_t x0, std::uint32_t x1, const RelightFrame& f, float* v, float* F, float* S) {
  if (dx != nullptr) {
    relight_span_body<true>(px, matte, dx, dy, oy, x0, x1, f, v, F, S);
  } else {
    relight_span_body<false>(px, matte, dx, dy, oy, x0, x1, f, v, F, S);
  }
}

using RelightSpanFn = void (*)(std::uint8_t*, const float*, const float*, const float*, float,
                               std::uint32_t, std::uint32_t, const RelightFrame&, float*, float*,
                               float*);

RelightSpanFn relight_span_fn() {
  return tool_common::pick_vector_form<RelightSpanFn>(relight_span_plain, relight_span_avx2,
                                                      relight_span_avx512);
}

// The relight of the RGBA view `src` into `px` (the same pixels, or another view of the same size
// that gets src's bytes first, row by row on the threads that relight them). `matte` and `depth`
// (empty when there is none) are planes of the image's size.
void relight(contracts::ConstRgba8View src, contracts::Rgba8View px, const AiSceneSettings& s,
             contracts::ConstPlaneF32View matte, contracts::ConstPlaneF32View depth) {
  const std::uint32_t w = px.width();
  const std::uint32_t h = px.height();
  const bool has_depth = !depth.empty();
  if (src.width() != w || src.height() != h || matte.width() != w || matte.height() != h ||
      (has_depth && (depth.width() != w || depth.height() != h))) {
    contracts::detail::view_bounds_failure("relight: a view of another size");
  }
  const bool copy = src.data() != px.data();
  const float a = std::min(s.relight_strength / 100.0f, 1.0f);
  if (!(a > 0.005f)) {
    if (copy) tool_common::copy_pixels(src, px);
    return;
  }
  const float theta = s.relight_angle_deg * 0.017453292519943295f;
  const float lx0 = 0.72f * std::cos(theta);
  const float ly0 = 0.42f * std::sin(theta) - 0.3f;
  const float ln = std::sqrt(lx0 * lx0 + ly0 * ly0 + 0.4624f);
  const float warm = std::clamp(s.relight_warmth / 50.0f, -1.0f, 1.0f);
  const RelightFrame f{lx0 / ln,
                       ly0 / ln,
                       0.68f / ln,
                       a,
                       {1.0f + 0.14f * warm, 1.0f + 0.03f * warm, 1.0f - 0.13f * warm},
                       w < 3 ? 2.0f : static_cast<float>(w),
                       h < 3 ? 2.0f : static_cast<float>(h)};
  const int q =
      std::clamp(tool_common::round_int(static_cast<float>(std::max(w, h)) / 220.0f), 2, 8);
  const RelightSpanFn span = relight_span_fn();
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    tool_common::ThreadArena arena(5 * tool_common::ThreadArena::need<float>(w));
    float* dx = has_depth ? arena.take<float>(w) : nullptr;
    float* dy = has_depth ? arena.take<float>(w) : nullptr;
    float* v = arena.take<float>(w);
    float* F = arena.take<float>(w);
    float* S = arena.take<float>(w);
    const std::uint8_t* src_px = src.data();
    std::uint8_t* out_px = px.data();
    const float* matte_px = matte.data();
    const float* depth_px = depth.data();
    if (copy) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        std::copy_n(src_px + y * src.stride(), std::size_t{w} * 4, out_px + y * px.stride());
      }
    }
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* m = matte_px + y * matte.stride();
      // Only the pixels from the first to the last one with matte above 0.02 can change.
      std::uint32_t x0 = 0;
      while (x0 < w && !(m[x0] > 0.02f)) ++x0;
      if (x0 == w) continue;
      std::uint32_t x1 = w;
      while (!(m[x1 - 1] > 0.02f)) --x1;
      if (has_depth) {
        const std::size_t ds = depth.stride();
        const float* d = depth_px + y * ds;
        const float* down = depth_px + std::min<std::uint32_t>(y + q, h - 1) * ds;
        const float* up =
            depth_px +
            static_cast<std::size_t>(std::max<std::int64_t>(std::int64_t{y} - q, 0)) * ds;
        auto across = [&](std::uint32_t x) {
          const std::uint32_t right = std::min<std::uint32_t>(x + q, w - 1);
          const auto left =
              static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{x} - q, 0));
          dx[x] = 14.0f * (d[right] - d[left]);
        };
        // Both neighbours inside the row from q to w - 1 - q: a plain run there.
        const auto uq = static_cast<std::uint32_t>(q);
        const std::uint32_t in0 = std::clamp(uq, x0, x1);
        const std::uint32_t in1 = w > uq ? std::clamp(w - uq, in0, x1) : in0;
        for (std::uint32_t x = x0; x < in0; ++x) across(x);
        for (std::uint32_t x = in0; x < in1; ++x) dx[x] = 14.0f * (d[x + uq] - d[x - uq]);
        for (std::uint32_t x = in1; x < x1; ++x) across(x);
        for (std::uint32_t x = x0; x < x1; ++x) dy[x] = 14.0f * (down[x] - up[x]);
      }
      const float oy = 2.0f * (static_cast<float>(y) / f.H2 - 0.45f);
      span(out_px + y * px.stride(), m, dx, dy, oy, x0, x1, f, v, F, S);
    }
  });
}

}  // namespace

float sample_plane_bilinear(contracts::ConstPlane8View plane, float u, float v) {
  return posture_clothes_ai::sample_mask_bilinear(plane, u, v);
}

namespace {

// A pixel position or distance as a whole number, cut toward zero, held to 32 bits (far beyond
// any image, so a reach added or taken away cannot overflow the 64-bit box).
std::int64_t cell_bound(float v) {
  return contracts::saturating_cast<std::int32_t>(v);
}

// The erase mask of the strokes; `covered` (when given) gets the pixels it can be above 0 in.
Scratch<float> erase_mask(std::uint32_t w, std::uint32_t h,
                          const std::vector<contracts::MagicEraseStroke>& strokes,
                          MaskReach* covered = nullptr) {
  Scratch<float> mask(std::size_t{w} * h);
  if (w == 0 || h == 0) return mask;
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    std::fill(mask.data() + std::size_t{y0} * w, mask.data() + std::size_t{y1} * w, 0.0f);
  });
  const float W = static_cast<float>(w);
  const float H = static_cast<float>(h);
  const float diag = std::sqrt(W * W + H * H);
  for (const auto& stroke : strokes) {
    if (stroke.points.empty()) continue;
    const float r = std::max(stroke.radius * diag, 4.0f);
    if (!std::isfinite(r)) continue;
    const std::int64_t reach = cell_bound(std::ceil(1.25f * r));
    std::vector<std::array<float, 2>> pts;
    std::int64_t bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;
    for (std::size_t k = 0; k < stroke.points.size(); ++k) {
      const float px = stroke.points[k][0] * W;
      const float py = stroke.points[k][1] * H;
      if (!std::isfinite(px) || !std::isfinite(py)) continue;
      const std::int64_t tx = cell_bound(px);
      const std::int64_t ty = cell_bound(py);
      if (pts.empty()) {
        bx0 = bx1 = tx;
        by0 = by1 = ty;
      }
      bx0 = std::min(bx0, tx);
      bx1 = std::max(bx1, tx);
      by0 = std::min(by0, ty);
      by1 = std::max(by1, ty);
      // A point repeating the one before it adds a segment no nearer to any pixel.
      if (pts.empty() || pts.back()[0] != px || pts.back()[1] != py) pts.push_back({px, py});
    }
    if (pts.empty()) continue;
    bx0 = std::max<std::int64_t>(bx0 - reach, 0);
    by0 = std::max<std::int64_t>(by0 - reach, 0);
    bx1 = std::min<std::int64_t>(bx1 + reach, std::int64_t{w} - 1);
    by1 = std::min<std::int64_t>(by1 + reach, std::int64_t{h} - 1);
    if (bx0 > bx1 || by0 > by1) continue;
    if (covered != nullptr) {
      covered->add(static_cast<std::uint32_t>(bx0), static_cast<std::uint32_t>(bx1),
                   static_cast<std::uint32_t>(by0), static_cast<std::uint32_t>(by1));
    }
    const float soft = std::max(0.4f * r, 0.000001f);
    // Each segment (or the lone point) reaches only the pixels within `reach` of its own box, so
    // a row takes the nearest distance over the segments that reach it, each over its own
    // columns, instead of every segment at every pixel of the stroke's box.
    struct Reach {
      std::int64_t x0, x1, y0, y1;
    };
    const std::size_t segments = pts.size() == 1 ? 1 : pts.size() - 1;
    std::vector<Reach> reaches(segments);
    for (std::size_t k = 0; k < segments; ++k) {
      const auto& a = pts[k];
      const auto& b = pts.size() == 1 ? pts[k] : pts[k + 1];
      reaches[k] = {cell_bound(std::floor(std::min(a[0], b[0]))) - reach,
                    cell_bound(std::ceil(std::max(a[0], b[0]))) + reach,
                    cell_bound(std::floor(std::min(a[1], b[1]))) - reach,
                    cell_bound(std::ceil(std::max(a[1], b[1]))) + reach};
    }
    const auto box_w = static_cast<std::size_t>(bx1 - bx0 + 1);
    parallel_rows(
        static_cast<std::uint32_t>(by1 - by0 + 1), [&](std::uint32_t r0, std::uint32_t r1) {
          std::vector<float> nearest(box_w);
          for (std::int64_t y = by0 + r0; y < by0 + r1; ++y) {
            const float fy = static_cast<float>(y);
            std::fill(nearest.begin(), nearest.end(), INFINITY);
            for (std::size_t k = 0; k < segments; ++k) {
              const Reach& rk = reaches[k];
              if (y < rk.y0 || y > rk.y1) continue;
              const std::int64_t x0 = std::max(rk.x0, bx0);
              const std::int64_t x1 = std::min(rk.x1, bx1);
              for (std::int64_t x = x0; x <= x1; ++x) {
                const float fx = static_cast<float>(x);
                float delta;
                if (pts.size() == 1) {
                  const float ex = fx - pts[0][0], ey = fy - pts[0][1];
                  delta = std::sqrt(ex * ex + ey * ey);
                } else {
                  const float ax = pts[k][0], ay = pts[k][1];
                  const float dx = pts[k + 1][0] - ax, dy = pts[k + 1][1] - ay;
                  const float len2 = std::max(dx * dx + dy * dy, 0.00001f);
                  const float t = std::clamp(((fx - ax) * dx + (fy - ay) * dy) / len2, 0.0f, 1.0f);
                  const float ex = fx - (ax + t * dx), ey = fy - (ay + t * dy);
                  delta = std::sqrt(ex * ex + ey * ey);
                }
                float& best = nearest[static_cast<std::size_t>(x - bx0)];
                best = std::min(best, delta);
              }
            }
            for (std::int64_t x = bx0; x <= bx1; ++x) {
              const float delta = nearest[static_cast<std::size_t>(x - bx0)];
              if (!(delta < 1.15f * r)) continue;
              const float wgt = 1.0f - smooth_unit((delta - 0.72f * r) / soft);
              float& cell = mask[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
              cell = std::max(cell, wgt);
            }
          }
        });
  }
  return mask;
}

Scratch<float> subject_matte(std::uint32_t w, std::uint32_t h, const AiSceneSettings& s,
                             const AiVisionMaskPack* pack) {
  Scratch<float> matte;
  if (w == 0 || h == 0) return matte;
  if (pack != nullptr && usable(pack->matte_w, pack->matte_h, pack->subject_matte)) {
    matte = resample_plane(
        posture_clothes_ai::mask_plane(pack->matte_w, pack->matte_h, pack->subject_matte), w, h);
  } else {
    matte = Scratch<float>(std::size_t{w} * h);
    const float fw = static_cast<float>(std::max<std::uint32_t>(w, 2));
    const float fh = static_cast<float>(std::max<std::uint32_t>(h, 2));
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        const float ny = (static_cast<float>(y) / fh - 0.52f) / 0.44f;
        for (std::uint32_t x = 0; x < w; ++x) {
          const float nx = (static_cast<float>(x) / fw - 0.5f) / 0.3f;
          const float u = std::clamp((std::sqrt(nx * nx + ny * ny) - 0.65f) / 0.43f, 0.0f, 1.0f);
          matte[std::size_t{y} * w + x] = 1.0f - smooth_unit(u);
        }
      }
    });
  }
  const int k = std::min(tool_common::round_int(std::fabs(s.bg_edge_shift)), 8);
  const contracts::PlaneF32View plane = tool_common::packed_plane(matte.span(), w, h);
  if (k > 0) min_max_filter(plane, k, s.bg_edge_shift > 0.0f);
  if (s.bg_replace_preset != BgReplacePreset::None) {
    const int f = std::clamp(tool_common::round_int(s.bg_replace_feather / 100.0f * 8.0f), 0, 16);
    if (f > 0) {
      box_average(plane, f);
      box_average(plane, f);
    }
  }
  return matte;
}

}  // namespace

std::vector<float> build_erase_mask(std::uint32_t w, std::uint32_t h,
                                    const std::vector<contracts::MagicEraseStroke>& strokes) {
  const Scratch<float> mask = erase_mask(w, h, strokes);
  return {mask.begin(), mask.end()};
}

std::vector<float> build_subject_matte(std::uint32_t w, std::uint32_t h, const AiSceneSettings& s,
                                       const AiVisionMaskPack* pack) {
  const Scratch<float> matte = subject_matte(w, h, s, pack);
  return {matte.begin(), matte.end()};
}

tool_common::ImageResult scene_rescue_pass(const ImageRgba8& image, const AiSceneSettings& settings,
                                           const AiVisionMaskPack* pack) {
  const AiSceneSettings s = settings.sanitized();
  const bool has_strokes = !s.magic_erase_strokes.empty();
  const bool background = background_stage(s);
  const bool relight_on = s.relight_strength > 0.5f;
  const bool rescue = s.night_rescue_strength > 0.5f || s.deblur_strength > 0.5f;
  const bool enabled_work = s.enabled && (background || relight_on || rescue);
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  if ((!has_strokes && !enabled_work) || w == 0 || h == 0) return tool_common::copy_image(image);
  const std::size_t n = std::size_t{w} * h;

  const bool erase_runs =
      std::any_of(s.magic_erase_strokes.begin(), s.magic_erase_strokes.end(),
                  [](const contracts::MagicEraseStroke& st) { return !st.points.empty(); });
  const bool rescue_runs = s.enabled && rescue;
  const bool background_runs = s.enabled && background;
  const bool relight_runs = s.enabled && relight_on;

  // The stages pass the working pixels through two scratch buffers; the last stage that writes
  // pixels writes them into the returned image, and the relight changes that in place.
  std::vector<std::uint8_t> result = tool_common::large_buffer<std::uint8_t>(n * 4);
  int writers = static_cast<int>(erase_runs) + static_cast<int>(rescue_runs) +
                static_cast<int>(background_runs);
  Scratch<std::uint8_t> ping;
  Scratch<std::uint8_t> pong;
  const std::uint8_t* cur = image.data().data();
  auto target = [&]() -> std::uint8_t* {
    if (--writers == 0) return result.data();
    Scratch<std::uint8_t>& buf = (!ping.empty() && cur == ping.data()) ? pong : ping;
    if (buf.empty()) buf = Scratch<std::uint8_t>(n * 4);
    return buf.data();
  };
  auto into_result = [&] {
    if (cur != result.data()) std::copy_n(cur, n * 4, result.data());
    cur = result.data();
  };

  if (erase_runs) {
    MaskReach reach;
    const Scratch<float> mask = erase_mask(w, h, s.magic_erase_strokes, &reach);
    std::uint8_t* dst = target();
    magic_erase(tool_common::packed_view(cur, w, h, 4),
                tool_common::packed_plane(mask.span(), w, h), reach,
                tool_common::packed_view(dst, w, h, 4));
    cur = dst;
  }
  if (rescue_runs) {
    std::uint8_t* dst = target();
    const float night = std::clamp(s.night_rescue_strength / 100.0f, 0.0f, 1.0f);
    const float sharpen = std::clamp(s.deblur_strength / 100.0f, 0.0f, 1.0f);
    detail::rescue_into(tool_common::packed_view(cur, w, h, 4), night, sharpen,
                        tool_common::packed_view(dst, w, h, 4));
    cur = dst;
  }
  if (background_runs || relight_runs) {
    const Scratch<float> matte = subject_matte(w, h, s, pack);
    Scratch<float> depth;
    if (pack != nullptr && usable(pack->depth_w, pack->depth_h, pack->depth_map)) {
      depth = resample_plane(
          posture_clothes_ai::mask_plane(pack->depth_w, pack->depth_h, pack->depth_map), w, h);
    }
    if (background_runs) {
      std::optional<std::span<const float>> depth_span;
      if (!depth.empty()) depth_span = depth.span();
      std::uint8_t* dst = target();
      detail::replace_background_into(tool_common::packed_view(cur, w, h, 4), s, matte.span(),
                                      depth_span, tool_common::packed_view(dst, w, h, 4));
      cur = dst;
    }
    if (relight_runs) {
      const contracts::ConstPlaneF32View depth_plane =
          depth.empty() ? contracts::ConstPlaneF32View{}
                        : tool_common::packed_plane(depth.span(), w, h);
      relight(tool_common::packed_view(cur, w, h, 4),
              tool_common::packed_view(result.data(), w, h, 4), s,
              tool_common::packed_plane(matte.span(), w, h), depth_plane);
      cur = result.data();
    }
  }
  into_result();
  return tool_common::finish_image(w, h, std::move(result));
}

}  // namespace zavren::scene_rescue_ai
