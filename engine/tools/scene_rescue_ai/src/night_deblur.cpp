#include "zavren/scene_rescue_ai/night_deblur.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/box_pass.hpp"
#include "zavren/tool_common/large_buffer.hpp"

namespace zavren::scene_rescue_ai {

using contracts::ImageRgba8;
using support::parallel_rows;

std::vector<std::uint8_t> box_blur_rgba(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                        std::uint32_t h, int radius) {
  std::vector<std::uint8_t> out(rgba.begin(), rgba.end());
  if (radius <= 0 || w == 0 || h == 0 || rgba.size() < std::size_t{w} * h * 4) return out;
  const std::int64_t r = radius;
  const float norm = static_cast<float>(2 * r + 1);
  std::vector<float> tmp = tool_common::large_buffer<float>(std::size_t{w} * h * 3);
  parallel_rows(
      h,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
          const std::uint8_t* src = rgba.data() + std::size_t{y} * w * 4;
          float* dst = tmp.data() + std::size_t{y} * w * 3;
          for (int c = 0; c < 3; ++c) {
            auto at = [&](std::int64_t x) {
              return static_cast<float>(src[std::clamp<std::int64_t>(x, 0, w - 1) * 4 + c]);
            };
            float sum = 0.0f;
            for (std::int64_t k = -r; k <= r; ++k) sum += at(k);
            for (std::int64_t x = 0; x < std::int64_t{w}; ++x) {
              dst[x * 3 + c] = sum / norm;
              sum += at(x + r + 1) - at(x - r);
            }
          }
        }
      },
      4);
  std::vector<float> mean = tool_common::large_buffer<float>(tmp.size());
  tool_common::box_mean_columns(tmp.data(), mean.data(), std::size_t{w} * 3, h, radius,
                                tool_common::BoxEdge::Repeat);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      for (int c = 0; c < 3; ++c) out[i * 4 + c] = tool_common::trunc_byte(mean[i * 3 + c]);
      out[i * 4 + 3] = 255;
    }
  });
  return out;
}

namespace {

std::vector<std::uint8_t> night_rescue(const std::vector<std::uint8_t>& px, std::uint32_t w,
                                       std::uint32_t h, float n) {
  const float o = std::clamp(static_cast<float>(std::max(w, h)) / 1200.0f, 0.5f, 2.5f);
  const float t = 0.6f * n + 0.4f;
  const auto a = box_blur_rgba(px, w, h, std::clamp(tool_common::round_int(4.5f * o * t), 2, 10));
  const auto b = box_blur_rgba(px, w, h, std::clamp(tool_common::round_int(2.5f * o * t), 1, 6));
  std::vector<std::uint8_t> out(px.size());
  auto cb = [](const std::uint8_t* p) {
    return -0.168736f * p[0] - 0.331264f * p[1] + 0.5f * p[2];
  };
  auto cr = [](const std::uint8_t* p) { return 0.5f * p[0] - 0.418688f * p[1] - 0.081312f * p[2]; };
  auto luma = [](const std::uint8_t* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; };
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      const std::uint8_t* p = px.data() + i * 4;
      const std::uint8_t* pa = a.data() + i * 4;
      const std::uint8_t* pb = b.data() + i * 4;
      const float cb0 = cb(p), cr0 = cr(p), cba = cb(pa), cra = cr(pa);
      const float sim = std::fabs(cb0 - cba) + std::fabs(cr0 - cra);
      const float amt =
          std::clamp(n * 0.92f * (0.65f * std::exp(-sim * sim / 3528.0f) + 0.35f), 0.0f, 0.96f);
      const float cb1 = cb0 + (cba - cb0) * amt;
      const float cr1 = cr0 + (cra - cr0) * amt;
      const float y = luma(p);
      const float yb = luma(pb);
      const float e = (24.0f * n + 14.0f) * (1.0f + 0.85f * (1.0f - std::min(1.0f, y / 255.0f)));
      const float f = std::exp(-(y - yb) * (y - yb) / (2.0f * e * e));
      const float bl = std::clamp(n * 0.78f * f, 0.0f, 0.85f);
      const float y1v = y + (yb - y) * bl;
      std::uint8_t* o8 = out.data() + i * 4;
      o8[0] = tool_common::trunc_byte(y1v + 1.402f * cr1);
      o8[1] = tool_common::trunc_byte(y1v - 0.344136f * cb1 - 0.714136f * cr1);
      o8[2] = tool_common::trunc_byte(y1v + 1.772f * cb1);
      o8[3] = 255;
    }
  });
  return out;
}

std::vector<std::uint8_t> deblur(const std::vector<std::uint8_t>& px, std::uint32_t w,
                                 std::uint32_t h, float d) {
  const auto b1 = box_blur_rgba(px, w, h, 1);
  const auto b2 = box_blur_rgba(px, w, h, 2);
  const float k = d * 1.45f;
  std::vector<std::uint8_t> out(px.size());
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      for (int c = 0; c < 3; ++c) {
        const float v = px[i * 4 + c];
        const float detail = 0.65f * (v - b1[i * 4 + c]) + 0.35f * (v - b2[i * 4 + c]);
        const float g = tool_common::smooth_unit((std::fabs(detail) - 2.2f) / 5.3f);
        const float change = std::clamp(k * detail * g, -34.0f, 34.0f);
        out[i * 4 + c] = tool_common::trunc_byte(v + change);
      }
      out[i * 4 + 3] = 255;
    }
  });
  return out;
}

}  // namespace

tool_common::ImageResult rescue_night_and_deblur(const ImageRgba8& image, float night,
                                                 float deblur_amount) {
  const float n = std::isnan(night) ? 0.0f : std::clamp(night / 100.0f, 0.0f, 1.0f);
  const float d = std::isnan(deblur_amount) ? 0.0f : std::clamp(deblur_amount / 100.0f, 0.0f, 1.0f);
  if ((n <= 0.005f && d <= 0.005f) || image.empty()) return tool_common::copy_image(image);
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  std::vector<std::uint8_t> px = tool_common::large_copy(image.data());
  if (n > 0.005f) px = night_rescue(px, w, h, n);
  if (d > 0.005f) px = deblur(px, w, h, d);
  return tool_common::finish_image(w, h, std::move(px));
}

}  // namespace zavren::scene_rescue_ai
