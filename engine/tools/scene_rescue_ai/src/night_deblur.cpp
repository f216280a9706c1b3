#include "zavren/scene_rescue_ai/night_deblur.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "scene_stages.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/box_pass.hpp"
#include "zavren/tool_common/large_buffer.hpp"

namespace zavren::scene_rescue_ai {

using contracts::ImageRgba8;
using support::parallel_rows;
using tool_common::Scratch;

namespace {

std::atomic<VectorPath> allowed_path{VectorPath::Best};

}  // namespace

void set_scene_vector_paths(VectorPath path) {
  allowed_path.store(path, std::memory_order_relaxed);
}

namespace detail {

VectorPath vector_path() {
  static const VectorPath available = __builtin_cpu_supports("avx512f") ? VectorPath::Best
                                      : __builtin_cpu_supports("avx2")  ? VectorPath::Avx2
                                                                        : VectorPath::Plain;
  return std::min(available, allowed_path.load(std::memory_order_relaxed));
}

// One pixel's four bytes as four floats.
inline __m128 pixel_floats(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(v));
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}

// The box blur's R, G, B means before they are truncated to bytes, w × h × 3 floats.
Scratch<float> box_blur_means(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h,
                              int radius) {
  const std::size_t n = std::size_t{w} * h;
  const std::int64_t r = radius;
  const __m128 norm4 = _mm_set1_ps(static_cast<float>(2 * r + 1));
  Scratch<float> tmp(n * 3);
  // Horizontal pass: per row and channel a running float sum, started over the window of the
  // first pixel in order and moved on as sum += in(x + r + 1) - in(x - r), ends repeated.
  parallel_rows(
      h,
      [&](std::uint32_t y0, std::uint32_t y1) {
        const std::int64_t last = std::int64_t{w} - 1;
        for (std::uint32_t y = y0; y < y1; ++y) {
          const std::uint8_t* src = rgba + std::size_t{y} * w * 4;
          float* dst = tmp.data() + std::size_t{y} * w * 3;
          // The three sums (and a fourth for alpha, unused) move together in one vector; each
          // lane gets the operations of its channel's own sum.
          __m128 sum = _mm_setzero_ps();
          for (std::int64_t k = -r; k <= r; ++k) {
            sum = _mm_add_ps(sum, pixel_floats(src + std::clamp<std::int64_t>(k, 0, last) * 4));
          }
          for (std::int64_t x = 0; x <= last; ++x) {
            const __m128 mean = _mm_div_ps(sum, norm4);
            if (x < last) {
              _mm_storeu_ps(dst + x * 3, mean);  // the fourth lane is overwritten next
            } else {
              alignas(16) float m[4];
              _mm_store_ps(m, mean);
              std::copy_n(m, 3, dst + x * 3);
            }
            const __m128 in = pixel_floats(src + std::min<std::int64_t>(x + r + 1, last) * 4);
            const __m128 out = pixel_floats(src + std::max<std::int64_t>(x - r, 0) * 4);
            sum = _mm_add_ps(sum, _mm_sub_ps(in, out));
          }
        }
      },
      4);
  Scratch<float> mean(n * 3);
  tool_common::box_mean_columns(tmp.data(), mean.data(), std::size_t{w} * 3, h, radius,
                                tool_common::BoxEdge::Repeat);
  return mean;
}

Scratch<std::uint8_t> box_blur_bytes(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h,
                                     int radius) {
  const std::size_t n = std::size_t{w} * h;
  Scratch<std::uint8_t> out(n * 4);
  const Scratch<float> mean = box_blur_means(rgba, w, h, radius);
  // Each pixel's three means truncated together: clamped to 0..255 (a value that is not a
  // number becomes 0) and cut toward zero, as trunc_byte does; alpha 255.
  const __m128 zero = _mm_setzero_ps();
  const __m128 top = _mm_set1_ps(255.0f);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    const std::size_t end = std::size_t{y1} * w;
    for (std::size_t i = std::size_t{y0} * w; i < end; ++i) {
      __m128 m;
      if (i + 1 < n) {
        m = _mm_loadu_ps(mean.data() + i * 3);  // the fourth lane (next pixel) is replaced
      } else {
        m = _mm_setr_ps(mean[i * 3], mean[i * 3 + 1], mean[i * 3 + 2], 0.0f);
      }
      m = _mm_min_ps(_mm_max_ps(m, zero), top);
      __m128i v = _mm_cvttps_epi32(m);
      v = _mm_packs_epi32(v, v);
      v = _mm_packus_epi16(v, v);
      const std::uint32_t px = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)) |
                               static_cast<std::uint32_t>(_mm_cvtsi128_si32(opaque));
      std::memcpy(out.data() + i * 4, &px, 4);
    }
  });
  return out;
}

namespace {

void night_rescue(const std::uint8_t* px, std::uint32_t w, std::uint32_t h, float n,
                  std::uint8_t* out) {
  const float o = std::clamp(static_cast<float>(std::max(w, h)) / 1200.0f, 0.5f, 2.5f);
  const float t = 0.6f * n + 0.4f;
  const Scratch<std::uint8_t> a =
      box_blur_bytes(px, w, h, std::clamp(tool_common::round_int(4.5f * o * t), 2, 10));
  const Scratch<std::uint8_t> b =
      box_blur_bytes(px, w, h, std::clamp(tool_common::round_int(2.5f * o * t), 1, 6));
  auto cb = [](float r, float g, float bl) { return -0.168736f * r - 0.331264f * g + 0.5f * bl; };
  auto cr = [](float r, float g, float bl) { return 0.5f * r - 0.418688f * g - 0.081312f * bl; };
  auto luma = [](float r, float g, float bl) { return 0.299f * r + 0.587f * g + 0.114f * bl; };
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      const std::uint8_t* p = px + i * 4;
      const float R = p[0], G = p[1], B = p[2];
      const float Ra = a[i * 4], Ga = a[i * 4 + 1], Ba = a[i * 4 + 2];
      const float Rb = b[i * 4], Gb = b[i * 4 + 1], Bb = b[i * 4 + 2];
      const float cb0 = cb(R, G, B), cr0 = cr(R, G, B), cba = cb(Ra, Ga, Ba), cra = cr(Ra, Ga, Ba);
      const float sim = std::fabs(cb0 - cba) + std::fabs(cr0 - cra);
      const float amt =
          std::clamp(n * 0.92f * (0.65f * std::exp(-sim * sim / 3528.0f) + 0.35f), 0.0f, 0.96f);
      const float cb1 = cb0 + (cba - cb0) * amt;
      const float cr1 = cr0 + (cra - cr0) * amt;
      const float y = luma(R, G, B);
      const float yb = luma(Rb, Gb, Bb);
      const float e = (24.0f * n + 14.0f) * (1.0f + 0.85f * (1.0f - std::min(1.0f, y / 255.0f)));
      const float f = std::exp(-(y - yb) * (y - yb) / (2.0f * e * e));
      const float bl = std::clamp(n * 0.78f * f, 0.0f, 0.85f);
      const float y1v = y + (yb - y) * bl;
      std::uint8_t* o8 = out + i * 4;
      o8[0] = tool_common::trunc_byte(y1v + 1.402f * cr1);
      o8[1] = tool_common::trunc_byte(y1v - 0.344136f * cb1 - 0.714136f * cr1);
      o8[2] = tool_common::trunc_byte(y1v + 1.772f * cb1);
      o8[3] = 255;
    }
  });
}

// Two RGBA pixels' bytes as eight floats.
__attribute__((target("avx2"))) inline __m256 two_pixels(const std::uint8_t* p) {
  std::uint64_t two;
  std::memcpy(&two, p, 8);
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(two))));
}

// The deblur of pixels [i0, i1) two at a time in 256-bit vectors, each pixel's R, G, B (and
// alpha, replaced by 255) in four lanes with the same operations as the plain loop, so the same
// bytes; the pixel left over when the count is odd is for the caller.
__attribute__((target("avx2"))) std::size_t deblur_pairs_avx2(const std::uint8_t* px,
                                                              const std::uint8_t* b1,
                                                              const std::uint8_t* b2,
                                                              std::size_t i0, std::size_t i1,
                                                              float k, std::uint8_t* out) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 c255 = _mm256_set1_ps(255.0f);
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 two = _mm256_set1_ps(2.0f);
  const __m256 three = _mm256_set1_ps(3.0f);
  const __m256 lo = _mm256_set1_ps(-34.0f);
  const __m256 hi = _mm256_set1_ps(34.0f);
  const __m256 kv = _mm256_set1_ps(k);
  std::size_t i = i0;
  for (; i + 2 <= i1; i += 2) {
    const __m256 v = two_pixels(px + i * 4);
    const __m256 blur1 = two_pixels(b1 + i * 4);
    const __m256 blur2 = two_pixels(b2 + i * 4);
    const __m256 detail =
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.65f), _mm256_sub_ps(v, blur1)),
                      _mm256_mul_ps(_mm256_set1_ps(0.35f), _mm256_sub_ps(v, blur2)));
    __m256 t = _mm256_div_ps(_mm256_sub_ps(_mm256_and_ps(detail, abs_mask), _mm256_set1_ps(2.2f)),
                             _mm256_set1_ps(5.3f));
    t = _mm256_min_ps(_mm256_max_ps(t, zero), one);
    const __m256 g =
        _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(three, _mm256_mul_ps(two, t)));
    const __m256 change =
        _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_mul_ps(kv, detail), g), lo), hi);
    __m256i bytes =
        _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_add_ps(v, change), zero), c255));
    bytes = _mm256_blend_epi32(bytes, _mm256_set1_epi32(255), 0x88);  // alpha
    const __m128i packed16 =
        _mm_packus_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    const __m128i packed8 = _mm_packus_epi16(packed16, packed16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * 4), packed8);
  }
  return i;
}

void deblur(const std::uint8_t* px, std::uint32_t w, std::uint32_t h, float d, std::uint8_t* out) {
  const Scratch<std::uint8_t> b1 = box_blur_bytes(px, w, h, 1);
  const Scratch<std::uint8_t> b2 = box_blur_bytes(px, w, h, 2);
  const float k = d * 1.45f;
  const bool vector = vector_path() != VectorPath::Plain;
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    std::size_t first = std::size_t{y0} * w;
    if (vector)
      first = deblur_pairs_avx2(px, b1.data(), b2.data(), first, std::size_t{y1} * w, k, out);
    for (std::size_t i = first; i < std::size_t{y1} * w; ++i) {
      for (int c = 0; c < 3; ++c) {
        const float v = px[i * 4 + c];
        const float detail = 0.65f * (v - static_cast<float>(b1[i * 4 + c])) +
                             0.35f * (v - static_cast<float>(b2[i * 4 + c]));
        const float g = tool_common::smooth_unit((std::fabs(detail) - 2.2f) / 5.3f);
        const float change = std::clamp(k * detail * g, -34.0f, 34.0f);
        out[i * 4 + c] = tool_common::trunc_byte(v + change);
      }
      out[i * 4 + 3] = 255;
    }
  });
}

}  // namespace

void rescue_into(const std::uint8_t* in, std::uint32_t w, std::uint32_t h, float night,
                 float deblur_amount, std::uint8_t* out) {
  const bool night_runs = night > 0.005f;
  const bool deblur_runs = deblur_amount > 0.005f;
  if (night_runs && deblur_runs) {
    Scratch<std::uint8_t> rescued(std::size_t{w} * h * 4);
    night_rescue(in, w, h, night, rescued.data());
    deblur(rescued.data(), w, h, deblur_amount, out);
  } else if (night_runs) {
    night_rescue(in, w, h, night, out);
  } else if (deblur_runs) {
    deblur(in, w, h, deblur_amount, out);
  } else {
    std::copy_n(in, std::size_t{w} * h * 4, out);
  }
}

}  // namespace detail

std::vector<std::uint8_t> box_blur_rgba(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                        std::uint32_t h, int radius) {
  std::vector<std::uint8_t> out(rgba.begin(), rgba.end());
  if (radius <= 0 || w == 0 || h == 0 || rgba.size() < std::size_t{w} * h * 4) return out;
  const Scratch<std::uint8_t> blurred = detail::box_blur_bytes(rgba.data(), w, h, radius);
  std::copy_n(blurred.data(), blurred.size(), out.data());
  return out;
}

tool_common::ImageResult rescue_night_and_deblur(const ImageRgba8& image, float night,
                                                 float deblur_amount) {
  const float n = std::isnan(night) ? 0.0f : std::clamp(night / 100.0f, 0.0f, 1.0f);
  const float d = std::isnan(deblur_amount) ? 0.0f : std::clamp(deblur_amount / 100.0f, 0.0f, 1.0f);
  if ((n <= 0.005f && d <= 0.005f) || image.empty()) return tool_common::copy_image(image);
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  std::vector<std::uint8_t> px = tool_common::large_buffer<std::uint8_t>(image.data().size());
  detail::rescue_into(image.data().data(), w, h, n, d, px.data());
  return tool_common::finish_image(w, h, std::move(px));
}

}  // namespace zavren::scene_rescue_ai
