#include <algorithm>
#include <cmath>
#include <vector>

#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::denoise_expand {

using contracts::EdgeExpandSettings;
using contracts::ImageRgba8;

namespace {

bool asks_for_nothing(const EdgeExpandSettings& c) {
  return !c.enabled ||
         !(c.top_pct > 0.2f || c.bottom_pct > 0.2f || c.left_pct > 0.2f || c.right_pct > 0.2f);
}

std::uint32_t margin(float pct, std::uint32_t side) {
  return static_cast<std::uint32_t>(
      std::max(tool_common::round_int(pct / 100.0f * static_cast<float>(side)), 0));
}

std::int64_t mirror(std::int64_t v, std::int64_t n) {
  if (n < 2) return 0;
  const std::int64_t period = 2 * n - 2;
  std::int64_t m = v % period;
  if (m < 0) m += period;
  return m < n ? m : period - m;
}

std::vector<std::uint8_t> flat_canvas(const ImageRgba8& image, const ExpandMargins& m,
                                      std::uint32_t out_w, std::uint32_t out_h) {
  std::vector<std::uint8_t> out(std::size_t{out_w} * out_h * 4);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    out[i] = out[i + 1] = out[i + 2] = 10;
    out[i + 3] = 255;
  }
  const std::size_t row_bytes = std::size_t{image.width()} * 4;
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    const std::uint8_t* src = image.data().data() + y * row_bytes;
    std::copy(src, src + row_bytes, out.data() + ((std::size_t{y} + m.top) * out_w + m.left) * 4);
  }
  return out;
}

}  // namespace

ExpandMargins expand_margins(const EdgeExpandSettings& c, std::uint32_t w, std::uint32_t h) {
  return ExpandMargins{margin(c.top_pct, h), margin(c.bottom_pct, h), margin(c.left_pct, w),
                       margin(c.right_pct, w)};
}

tool_common::ImageResult expand_canvas_preview(const ImageRgba8& image,
                                               const EdgeExpandSettings& settings) {
  const EdgeExpandSettings c = settings.clamped();
  if (asks_for_nothing(c)) return tool_common::copy_image(image);
  const ExpandMargins m = expand_margins(c, image.width(), image.height());
  const std::uint32_t out_w = image.width() + m.left + m.right;
  const std::uint32_t out_h = image.height() + m.top + m.bottom;
  return tool_common::finish_image(out_w, out_h, flat_canvas(image, m, out_w, out_h));
}

tool_common::ImageResult expand_edges(const ImageRgba8& image, const EdgeExpandSettings& settings) {
  const EdgeExpandSettings c = settings.clamped();
  if (asks_for_nothing(c)) return tool_common::copy_image(image);
  if (image.empty()) return expand_canvas_preview(image, settings);
  const std::int64_t W = image.width();
  const std::int64_t H = image.height();
  const ExpandMargins m = expand_margins(c, image.width(), image.height());
  const std::uint32_t out_w = image.width() + m.left + m.right;
  const std::uint32_t out_h = image.height() + m.top + m.bottom;
  const float K = std::clamp(c.blend_feather / 100.0f, 0.05f, 1.0f);
  const std::uint8_t* in = image.data().data();
  std::vector<std::uint8_t> out(std::size_t{out_w} * out_h * 4);

  auto mean9 = [&](std::int64_t cx, std::int64_t cy, std::int64_t r, float* acc) {
    acc[0] = acc[1] = acc[2] = 0.0f;
    for (std::int64_t j : {-r, std::int64_t{0}, r}) {
      const std::int64_t yy = std::clamp<std::int64_t>(cy + j, 0, H - 1);
      for (std::int64_t i : {-r, std::int64_t{0}, r}) {
        const std::int64_t xx = std::clamp<std::int64_t>(cx + i, 0, W - 1);
        const std::uint8_t* p = in + (static_cast<std::size_t>(yy) * W + xx) * 4;
        for (int ch = 0; ch < 3; ++ch) acc[ch] += p[ch];
      }
    }
    for (int ch = 0; ch < 3; ++ch) acc[ch] /= 9.0f;
  };

  support::parallel_rows(out_h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t Y = y0; Y < y1; ++Y) {
      const std::int64_t sy = std::int64_t{Y} - m.top;
      for (std::uint32_t X = 0; X < out_w; ++X) {
        const std::int64_t sx = std::int64_t{X} - m.left;
        std::uint8_t* o = out.data() + (std::size_t{Y} * out_w + X) * 4;
        if (sx >= 0 && sx < W && sy >= 0 && sy < H) {
          const std::uint8_t* p = in + (static_cast<std::size_t>(sy) * W + sx) * 4;
          std::copy(p, p + 4, o);
          continue;
        }
        const float dx = static_cast<float>(sx < 0 ? -sx : (sx >= W ? sx - W + 1 : 0));
        const float dy = static_cast<float>(sy < 0 ? -sy : (sy >= H ? sy - H + 1 : 0));
        const float dist = std::sqrt(dx * dx + dy * dy);
        const std::int64_t r = std::clamp(tool_common::round_int(0.16f * dist * K), 1, 14);
        float mir[3], str[3];
        mean9(mirror(sx, W), mirror(sy, H), r, mir);
        mean9(std::clamp<std::int64_t>(sx, 0, W - 1), std::clamp<std::int64_t>(sy, 0, H - 1), r,
              str);
        const float z = 0.65f * std::pow(std::min(1.0f, dist / (65.0f * K + 18.0f)), 0.85f);
        std::uint32_t t = Y * 668265263u + X * 374761393u;
        t = (t ^ (t >> 13)) * 1274126177u;
        const std::uint32_t hsh = (t & 65535u) ^ (t >> 16);
        const float noise = (2.0f * static_cast<float>(hsh) / 65535.0f - 1.0f) * 1.8f * K;
        for (int ch = 0; ch < 3; ++ch) {
          o[ch] = tool_common::round_byte((1.0f - z) * mir[ch] + z * str[ch] + noise);
        }
        o[3] = 255;
      }
    }
  });
  return tool_common::finish_image(out_w, out_h, std::move(out));
}

}  // namespace zavren::denoise_expand
