#include "zavren/filters_fx/effect_math.hpp"

#include <vector>

#include "vector_forms.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/scratch.hpp"

namespace zavren::filters_fx {

using contracts::ImageRgbF32;

namespace {

ImageRgbF32 zero_image(std::uint32_t w, std::uint32_t h) {
  std::vector<float> px(std::size_t{w} * h * 3, 0.0f);
  return std::move(ImageRgbF32::from_raw(w, h, std::move(px)).value());
}

std::size_t clamp_index(std::int64_t i, std::uint32_t n) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, std::int64_t{n} - 1));
}

}  // namespace

ImageRgbF32 image_to_rgb_f32(const contracts::ImageRgba8& image) {
  const std::size_t n = std::size_t{image.width()} * image.height();
  std::vector<float> px(n * 3);
  const std::uint8_t* s = image.data().data();
  for (std::size_t i = 0; i < n; ++i) {
    px[i * 3] = s[i * 4] / 255.0f;
    px[i * 3 + 1] = s[i * 4 + 1] / 255.0f;
    px[i * 3 + 2] = s[i * 4 + 2] / 255.0f;
  }
  return std::move(ImageRgbF32::from_raw(image.width(), image.height(), std::move(px)).value());
}

namespace detail {

void box_rows_plain(const float* src, float* dst, std::uint32_t w, std::uint32_t y0,
                    std::uint32_t y1, std::uint32_t r) {
  const float d = static_cast<float>(2 * r + 1);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const float* s = src + std::size_t{y} * w * 3;
    float* o = dst + std::size_t{y} * w * 3;
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (std::int64_t k = -std::int64_t{r}; k <= std::int64_t{r}; ++k) {
      const float* p = s + clamp_index(k, w) * 3;
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      const float* add = s + clamp_index(std::int64_t{x} + r + 1, w) * 3;
      const float* sub = s + clamp_index(std::int64_t{x} - r, w) * 3;
      for (int c = 0; c < 3; ++c) {
        o[x * 3 + c] = sum[c] / d;
        sum[c] += add[c] - sub[c];
      }
    }
  }
}

void box_columns_plain(const float* src, float* dst, std::uint32_t w, std::uint32_t h,
                       std::uint32_t y0, std::uint32_t y1, std::uint32_t r) {
  const float d = static_cast<float>(2 * r + 1);
  // The band is walked in strips of columns so that the 2r + 1 source rows of one strip stay in
  // the cache from one output row to the next; each sum still adds its rows top to bottom.
  constexpr std::size_t kStrip = 512;
  const std::size_t n = std::size_t{w} * 3;
  for (std::size_t i0 = 0; i0 < n; i0 += kStrip) {
    const std::size_t i1 = std::min(n, i0 + kStrip);
    for (std::uint32_t y = y0; y < y1; ++y) {
      // The running sums live in the output row itself, which is then divided in place.
      float* o = dst + std::size_t{y} * n;
      std::fill(o + i0, o + i1, 0.0f);
      for (std::int64_t k = -std::int64_t{r}; k <= std::int64_t{r}; ++k) {
        const float* s = src + clamp_index(std::int64_t{y} + k, h) * n;
        for (std::size_t i = i0; i < i1; ++i) o[i] += s[i];
      }
      for (std::size_t i = i0; i < i1; ++i) o[i] /= d;
    }
  }
}

}  // namespace detail

void box_blur_rows(const ImageRgbF32& in, ImageRgbF32& out, std::uint32_t r) {
  const auto rows = detail::blur_forms().rows;
  const std::uint32_t w = in.width();
  const float* src = in.data().data();
  float* dst = out.pixels().data();
  support::parallel_rows(in.height(),
                         [&](std::uint32_t y0, std::uint32_t y1) { rows(src, dst, w, y0, y1, r); });
}

void box_blur_columns(const ImageRgbF32& in, ImageRgbF32& out, std::uint32_t r) {
  const auto columns = detail::blur_forms().columns;
  const std::uint32_t w = in.width(), h = in.height();
  const float* src = in.data().data();
  float* dst = out.pixels().data();
  support::parallel_rows(
      h, [&](std::uint32_t y0, std::uint32_t y1) { columns(src, dst, w, h, y0, y1, r); });
}

namespace detail {

void box_blur_into(const float* src, float* work, float* out, std::uint32_t w, std::uint32_t h,
                   std::uint32_t radius) {
  const std::uint32_t r = std::min(radius, std::min(w, h) / 2);
  const BlurForms& forms = blur_forms();
  const auto rows = [&](const float* in, float* to) {
    support::parallel_rows(
        h, [&](std::uint32_t y0, std::uint32_t y1) { forms.rows(in, to, w, y0, y1, r); });
  };
  const auto columns = [&](const float* in, float* to) {
    support::parallel_rows(
        h, [&](std::uint32_t y0, std::uint32_t y1) { forms.columns(in, to, w, h, y0, y1, r); });
  };
  rows(src, work);
  columns(work, out);
  rows(out, work);
  columns(work, out);
}

void rgb_units_into(const contracts::ImageRgba8& image, float* out) {
  const std::uint32_t w = image.width();
  const std::uint8_t* src = image.data().data();
  support::parallel_rows(image.height(), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      out[i * 3] = kUnitByte[src[i * 4]];
      out[i * 3 + 1] = kUnitByte[src[i * 4 + 1]];
      out[i * 3 + 2] = kUnitByte[src[i * 4 + 2]];
    }
  });
}

}  // namespace detail

ImageRgbF32 box_blur_rgb(const ImageRgbF32& source, std::uint32_t radius) {
  const std::uint32_t w = source.width(), h = source.height();
  if (w < 2 || h < 2) return source;
  ImageRgbF32 b = zero_image(w, h);
  tool_common::Scratch<float> a(std::size_t{w} * h * 3);
  detail::box_blur_into(source.data().data(), a.data(), b.pixels().data(), w, h, radius);
  return b;
}

}  // namespace zavren::filters_fx
