#include "zavren/scene_rescue_ai/backdrop.hpp"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "scene_stages.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/posture_clothes_ai/background_fill.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/scene_rescue_ai/night_deblur.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/fast_exp.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::scene_rescue_ai {

using contracts::AiSceneSettings;
using contracts::BgReplacePreset;
using contracts::ImageRgba8;
using support::parallel_rows;
using tool_common::Scratch;
using tool_common::smooth_unit;
using tool_common::trunc_byte;

namespace {

// The last decoded custom backdrop, reused while the file looks the same.
struct BackdropCache {
  std::mutex lock;
  std::string path;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type mtime{};
  std::shared_ptr<const ImageRgba8> image;
};

BackdropCache& backdrop_cache() {
  static BackdropCache cache;
  return cache;
}

std::uint32_t dither_byte(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t m = ((x * 5662641u) ^ (y * 13953839u)) * 15834977u;
  return (m >> 16) & 255u;
}

float side2(std::uint32_t v) {
  return v < 3 ? 2.0f : static_cast<float>(v);
}

bool is_blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// The decoded picture scaled to cover width × height and cut out at the centre.
std::vector<std::uint8_t> cover_crop(const ImageRgba8& src, std::uint32_t w, std::uint32_t h) {
  const double scale =
      std::max(static_cast<double>(w) / src.width(), static_cast<double>(h) / src.height());
  auto sw = static_cast<std::uint64_t>(std::llround(src.width() * scale));
  auto sh = static_cast<std::uint64_t>(std::llround(src.height() * scale));
  sw = std::max<std::uint64_t>(sw, w);
  sh = std::max<std::uint64_t>(sh, h);
  ImageRgba8 scaled;
  std::uint64_t ox = 0;
  std::uint64_t oy = 0;
  if (sw * sh <= std::uint64_t{4} * w * h) {
    scaled = raw_io::resize_triangle(src, static_cast<std::uint32_t>(sw),
                                     static_cast<std::uint32_t>(sh));
    ox = (sw - w) / 2;
    oy = (sh - h) / 2;
  } else {
    // A picture far from the photo's shape would scale to a huge image; its centre is cut out
    // at the photo's shape first and then scaled to the photo's size.
    const auto cw =
        static_cast<std::uint32_t>(std::clamp<double>(std::llround(w / scale), 1.0, src.width()));
    const auto ch =
        static_cast<std::uint32_t>(std::clamp<double>(std::llround(h / scale), 1.0, src.height()));
    const std::uint32_t cx = (src.width() - cw) / 2;
    const std::uint32_t cy = (src.height() - ch) / 2;
    std::vector<std::uint8_t> cut(std::size_t{cw} * ch * 4);
    for (std::uint32_t y = 0; y < ch; ++y) {
      std::copy_n(src.data().data() + (std::size_t{cy + y} * src.width() + cx) * 4,
                  std::size_t{cw} * 4, cut.data() + std::size_t{y} * cw * 4);
    }
    auto cut_image = ImageRgba8::from_raw(cw, ch, std::move(cut));
    if (!cut_image) return {};
    scaled = raw_io::resize_triangle(*cut_image, w, h);
  }
  if (scaled.width() < ox + w || scaled.height() < oy + h) return {};
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = scaled.data().data() + ((oy + y) * scaled.width() + ox) * 4;
    std::uint8_t* dst = out.data() + std::size_t{y} * w * 4;
    std::copy_n(row, std::size_t{w} * 4, dst);
    for (std::uint32_t x = 0; x < w; ++x) dst[x * 4 + 3] = 255;
  }
  return out;
}

// The clean plate into `out`: the photo's own background with the subject filled in when it
// will be blurred or smoothed, else the photo itself. `img` and `out` are packed RGBA views of
// one size, not overlapping.
void clean_plate(contracts::ConstRgba8View img, const AiSceneSettings& s,
                 std::span<const float> matte, contracts::Rgba8View out) {
  if (s.bokeh_strength > 0.5f || s.bg_backdrop_smooth > 0.5f) {
    posture_clothes_ai::fill_masked_background(img, matte, out);
    return;
  }
  tool_common::copy_pixels(img, out);
}

// The plate blended toward its box blur in place, more where the two are close.
void smooth_plate(contracts::Rgba8View plate, float smooth) {
  const std::uint32_t w = plate.width();
  const std::uint32_t h = plate.height();
  const float scale = std::clamp(static_cast<float>(std::max(w, h)) / 1200.0f, 0.45f, 3.0f) *
                      18.0f * smooth / 100.0f;
  const int q = std::clamp(tool_common::round_int(scale), 3, 32);
  const Scratch<std::uint8_t> blurred = detail::box_blur_bytes(plate, q);
  const float amount = std::min(smooth / 100.0f, 1.0f);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* row = plate.data() + y * plate.stride();
      const std::uint8_t* blurred_row = blurred.data() + std::size_t{y} * w * 4;
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = row + std::size_t{x} * 4;
        float b[3];
        for (int c = 0; c < 3; ++c) b[c] = static_cast<float>(blurred_row[std::size_t{x} * 4 + c]);
        const float u = (std::fabs(static_cast<float>(p[0]) - b[0]) +
                         std::fabs(static_cast<float>(p[1]) - b[1]) +
                         std::fabs(static_cast<float>(p[2]) - b[2])) /
                        3.0f;
        const float wgt = (0.75f * std::exp(-u * u / 2048.0f) + 0.25f) * amount;
        for (int c = 0; c < 3; ++c) {
          p[c] = trunc_byte(b[c] * wgt + static_cast<float>(p[c]) * (1.0f - wgt));
        }
      }
    }
  });
}

struct Disc {
  float cx, cy, r, weight;
};
constexpr Disc kGoldenDiscs[] = {
    {0.16f, 0.24f, 0.075f, 0.85f}, {0.28f, 0.16f, 0.055f, 0.65f}, {0.78f, 0.22f, 0.088f, 0.90f},
    {0.86f, 0.38f, 0.062f, 0.72f}, {0.12f, 0.55f, 0.065f, 0.60f}, {0.72f, 0.60f, 0.058f, 0.55f},
    {0.42f, 0.14f, 0.048f, 0.50f},
};

// Offsets of the lens kernel: 28 points on a golden-angle spiral inside the unit disc.
struct BokehKernel {
  float ox[28];
  float oy[28];
  BokehKernel() {
    const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
    for (int k = 0; k < 28; ++k) {
      const double r = std::sqrt((k + 0.5) / 28.0);
      ox[k] = static_cast<float>(std::cos(k * golden) * r);
      oy[k] = static_cast<float>(std::sin(k * golden) * r);
    }
  }
};

// The lens blur at (x, y): the backdrop (R, G, B, luma per pixel) sampled bilinearly at the 28
// kernel offsets scaled by `radius`, each sample weighed by specular × luma³ + 1. The samples
// are taken in one loop that compiles to vector code with gathers; their weighted sums are
// then formed in kernel order.
ZAVREN_ROW_CLONES
void bokeh_gather(const float* __restrict rgby, std::uint32_t w, std::uint32_t h, float x, float y,
                  float radius, const float* __restrict ox, const float* __restrict oy,
                  float specular, float* __restrict bg) {
  const float wmax = static_cast<float>(w - 1);
  const float hmax = static_cast<float>(h - 1);
  const auto wi = static_cast<int>(w);
  const auto hi = static_cast<int>(h);
  float sr[28], sg[28], sb[28], sw[28];
  for (int k = 0; k < 28; ++k) {
    const float sx = std::clamp(x + ox[k] * radius, 0.0f, wmax);
    const float sy = std::clamp(y + oy[k] * radius, 0.0f, hmax);
    // Signed 32-bit arithmetic (the positions are at least 0 and the caller keeps the image
    // under 2^29 pixels here): it has vector instructions, unsigned conversions do not.
    const int ix = static_cast<int>(sx);
    const int iy = static_cast<int>(sy);
    const int ix1 = std::min(ix + 1, wi - 1);
    const int iy1 = std::min(iy + 1, hi - 1);
    const float tx = sx - static_cast<float>(ix);
    const float ty = sy - static_cast<float>(iy);
    const float w00 = (1 - tx) * (1 - ty), w01 = tx * (1 - ty);
    const float w10 = (1 - tx) * ty, w11 = tx * ty;
    const int i00 = (iy * wi + ix) * 4;
    const int i01 = (iy * wi + ix1) * 4;
    const int i10 = (iy1 * wi + ix) * 4;
    const int i11 = (iy1 * wi + ix1) * 4;
    auto corner_mix = [&](int c) {
      return rgby[i00 + c] * w00 + rgby[i01 + c] * w01 + rgby[i10 + c] * w10 + rgby[i11 + c] * w11;
    };
    const float lum = corner_mix(3);
    const float wk = specular * lum * lum * lum + 1.0f;
    sr[k] = corner_mix(0) * wk;
    sg[k] = corner_mix(1) * wk;
    sb[k] = corner_mix(2) * wk;
    sw[k] = wk;
  }
  float acc[3] = {0.0f, 0.0f, 0.0f};
  float wsum = 0.0f;
  for (int k = 0; k < 28; ++k) {
    acc[0] += sr[k];
    acc[1] += sg[k];
    acc[2] += sb[k];
    wsum += sw[k];
  }
  for (int ch = 0; ch < 3; ++ch) bg[ch] = acc[ch] / wsum;
}

// bokeh_gather with 32-byte reads: a sample's two upper corners lie next to each other in
// memory, as do its two lower corners, so each pair is one read of R, G, B, luma twice, and each
// sample's four channels are mixed together. Every channel gets the same operations in the same
// order as in bokeh_gather (no fused multiply-add), so the bytes are the same. Where a sample
// sits on the last column its right-hand corners have weight 0 (the position is exactly the
// last column), so the pixel after it, read instead of the repeated one, adds exactly 0.
__attribute__((target("avx2"))) void bokeh_gather_avx2(
    const float* __restrict rgby, std::uint32_t w, std::uint32_t h, float x, float y, float radius,
    const float* __restrict ox, const float* __restrict oy, float specular, float* __restrict bg) {
  const float wmax = static_cast<float>(w - 1);
  const float hmax = static_cast<float>(h - 1);
  const auto wi = static_cast<int>(w);
  const auto hi = static_cast<int>(h);
  alignas(32) int top[28];
  alignas(32) int bottom[28];
  alignas(32) float w00[28], w01[28], w10[28], w11[28];
  for (int k = 0; k < 28; ++k) {
    const float sx = std::clamp(x + ox[k] * radius, 0.0f, wmax);
    const float sy = std::clamp(y + oy[k] * radius, 0.0f, hmax);
    const int ix = static_cast<int>(sx);
    const int iy = static_cast<int>(sy);
    const int iy1 = std::min(iy + 1, hi - 1);
    const float tx = sx - static_cast<float>(ix);
    const float ty = sy - static_cast<float>(iy);
    w00[k] = (1 - tx) * (1 - ty);
    w01[k] = tx * (1 - ty);
    w10[k] = (1 - tx) * ty;
    w11[k] = tx * ty;
    top[k] = (iy * wi + ix) * 4;
    bottom[k] = (iy1 * wi + ix) * 4;
  }
  const __m128 highlight_gain = _mm_set1_ps(specular);
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 acc = _mm_setzero_ps();
  for (int k = 0; k < 28; ++k) {
    const __m256 upper = _mm256_loadu_ps(rgby + top[k]);
    const __m256 lower = _mm256_loadu_ps(rgby + bottom[k]);
    const __m256 wu = _mm256_set_m128(_mm_broadcast_ss(&w01[k]), _mm_broadcast_ss(&w00[k]));
    const __m256 wl = _mm256_set_m128(_mm_broadcast_ss(&w11[k]), _mm_broadcast_ss(&w10[k]));
    const __m256 pu = _mm256_mul_ps(upper, wu);
    const __m256 pl = _mm256_mul_ps(lower, wl);
    __m128 mix = _mm_add_ps(_mm256_castps256_ps128(pu), _mm256_extractf128_ps(pu, 1));
    mix = _mm_add_ps(mix, _mm256_castps256_ps128(pl));
    mix = _mm_add_ps(mix, _mm256_extractf128_ps(pl, 1));
    const __m128 lum = _mm_shuffle_ps(mix, mix, 0xFF);
    const __m128 wk =
        _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(highlight_gain, lum), lum), lum), one);
    acc = _mm_add_ps(acc, _mm_blend_ps(_mm_mul_ps(mix, wk), wk, 0x8));
  }
  alignas(16) float sums[4];
  _mm_store_ps(sums, acc);
  for (int ch = 0; ch < 3; ++ch) bg[ch] = sums[ch] / sums[3];
}

// The AVX-512 gather below takes bokeh_gather_avx2's corner-pair reads for four pixels at a
// time. The tree builds without contraction into fused multiply-adds (which the AVX-512
// instruction set would allow), so the bytes are those of bokeh_gather.
// GCC 12's AVX-512 intrinsics leave the unused source of their masked forms uninitialised on
// purpose and then warn about it where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Two 256-bit halves as one 512-bit vector.
__attribute__((target("avx512f"))) inline __m512 pair_of(__m256 lo, __m256 hi) {
  return _mm512_shuffle_f32x4(_mm512_castps256_ps512(lo), _mm512_castps256_ps512(hi),
                              _MM_SHUFFLE(1, 0, 1, 0));
}

// The bilinear mix of one sample of bokeh_gather4_avx512 for its four pixels, from their
// corners a (upper left), b (upper right), c (lower left), d (lower right) and the corners'
// weights q00 … q11, each pixel in its own 128-bit lane.
__attribute__((target("avx512f"), always_inline)) inline __m512 mix4(__m512 a, __m512 b, __m512 c,
                                                                     __m512 d, __m512 q00,
                                                                     __m512 q01, __m512 q10,
                                                                     __m512 q11) {
  __m512 mix = _mm512_add_ps(_mm512_mul_ps(a, q00), _mm512_mul_ps(b, q01));
  mix = _mm512_add_ps(mix, _mm512_mul_ps(c, q10));
  return _mm512_add_ps(mix, _mm512_mul_ps(d, q11));
}

// mix4 with the corners read from the four pixels' upper and lower corner pairs at
// tk[0, 4, 8, 12] and bk[0, 4, 8, 12]. When the four pixels' corners lie one texel apart
// (`adjacent`), each corner of the four is one 64-byte read of the very floats the pairs hold;
// otherwise the pairs are read and rearranged.
__attribute__((target("avx512f"), always_inline)) inline __m512 mix4_at(
    const float* __restrict rgby, const int* tk, const int* bk, bool adjacent, __m512 q00,
    __m512 q01, __m512 q10, __m512 q11) {
  if (adjacent) {
    const float* upper = rgby + tk[0];
    const float* lower = rgby + bk[0];
    return mix4(_mm512_loadu_ps(upper), _mm512_loadu_ps(upper + 4), _mm512_loadu_ps(lower),
                _mm512_loadu_ps(lower + 4), q00, q01, q10, q11);
  }
  const __m512 u01 = pair_of(_mm256_loadu_ps(rgby + tk[0]), _mm256_loadu_ps(rgby + tk[4]));
  const __m512 u23 = pair_of(_mm256_loadu_ps(rgby + tk[8]), _mm256_loadu_ps(rgby + tk[12]));
  const __m512 l01 = pair_of(_mm256_loadu_ps(rgby + bk[0]), _mm256_loadu_ps(rgby + bk[4]));
  const __m512 l23 = pair_of(_mm256_loadu_ps(rgby + bk[8]), _mm256_loadu_ps(rgby + bk[12]));
  return mix4(_mm512_shuffle_f32x4(u01, u23, _MM_SHUFFLE(2, 0, 2, 0)),
              _mm512_shuffle_f32x4(u01, u23, _MM_SHUFFLE(3, 1, 3, 1)),
              _mm512_shuffle_f32x4(l01, l23, _MM_SHUFFLE(2, 0, 2, 0)),
              _mm512_shuffle_f32x4(l01, l23, _MM_SHUFFLE(3, 1, 3, 1)), q00, q01, q10, q11);
}

// Four consecutive samples' mixes m0 … m3 weighed and added to the four pixels' sums `acc` in
// sample order. The weights specular × luma³ + 1 of the four samples are formed together: the
// lumas (lane 3 of each pixel's lane in each mix) are gathered into one vector, sample j of each
// pixel at its lane's element j, and each sample's weight is then spread over its pixel's lane.
__attribute__((target("avx512f"), always_inline)) inline __m512 add_samples4(__m512 m0, __m512 m1,
                                                                             __m512 m2, __m512 m3,
                                                                             __m512 highlight_gain,
                                                                             __m512 acc) {
  const __m512 lum = _mm512_shuffle_ps(_mm512_unpackhi_ps(m0, m1), _mm512_unpackhi_ps(m2, m3),
                                       _MM_SHUFFLE(3, 2, 3, 2));
  const __m512 wk =
      _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(highlight_gain, lum), lum), lum),
                    _mm512_set1_ps(1.0f));
  const __m512 w0 = _mm512_permute_ps(wk, 0x00);
  acc = _mm512_add_ps(acc, _mm512_mask_blend_ps(0x8888, _mm512_mul_ps(m0, w0), w0));
  const __m512 w1 = _mm512_permute_ps(wk, 0x55);
  acc = _mm512_add_ps(acc, _mm512_mask_blend_ps(0x8888, _mm512_mul_ps(m1, w1), w1));
  const __m512 w2 = _mm512_permute_ps(wk, 0xAA);
  acc = _mm512_add_ps(acc, _mm512_mask_blend_ps(0x8888, _mm512_mul_ps(m2, w2), w2));
  const __m512 w3 = _mm512_permute_ps(wk, 0xFF);
  return _mm512_add_ps(acc, _mm512_mask_blend_ps(0x8888, _mm512_mul_ps(m3, w3), w3));
}

// Channel `shift` / 8 of sixteen RGBA pixels as floats.
__attribute__((target("avx512f"), always_inline)) inline __m512 channel_of(__m512i px, int shift) {
  return _mm512_cvtepi32_ps(
      _mm512_and_si512(_mm512_srli_epi32(px, shift), _mm512_set1_epi32(0xFF)));
}

// trunc_byte of sixteen values, as 32-bit integers.
__attribute__((target("avx512f"), always_inline)) inline __m512i byte_of(__m512 v) {
  return _mm512_cvttps_epi32(
      _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(255.0f)));
}

// bokeh_gather_avx2 for four pixels of one row at once (columns xs[0..3], radii radii[0..3]):
// the corner pairs of the four pixels' k-th samples are rearranged into one vector per corner,
// and each pixel's sums sit in their own 128-bit lane; the sums of one pixel still take its samples
// one after the other in kernel order with the same operations, so every pixel gets the bytes of
// bokeh_gather, while the four pixels' chains of additions run side by side instead of one
// pixel's 28 dependent additions at a time. The lens blur's R, G, B of pixel p go to
// red[p], green[p], blue[p].
__attribute__((target("avx512f"))) void bokeh_gather4_avx512(
    const float* __restrict rgby, std::uint32_t w, std::uint32_t h, const float* __restrict xs,
    float y, const float* __restrict radii, const float* __restrict ox, const float* __restrict oy,
    float specular, float* __restrict red, float* __restrict green, float* __restrict blue) {
  const float wmax = static_cast<float>(w - 1);
  const float hmax = static_cast<float>(h - 1);
  const auto wi = static_cast<int>(w);
  const auto hi = static_cast<int>(h);
  // The positions, corners and weights are formed sixteen samples at a time, four kernel offsets
  // for each of the four pixels: sample v * 4 + j of pixel p at [v * 16 + p * 4 + j], so that
  // the weights of one sample for the four pixels come out of a vector of them with a shuffle
  // inside each 128-bit lane. The operations are those of bokeh_gather in the same order: max
  // then min is the clamp for the positions here (never NaN, never -0), truncation is the
  // conversion to int.
  alignas(64) int top[28 * 4];
  alignas(64) int bottom[28 * 4];
  alignas(64) float w00[28 * 4], w01[28 * 4], w10[28 * 4], w11[28 * 4];
  const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m512 px = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_loadu_ps(xs)));
  const __m512 pr = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_loadu_ps(radii)));
  const __m512 py = _mm512_set1_ps(y);
  const __m512 zero = _mm512_setzero_ps();
  const __m512 vwmax = _mm512_set1_ps(wmax);
  const __m512 vhmax = _mm512_set1_ps(hmax);
  const __m512 vone = _mm512_set1_ps(1.0f);
  const __m512i vwi = _mm512_set1_epi32(wi);
  const __m512i last_row = _mm512_set1_epi32(hi - 1);
  const __m512i step = _mm512_set1_epi32(1);
  const __m512i texel_step = _mm512_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
  // Per group of four samples: the lanes whose corner pairs lie one texel after the first
  // pixel's; a sample whose four pixels all do is read as one 64-byte vector per corner.
  __mmask16 apart_of[7];
  auto same_as_first = [](__m512i v) __attribute__((target("avx512f"))) {
    return _mm512_cmpeq_epi32_mask(v, _mm512_shuffle_i32x4(v, v, 0));
  };
  for (int v = 0; v < 7; ++v) {
    const __m512 kox = _mm512_broadcast_f32x4(_mm_loadu_ps(ox + v * 4));
    const __m512 koy = _mm512_broadcast_f32x4(_mm_loadu_ps(oy + v * 4));
    const __m512 sx =
        _mm512_min_ps(_mm512_max_ps(_mm512_add_ps(px, _mm512_mul_ps(kox, pr)), zero), vwmax);
    const __m512 sy =
        _mm512_min_ps(_mm512_max_ps(_mm512_add_ps(py, _mm512_mul_ps(koy, pr)), zero), vhmax);
    const __m512i ix = _mm512_cvttps_epi32(sx);
    const __m512i iy = _mm512_cvttps_epi32(sy);
    const __m512i iy1 = _mm512_min_epi32(_mm512_add_epi32(iy, step), last_row);
    const __m512 tx = _mm512_sub_ps(sx, _mm512_cvtepi32_ps(ix));
    const __m512 ty = _mm512_sub_ps(sy, _mm512_cvtepi32_ps(iy));
    const __m512 ux = _mm512_sub_ps(vone, tx);
    const __m512 uy = _mm512_sub_ps(vone, ty);
    const __m512 g00 = _mm512_mul_ps(ux, uy);
    const __m512 g01 = _mm512_mul_ps(tx, uy);
    const __m512 g10 = _mm512_mul_ps(ux, ty);
    const __m512 g11 = _mm512_mul_ps(tx, ty);
    const __m512i t = _mm512_slli_epi32(_mm512_add_epi32(_mm512_mullo_epi32(iy, vwi), ix), 2);
    const __m512i b = _mm512_slli_epi32(_mm512_add_epi32(_mm512_mullo_epi32(iy1, vwi), ix), 2);
    _mm512_store_ps(w00 + v * 16, g00);
    _mm512_store_ps(w01 + v * 16, g01);
    _mm512_store_ps(w10 + v * 16, g10);
    _mm512_store_ps(w11 + v * 16, g11);
    _mm512_store_si512(top + v * 16, t);
    _mm512_store_si512(bottom + v * 16, b);
    apart_of[v] = same_as_first(_mm512_sub_epi32(t, texel_step)) &
                  same_as_first(_mm512_sub_epi32(b, texel_step));
  }
  const __m512 highlight_gain = _mm512_set1_ps(specular);
  __m512 acc = _mm512_setzero_ps();
  for (int v = 0; v < 7; ++v) {
    const __m512 g00 = _mm512_load_ps(w00 + v * 16);
    const __m512 g01 = _mm512_load_ps(w01 + v * 16);
    const __m512 g10 = _mm512_load_ps(w10 + v * 16);
    const __m512 g11 = _mm512_load_ps(w11 + v * 16);
    const int* tv = top + v * 16;
    const int* bv = bottom + v * 16;
    const unsigned apart = apart_of[v];
    const __m512 m0 = mix4_at(rgby, tv, bv, ((apart >> 0) & 0x1111) == 0x1111,
                              _mm512_permute_ps(g00, 0x00), _mm512_permute_ps(g01, 0x00),
                              _mm512_permute_ps(g10, 0x00), _mm512_permute_ps(g11, 0x00));
    const __m512 m1 = mix4_at(rgby, tv + 1, bv + 1, ((apart >> 1) & 0x1111) == 0x1111,
                              _mm512_permute_ps(g00, 0x55), _mm512_permute_ps(g01, 0x55),
                              _mm512_permute_ps(g10, 0x55), _mm512_permute_ps(g11, 0x55));
    const __m512 m2 = mix4_at(rgby, tv + 2, bv + 2, ((apart >> 2) & 0x1111) == 0x1111,
                              _mm512_permute_ps(g00, 0xAA), _mm512_permute_ps(g01, 0xAA),
                              _mm512_permute_ps(g10, 0xAA), _mm512_permute_ps(g11, 0xAA));
    const __m512 m3 = mix4_at(rgby, tv + 3, bv + 3, ((apart >> 3) & 0x1111) == 0x1111,
                              _mm512_permute_ps(g00, 0xFF), _mm512_permute_ps(g01, 0xFF),
                              _mm512_permute_ps(g10, 0xFF), _mm512_permute_ps(g11, 0xFF));
    acc = add_samples4(m0, m1, m2, m3, highlight_gain, acc);
  }
  alignas(64) float means[16];
  _mm512_store_ps(means, _mm512_div_ps(acc, _mm512_permute_ps(acc, 0xFF)));
  for (int p = 0; p < 4; ++p) {
    red[p] = means[p * 4];
    green[p] = means[p * 4 + 1];
    blue[p] = means[p * 4 + 2];
  }
}

// The backdrop's pixels [i0, i1) as floats R, G, B and luma (see replace_background_into) with
// the plain loop's operations, sixteen pixels at a time: the luma of sixteen pixels is formed
// side by side and put into each pixel's fourth float. Whole vectors go out with streaming
// stores: the plane is far larger than the caches and is read back only by the lens blur.
__attribute__((target("avx512f"))) void backdrop_floats_avx512(const std::uint8_t* src, float* dst,
                                                               std::size_t i0, std::size_t i1) {
  const __m512 k_red = _mm512_set1_ps(contracts::kRec601Weights[0]);
  const __m512 k_green = _mm512_set1_ps(contracts::kRec601Weights[1]);
  const __m512 k_blue = _mm512_set1_ps(contracts::kRec601Weights[2]);
  const __m512 k_255 = _mm512_set1_ps(255.0f);
  // Lane 3 of each pixel takes luma j of the pixel's group of four.
  const __m512i luma_at[4] = {
      _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3),
      _mm512_setr_epi32(0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7),
      _mm512_setr_epi32(0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 10, 0, 0, 0, 11),
      _mm512_setr_epi32(0, 0, 0, 12, 0, 0, 0, 13, 0, 0, 0, 14, 0, 0, 0, 15)};
  std::size_t i = i0;
  // Pixels before the first one whose four floats start a 64-byte line, and the last ones,
  // one at a time.
  auto one = [&](std::size_t k) {
    const std::uint8_t* q = src + k * 4;
    float* o = dst + k * 4;
    o[0] = q[0];
    o[1] = q[1];
    o[2] = q[2];
    o[3] = contracts::luma_rec601(q[0], q[1], q[2]) / 255.0f;
  };
  while (i < i1 && (reinterpret_cast<std::uintptr_t>(dst + i * 4) & 63u) != 0) one(i++);
  for (; i + 16 <= i1; i += 16) {
    const __m512i px = _mm512_loadu_si512(src + i * 4);
    const __m512 luma =
        _mm512_div_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(k_red, channel_of(px, 0)),
                                                  _mm512_mul_ps(k_green, channel_of(px, 8))),
                                    _mm512_mul_ps(k_blue, channel_of(px, 16))),
                      k_255);
    for (int g = 0; g < 4; ++g) {
      const __m512 rgba = _mm512_cvtepi32_ps(
          _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4) + g)));
      _mm512_stream_ps(dst + (i + g * 4) * 4,
                       _mm512_mask_permutexvar_ps(rgba, 0x8888, luma_at[g], luma));
    }
  }
  _mm_sfence();
  for (; i < i1; ++i) one(i);
}

// What the lens blur, grade and compose of the background need, fixed for one call.
struct BackgroundJob {
  const std::uint8_t* fg;        // the working image
  const std::uint8_t* backdrop;  // the backdrop before the lens blur
  const float* rgby;             // the backdrop as R, G, B, luma (with the lens blur only)
  const float* matte;
  const float* depth;  // null without a depth map
  std::uint8_t* out;
  std::uint32_t w;
  std::uint32_t h;
  bool blur;  // the largest radius is over 0.35
  float dmax;
  float focus;
  float specular;
  const float* ox;
  const float* oy;
  bool grade;
  float gain;
  bool warm;
  float warm_red;   // 1 + 0.14 × warmth
  float warm_blue;  // 1 - 0.14 × warmth
  bool saturate;
  float sat;
  bool preset_chosen;
  float lo;
  float span;  // max(hi - lo, 0.000001)
  float feather;
};

// Columns of a block of one row walked at a time (see replace_background_into).
constexpr std::uint32_t kBlockColumns = 256;

// The lens blur, grade and compose of columns x0..x1 (at most kBlockColumns) of row y, sixteen
// pixels at a time. Every pixel gets the operations of the plain loop in replace_background_into
// in the same order (std::max(a, b) is _mm512_max_ps(b, a) and std::min(a, b) _mm512_min_ps(b, a),
// NaN included; truncation toward zero after max with 0 and min with 255 is trunc_byte), so the
// bytes are the same. The blurred pixels are first gathered into a list, so the lens blur takes
// them four at a time whatever lies between them.
__attribute__((target("avx512f"))) void background_block_avx512(const BackgroundJob& job,
                                                                std::uint32_t y, std::uint32_t x0,
                                                                std::uint32_t x1) {
  constexpr std::uint32_t kGroups = kBlockColumns / 16;
  // The list of blurred columns and their radii, with room for a whole vector past its end.
  alignas(64) float list_x[kBlockColumns + 16];
  alignas(64) float list_radius[kBlockColumns + 16];
  alignas(64) std::uint32_t list_column[kBlockColumns + 16];
  alignas(64) float blur_r[kBlockColumns];
  alignas(64) float blur_g[kBlockColumns];
  alignas(64) float blur_b[kBlockColumns];
  __mmask16 covered_of[kGroups];
  __mmask16 blurred_of[kGroups];
  const std::size_t row = std::size_t{y} * job.w;
  const std::uint32_t width = x1 - x0;
  const __m512 zero = _mm512_setzero_ps();
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512i lane_index =
      _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  auto lanes_of = [&](std::uint32_t g) {
    const std::uint32_t left = width - g * 16;
    return static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1u);
  };
  const std::uint32_t groups = (width + 15) / 16;
  // Which pixels the subject covers and which are blurred, with the radius of each blurred one.
  std::uint32_t count = 0;
  for (std::uint32_t g = 0; g < groups; ++g) {
    const __mmask16 lanes = lanes_of(g);
    const std::size_t i = row + x0 + g * 16;
    const __m512 m = _mm512_maskz_loadu_ps(lanes, job.matte + i);
    const __mmask16 covered = _mm512_mask_cmp_ps_mask(lanes, m, _mm512_set1_ps(0.992f), _CMP_GE_OQ);
    covered_of[g] = covered;
    blurred_of[g] = 0;
    if (!job.blur || covered == lanes) continue;
    __m512 radius = _mm512_set1_ps(job.dmax);
    if (job.depth != nullptr) {
      // bokeh_radius_at_depth.
      const __m512 d = _mm512_maskz_loadu_ps(lanes, job.depth + i);
      const __m512 focus = _mm512_set1_ps(job.focus);
      const __m512 behind = _mm512_max_ps(zero, _mm512_sub_ps(d, focus));
      const __m512 before = _mm512_max_ps(zero, _mm512_sub_ps(focus, d));
      const __m512 e =
          _mm512_add_ps(_mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(behind, _mm512_set1_ps(0.45f)),
                                                    _mm512_mul_ps(before, _mm512_set1_ps(1.45f))),
                                      _mm512_set1_ps(1.25f)),
                        _mm512_set1_ps(0.22f));
      radius = _mm512_mul_ps(radius, _mm512_min_ps(_mm512_max_ps(_mm512_set1_ps(0.18f), e), one));
    }
    const __mmask16 blurred = static_cast<__mmask16>(
        _mm512_mask_cmp_ps_mask(lanes, radius, _mm512_set1_ps(0.6f), _CMP_GT_OQ) & ~covered);
    blurred_of[g] = blurred;
    const __m512i columns =
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(x0 + g * 16)), lane_index);
    _mm512_storeu_si512(list_column + count, _mm512_maskz_compress_epi32(blurred, columns));
    _mm512_storeu_ps(list_x + count,
                     _mm512_maskz_compress_ps(blurred, _mm512_cvtepi32_ps(columns)));
    _mm512_storeu_ps(list_radius + count, _mm512_maskz_compress_ps(blurred, radius));
    count += static_cast<std::uint32_t>(__builtin_popcount(blurred));
  }
  // The lens blur of the listed pixels, four at a time; a last group of fewer than four repeats
  // its last pixel and the repeats are dropped.
  for (std::uint32_t p = count; p < count + 3 && count > 0; ++p) {
    list_x[p] = list_x[count - 1];
    list_radius[p] = list_radius[count - 1];
  }
  for (std::uint32_t g = 0; g < count; g += 4) {
    float r[4];
    float gr[4];
    float b[4];
    bokeh_gather4_avx512(job.rgby, job.w, job.h, list_x + g, static_cast<float>(y), list_radius + g,
                         job.ox, job.oy, job.specular, r, gr, b);
    for (std::uint32_t p = 0; p < 4 && g + p < count; ++p) {
      const std::uint32_t at = list_column[g + p] - x0;
      blur_r[at] = r[p];
      blur_g[at] = gr[p];
      blur_b[at] = b[p];
    }
  }
  // Grade and compose.
  const __m512i opaque = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  const __m512 v255 = _mm512_set1_ps(255.0f);
  for (std::uint32_t g = 0; g < groups; ++g) {
    const __mmask16 lanes = lanes_of(g);
    const std::size_t i = row + x0 + g * 16;
    const __m512i fpx = _mm512_maskz_loadu_epi32(lanes, job.fg + i * 4);
    const __mmask16 covered = covered_of[g];
    if (covered == lanes) {
      _mm512_mask_storeu_epi32(job.out + i * 4, lanes, _mm512_or_si512(fpx, opaque));
      continue;
    }
    const __m512i bpx = _mm512_maskz_loadu_epi32(lanes, job.backdrop + i * 4);
    __m512 br = channel_of(bpx, 0);
    __m512 bg = channel_of(bpx, 8);
    __m512 bb = channel_of(bpx, 16);
    const __mmask16 blurred = blurred_of[g];
    if (blurred != 0) {
      br = _mm512_mask_loadu_ps(br, blurred, blur_r + g * 16);
      bg = _mm512_mask_loadu_ps(bg, blurred, blur_g + g * 16);
      bb = _mm512_mask_loadu_ps(bb, blurred, blur_b + g * 16);
    }
    if (job.grade) {
      const __m512 gain = _mm512_set1_ps(job.gain);
      br = _mm512_mul_ps(br, gain);
      bg = _mm512_mul_ps(bg, gain);
      bb = _mm512_mul_ps(bb, gain);
      if (job.warm) {
        br = _mm512_mul_ps(br, _mm512_set1_ps(job.warm_red));
        bb = _mm512_mul_ps(bb, _mm512_set1_ps(job.warm_blue));
      }
      if (job.saturate) {
        const __m512 sat = _mm512_set1_ps(job.sat);
        const __m512 L = _mm512_add_ps(
            _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(contracts::kRec601Weights[0]), br),
                          _mm512_mul_ps(_mm512_set1_ps(contracts::kRec601Weights[1]), bg)),
            _mm512_mul_ps(_mm512_set1_ps(contracts::kRec601Weights[2]), bb));
        br = _mm512_add_ps(L, _mm512_mul_ps(_mm512_sub_ps(br, L), sat));
        bg = _mm512_add_ps(L, _mm512_mul_ps(_mm512_sub_ps(bg, L), sat));
        bb = _mm512_add_ps(L, _mm512_mul_ps(_mm512_sub_ps(bb, L), sat));
      }
      // std::clamp(c, 0, 255).
      br = _mm512_min_ps(v255, _mm512_max_ps(zero, br));
      bg = _mm512_min_ps(v255, _mm512_max_ps(zero, bg));
      bb = _mm512_min_ps(v255, _mm512_max_ps(zero, bb));
    }
    __m512 fr = channel_of(fpx, 0);
    __m512 fgr = channel_of(fpx, 8);
    __m512 fb = channel_of(fpx, 16);
    __m512 m = _mm512_maskz_loadu_ps(lanes, job.matte + i);
    if (job.preset_chosen) {
      // smooth_unit((m - lo) / span), its clamp as std::clamp.
      __m512 t = _mm512_div_ps(_mm512_sub_ps(m, _mm512_set1_ps(job.lo)), _mm512_set1_ps(job.span));
      t = _mm512_min_ps(one, _mm512_max_ps(zero, t));
      m = _mm512_mul_ps(_mm512_mul_ps(t, t), _mm512_sub_ps(_mm512_set1_ps(3.0f),
                                                           _mm512_mul_ps(_mm512_set1_ps(2.0f), t)));
      const __mmask16 edge = _mm512_cmp_ps_mask(m, _mm512_set1_ps(0.05f), _CMP_GT_OQ) &
                             _mm512_cmp_ps_mask(m, _mm512_set1_ps(0.88f), _CMP_LT_OQ);
      if (edge != 0) {
        const __m512 t2 = _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(one, m), _mm512_set1_ps(0.28f)),
                                        _mm512_set1_ps(job.feather));
        const __m512 keep = _mm512_sub_ps(one, t2);
        fr = _mm512_mask_mov_ps(fr, edge,
                                _mm512_add_ps(_mm512_mul_ps(fr, keep), _mm512_mul_ps(br, t2)));
        fgr = _mm512_mask_mov_ps(fgr, edge,
                                 _mm512_add_ps(_mm512_mul_ps(fgr, keep), _mm512_mul_ps(bg, t2)));
        fb = _mm512_mask_mov_ps(fb, edge,
                                _mm512_add_ps(_mm512_mul_ps(fb, keep), _mm512_mul_ps(bb, t2)));
      }
    }
    const __m512 um = _mm512_sub_ps(one, m);
    const __m512i r8 = byte_of(_mm512_add_ps(_mm512_mul_ps(br, um), _mm512_mul_ps(fr, m)));
    const __m512i g8 = byte_of(_mm512_add_ps(_mm512_mul_ps(bg, um), _mm512_mul_ps(fgr, m)));
    const __m512i b8 = byte_of(_mm512_add_ps(_mm512_mul_ps(bb, um), _mm512_mul_ps(fb, m)));
    __m512i o = _mm512_or_si512(_mm512_or_si512(r8, _mm512_slli_epi32(g8, 8)),
                                _mm512_or_si512(_mm512_slli_epi32(b8, 16), opaque));
    o = _mm512_mask_mov_epi32(o, covered, _mm512_or_si512(fpx, opaque));
    _mm512_mask_storeu_epi32(job.out + i * 4, lanes, o);
  }
}

#pragma GCC diagnostic pop

// bokeh_gather for images of 2^29 pixels and more (64-bit offsets, the same arithmetic).
void bokeh_gather_wide(const float* __restrict rgby, std::uint32_t w, std::uint32_t h, float x,
                       float y, float radius, const float* __restrict ox,
                       const float* __restrict oy, float specular, float* __restrict bg) {
  const float wmax = static_cast<float>(w - 1);
  const float hmax = static_cast<float>(h - 1);
  const auto wi = static_cast<std::int64_t>(w);
  const auto hi = static_cast<std::int64_t>(h);
  float sr[28], sg[28], sb[28], sw[28];
  for (int k = 0; k < 28; ++k) {
    const float sx = std::clamp(x + ox[k] * radius, 0.0f, wmax);
    const float sy = std::clamp(y + oy[k] * radius, 0.0f, hmax);
    const auto ix = static_cast<std::int64_t>(sx);
    const auto iy = static_cast<std::int64_t>(sy);
    const std::int64_t ix1 = std::min(ix + 1, wi - 1);
    const std::int64_t iy1 = std::min(iy + 1, hi - 1);
    const float tx = sx - static_cast<float>(ix);
    const float ty = sy - static_cast<float>(iy);
    const float w00 = (1 - tx) * (1 - ty), w01 = tx * (1 - ty);
    const float w10 = (1 - tx) * ty, w11 = tx * ty;
    const std::size_t i00 = (static_cast<std::size_t>(iy) * w + static_cast<std::size_t>(ix)) * 4;
    const std::size_t i01 = (static_cast<std::size_t>(iy) * w + static_cast<std::size_t>(ix1)) * 4;
    const std::size_t i10 = (static_cast<std::size_t>(iy1) * w + static_cast<std::size_t>(ix)) * 4;
    const std::size_t i11 = (static_cast<std::size_t>(iy1) * w + static_cast<std::size_t>(ix1)) * 4;
    auto corner_mix = [&](std::size_t c) {
      return rgby[i00 + c] * w00 + rgby[i01 + c] * w01 + rgby[i10 + c] * w10 + rgby[i11 + c] * w11;
    };
    const float lum = corner_mix(3);
    const float wk = specular * lum * lum * lum + 1.0f;
    sr[k] = corner_mix(0) * wk;
    sg[k] = corner_mix(1) * wk;
    sb[k] = corner_mix(2) * wk;
    sw[k] = wk;
  }
  float acc[3] = {0.0f, 0.0f, 0.0f};
  float wsum = 0.0f;
  for (int k = 0; k < 28; ++k) {
    acc[0] += sr[k];
    acc[1] += sg[k];
    acc[2] += sb[k];
    wsum += sw[k];
  }
  for (int ch = 0; ch < 3; ++ch) bg[ch] = acc[ch] / wsum;
}

}  // namespace

std::shared_ptr<const ImageRgba8> load_custom_backdrop(const std::string& path) {
  if (is_blank(path) || path.find('\0') != std::string::npos) return nullptr;
  std::error_code ec;
  const std::filesystem::path p(path);
  const auto st = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return nullptr;
  const std::uintmax_t size = std::filesystem::file_size(p, ec);
  if (ec || size > kMaxBackdropFileBytes) return nullptr;
  const auto mtime = std::filesystem::last_write_time(p, ec);
  if (ec) return nullptr;
  BackdropCache& cache = backdrop_cache();
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.image && cache.path == path && cache.size == size && cache.mtime == mtime) {
      return cache.image;
    }
  }
  raw_io::DecodeLimits limits;
  limits.max_file_bytes = kMaxBackdropFileBytes;
  limits.max_pixels = kMaxBackdropPixels;
  auto decoded = raw_io::decode_image_file(p, limits);
  if (!decoded || decoded->image.empty()) return nullptr;
  auto image = std::make_shared<const ImageRgba8>(std::move(decoded->image));
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.path = path;
  cache.size = size;
  cache.mtime = mtime;
  cache.image = image;
  return image;
}

float bokeh_max_radius(std::uint32_t w, std::uint32_t h, float strength) {
  return 24.0f * strength / 100.0f *
         std::clamp(static_cast<float>(std::max(w, h)) / 1100.0f, 0.45f, 3.5f);
}

float bokeh_radius_at_depth(float dmax, float depth, float focus) {
  const float e =
      (std::max(depth - focus, 0.0f) * 0.45f + std::max(focus - depth, 0.0f) * 1.45f) * 1.25f +
      0.22f;
  return dmax * std::min(1.0f, std::max(e, 0.18f));
}

// Bands of the matte and depth are read in parallel, each keeping its subject pixels' depth and
// matte in order; the sums then take them one after another in that order, so the result is that of
// one loop over the pixels.
float subject_focus(std::span<const float> matte, std::span<const float> depth, float offset) {
  // A depth map of another length tells nothing of the subject's pixels: no subject found.
  const std::size_t n = depth.size() == matte.size() ? matte.size() : 0;
  const std::size_t terms = (n + 3) / 4;
  // Blocks of whole groups of four pixels, so every block's first pixel is one of the summed ones.
  constexpr std::size_t kBlockTerms = std::size_t{1} << 14;
  const std::size_t blocks = (terms + kBlockTerms - 1) / kBlockTerms;
  Scratch<float> kept(terms * 2);
  std::vector<std::size_t> kept_count(blocks, 0);
  parallel_rows(
      static_cast<std::uint32_t>(blocks),
      [&](std::uint32_t b0, std::uint32_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
          const std::size_t t0 = b * kBlockTerms;
          const std::size_t t1 = std::min(terms, t0 + kBlockTerms);
          float* dst = kept.data() + t0 * 2;
          std::size_t k = 0;
          for (std::size_t t = t0; t < t1; ++t) {
            const float m = matte[t * 4];
            if (m > 0.65f) {
              dst[k * 2] = depth[t * 4];
              dst[k * 2 + 1] = m;
              ++k;
            }
          }
          kept_count[b] = k;
        }
      },
      1);
  double sum_dm = 0.0;
  double sum_m = 0.0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const float* src = kept.data() + b * kBlockTerms * 2;
    for (std::size_t k = 0; k < kept_count[b]; ++k) {
      const float m = src[k * 2 + 1];
      sum_dm += static_cast<double>(src[k * 2]) * m;
      sum_m += m;
    }
  }
  const float base = sum_m > 10.0 ? static_cast<float>(sum_dm / sum_m) : 0.72f;
  return std::clamp(base + offset / 100.0f, 0.05f, 0.98f);
}

namespace {

// The backdrop of build_backdrop of the RGBA view `img` written into `out` (packed RGBA views of
// one size, not overlapping; other views are a bounds failure).
void build_backdrop_into(contracts::ConstRgba8View img, const AiSceneSettings& s,
                         std::span<const float> matte, contracts::Rgba8View out) {
  contracts::require_packed_rgba_pair(img, out, "the backdrop's views");
  const std::uint32_t w = img.width();
  const std::uint32_t h = img.height();
  const std::size_t n = std::size_t{w} * h;
  const BgReplacePreset preset = s.bg_replace_preset;
  if (preset == BgReplacePreset::None) {
    clean_plate(img, s, matte, out);
    if (s.bg_backdrop_smooth > 0.5f) smooth_plate(out, s.bg_backdrop_smooth);
    return;
  }
  if (preset == BgReplacePreset::CustomImage) {
    if (s.bg_replace_custom_path) {
      if (auto picture = load_custom_backdrop(*s.bg_replace_custom_path)) {
        const std::vector<std::uint8_t> cut = cover_crop(*picture, w, h);
        if (cut.size() == n * 4) {
          tool_common::copy_pixels(tool_common::packed_view(std::span(cut), w, h, 4), out);
          return;
        }
      }
    }
    clean_plate(img, s, matte, out);
    return;
  }
  const float W2 = side2(w);
  const float H2 = side2(h);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* row = out.data() + y * out.stride();
      const float d = static_cast<float>(y) / H2;
      for (std::uint32_t x = 0; x < w; ++x) {
        const float u = static_cast<float>(x) / W2;
        float rgb[3] = {0.0f, 0.0f, 0.0f};
        switch (preset) {
          case BgReplacePreset::PureWhite:
            rgb[0] = rgb[1] = rgb[2] = 255.0f;
            break;
          case BgReplacePreset::SolidColor: {
            const float a = (u - 0.5f) * 1.4f;
            const float b = (d - 0.42f) * 1.3f;
            const float rho = std::sqrt(a * a + b * b);
            const float gain =
                1.04f - 0.14f * smooth_unit(std::min(std::min(rho, 1.4f) / 1.35f, 1.0f));
            for (int c = 0; c < 3; ++c) rgb[c] = s.bg_replace_custom_rgb[c] * gain;
            break;
          }
          case BgReplacePreset::StudioCarbon:
          case BgReplacePreset::StudioWarmCream:
          case BgReplacePreset::StudioMistyGrey:
          case BgReplacePreset::GoldenBokeh: {
            const float a = (u - 0.5f) * 1.45f;
            const float b = (d - 0.42f) * 1.35f;
            const float rho2 = std::min(std::sqrt(a * a + b * b), 1.4f);
            const float v = std::pow(1.0f - smooth_unit(std::min(rho2 / 1.22f, 1.0f)), 1.35f);
            const float noise = (static_cast<float>(dither_byte(x, y)) / 255.0f - 0.5f) * 4.5f;
            if (preset == BgReplacePreset::StudioCarbon) {
              rgb[0] = rgb[1] = rgb[2] = 18.0f + 34.0f * v + noise;
            } else if (preset == BgReplacePreset::StudioWarmCream) {
              rgb[0] = 216.0f + 26.0f * v - 18.0f * rho2 + noise;
              rgb[1] = 205.0f + 24.0f * v - 20.0f * rho2 + noise;
              rgb[2] = 188.0f + 20.0f * v - 22.0f * rho2 + noise;
            } else if (preset == BgReplacePreset::StudioMistyGrey) {
              rgb[0] = 92.0f + 58.0f * v - 18.0f * rho2 + noise;
              rgb[1] = 95.0f + 58.0f * v - 18.0f * rho2 + noise;
              rgb[2] = 99.0f + 58.0f * v - 18.0f * rho2 + noise;
            } else {
              rgb[0] = 74.0f + 86.0f * (1.0f - d) + 45.0f * v;
              rgb[1] = 50.0f + 62.0f * (1.0f - d) + 32.0f * v;
              rgb[2] = 32.0f + 28.0f * (1.0f - d) + 14.0f * v;
              for (const Disc& disc : kGoldenDiscs) {
                const float du = (u - disc.cx) * W2 / H2;
                const float dd = d - disc.cy;
                const float delta = std::sqrt(du * du + dd * dd);
                const float k =
                    disc.weight * (1.0f - smooth_unit((delta - 0.65f * disc.r) / (0.35f * disc.r)));
                rgb[0] += k * 92.0f;
                rgb[1] += k * 72.0f;
                rgb[2] += k * 34.0f;
              }
              for (float& c : rgb) c += noise;
            }
            break;
          }
          default:  // pure black
            break;
        }
        std::uint8_t* p = row + std::size_t{x} * 4;
        for (int c = 0; c < 3; ++c) p[c] = trunc_byte(rgb[c]);
        p[3] = 255;
      }
    }
  });
}

}  // namespace

std::vector<std::uint8_t> build_backdrop(const ImageRgba8& image, const AiSceneSettings& s,
                                         std::span<const float> matte) {
  const std::size_t n = std::size_t{image.width()} * image.height();
  if (n == 0) return {};
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(n * 4);
  build_backdrop_into(contracts::view_of(image), s, matte,
                      tool_common::packed_view(std::span(out), image.width(), image.height(), 4));
  return out;
}

void detail::replace_background_into(contracts::ConstRgba8View fg, const AiSceneSettings& s,
                                     std::span<const float> matte,
                                     std::optional<std::span<const float>> depth,
                                     contracts::Rgba8View plate) {
  contracts::require_packed_rgba_pair(fg, plate, "the background replacement's views");
  const std::uint8_t* fg_px = fg.data();
  std::uint8_t* out = plate.data();
  const std::uint32_t w = fg.width();
  const std::uint32_t h = fg.height();
  const std::size_t n = std::size_t{w} * h;
  Scratch<std::uint8_t> backdrop(n * 4);
  build_backdrop_into(fg, s, matte, tool_common::packed_view(backdrop.data(), w, h, 4));
  const bool preset_chosen = s.bg_replace_preset != BgReplacePreset::None;
  const float dmax = bokeh_max_radius(w, h, s.bokeh_strength);
  const float specular = s.bokeh_specular / 100.0f * 2.8f;
  const float gain = std::exp2(s.bg_exposure);
  const float warm = s.bg_warmth / 100.0f;
  const float sat = 1.0f + s.bg_saturation / 100.0f;
  const float f = std::clamp(s.bg_replace_feather / 100.0f, 0.0f, 1.0f);
  const bool grade = std::fabs(s.bg_exposure) > 0.02f || std::fabs(s.bg_warmth) > 0.5f ||
                     std::fabs(s.bg_saturation) > 0.5f;

  const float focus = depth ? subject_focus(matte, *depth, s.focus_depth_offset) : 0.0f;

  static const BokehKernel kernel;
  // The backdrop as floats R, G, B and luma (0..1) per pixel for the bokeh's samples: one
  // sixteen-byte read per corner of a sample.
  // Eight more floats after the last pixel: the 32-byte reads of the vector path may reach
  // past it, with weight 0.
  Scratch<float> rgby;
  if (dmax > 0.35f) {
    rgby = Scratch<float>(n * 4 + 8);
    std::fill_n(rgby.data() + n * 4, 8, 0.0f);
    const bool widest = tool_common::vector_path() == tool_common::VectorPath::Avx512;
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      if (widest) {
        backdrop_floats_avx512(backdrop.data(), rgby.data(), std::size_t{y0} * w,
                               std::size_t{y1} * w);
        return;
      }
      for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
        const std::uint8_t* p = backdrop.data() + i * 4;
        float* q = rgby.data() + i * 4;
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        q[3] = contracts::luma_rec601(p[0], p[1], p[2]) / 255.0f;
      }
    });
  }
  const tool_common::VectorPath path =
      n < (std::size_t{1} << 29) ? tool_common::vector_path() : tool_common::VectorPath::Plain;
  const float lo = 0.1f * (1.0f - f) + 0.04f;
  const float hi = std::max(lo + 0.05f, 0.96f - 0.12f * (1.0f - f));
  const BackgroundJob job{fg_px,
                          backdrop.data(),
                          rgby.data(),
                          matte.data(),
                          depth ? depth->data() : nullptr,
                          out,
                          w,
                          h,
                          dmax > 0.35f,
                          dmax,
                          focus,
                          specular,
                          kernel.ox,
                          kernel.oy,
                          grade,
                          gain,
                          std::fabs(warm) > 0.005f,
                          1.0f + 0.14f * warm,
                          1.0f - 0.14f * warm,
                          std::fabs(sat - 1.0f) > 0.005f,
                          sat,
                          preset_chosen,
                          lo,
                          std::max(hi - lo, 0.000001f),
                          f};
  // The image is walked in tiles of kTileRows rows by kBlockColumns columns, each tile a row at
  // a time: the bokeh's samples of a tile come from a window of the float backdrop (the tile
  // plus the radius on every side) that stays in the core's cache from one row to the next,
  // where whole rows would pull the full width through it for every row, and tiles of many rows
  // read the rows above and below them fewer times over. The tiles of a band lie next to each
  // other in the order of the work items, so a core's run of items shares the windows' edges.
  // Every pixel is computed as before, so the order changes no byte.
  constexpr std::uint32_t kTileRows = 64;
  const std::uint32_t tiles_across = (w + kBlockColumns - 1) / kBlockColumns;
  const std::uint32_t tiles_down = (h + kTileRows - 1) / kTileRows;
  const auto walk_tiles = [&](std::uint32_t t0, std::uint32_t t1) {
    for (std::uint32_t tile = t0; tile < t1; ++tile) {
      const std::uint32_t x0 = (tile % tiles_across) * kBlockColumns;
      const std::uint32_t x1 = std::min(w, x0 + kBlockColumns);
      const std::uint32_t y0 = (tile / tiles_across) * kTileRows;
      const std::uint32_t y1 = std::min(h, y0 + kTileRows);
      for (std::uint32_t y = y0; y < y1; ++y) {
        if (path == tool_common::VectorPath::Avx512) {
          background_block_avx512(job, y, x0, x1);
          continue;
        }
        for (std::uint32_t x = x0; x < x1; ++x) {
          const std::size_t i = std::size_t{y} * w + x;
          std::uint8_t* o = out + i * 4;
          const std::uint8_t* fp = fg_px + i * 4;
          o[3] = 255;
          float m = matte[i];
          if (m >= 0.992f) {
            std::copy_n(fp, 3, o);
            continue;
          }
          float bg[3];
          float radius = dmax;
          bool blurred = false;
          if (radius > 0.35f) {
            if (depth) radius = bokeh_radius_at_depth(radius, (*depth)[i], focus);
            if (radius > 0.6f) {
              blurred = true;
              if (path == tool_common::VectorPath::Avx2) {
                bokeh_gather_avx2(rgby.data(), w, h, static_cast<float>(x), static_cast<float>(y),
                                  radius, kernel.ox, kernel.oy, specular, bg);
              } else if (n < (std::size_t{1} << 29)) {
                bokeh_gather(rgby.data(), w, h, static_cast<float>(x), static_cast<float>(y),
                             radius, kernel.ox, kernel.oy, specular, bg);
              } else {
                bokeh_gather_wide(rgby.data(), w, h, static_cast<float>(x), static_cast<float>(y),
                                  radius, kernel.ox, kernel.oy, specular, bg);
              }
            }
          }
          if (!blurred) {
            for (int ch = 0; ch < 3; ++ch) bg[ch] = backdrop[i * 4 + ch];
          }
          if (grade) {
            for (float& c : bg) c *= gain;
            if (std::fabs(warm) > 0.005f) {
              bg[0] *= 1.0f + 0.14f * warm;
              bg[2] *= 1.0f - 0.14f * warm;
            }
            if (std::fabs(sat - 1.0f) > 0.005f) {
              const float L = contracts::luma_rec601(bg[0], bg[1], bg[2]);
              for (float& c : bg) c = L + (c - L) * sat;
            }
            for (float& c : bg) c = std::clamp(c, 0.0f, 255.0f);
          }
          float fg[3] = {static_cast<float>(fp[0]), static_cast<float>(fp[1]),
                         static_cast<float>(fp[2])};
          if (preset_chosen) {
            m = smooth_unit((m - lo) / std::max(hi - lo, 0.000001f));
            if (m > 0.05f && m < 0.88f) {
              const float t = (1.0f - m) * 0.28f * f;
              for (int ch = 0; ch < 3; ++ch) fg[ch] = fg[ch] * (1.0f - t) + bg[ch] * t;
            }
          }
          for (int ch = 0; ch < 3; ++ch) o[ch] = trunc_byte(bg[ch] * (1.0f - m) + fg[ch] * m);
        }
      }
    }
  };
  parallel_rows(tiles_across * tiles_down, walk_tiles, 1);
}

tool_common::ImageResult replace_background(const ImageRgba8& image, const AiSceneSettings& s,
                                            std::span<const float> matte_in,
                                            std::optional<std::span<const float>> depth_in) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const std::size_t n = std::size_t{w} * h;
  if (n == 0) return tool_common::copy_image(image);
  const std::vector<float> no_matte =
      matte_in.size() == n ? std::vector<float>{} : std::vector<float>(n, 0.0f);
  const std::span<const float> matte = matte_in.size() == n ? matte_in : no_matte;
  std::optional<std::span<const float>> depth;
  if (depth_in && depth_in->size() == n) depth = depth_in;
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(n * 4);
  detail::replace_background_into(contracts::view_of(image), s, matte, depth,
                                  tool_common::packed_view(out.data(), w, h, 4));
  return tool_common::finish_image(w, h, std::move(out));
}

}  // namespace zavren::scene_rescue_ai
