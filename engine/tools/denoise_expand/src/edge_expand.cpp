#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"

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
  const contracts::Rgba8View canvas =
      tool_common::packed_view(std::span<std::uint8_t>(out), out_w, out_h, 4);
  if (!image.empty()) {
    tool_common::copy_pixels<std::uint8_t>(
        contracts::view_of(image), canvas.region({m.left, m.top, image.width(), image.height()}));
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
  const contracts::ConstRgba8View in = contracts::view_of(image);
  std::vector<std::uint8_t> out =
      tool_common::large_buffer<std::uint8_t>(std::size_t{out_w} * out_h * 4);
  const contracts::Rgba8View dst =
      tool_common::packed_view(std::span<std::uint8_t>(out), out_w, out_h, 4);

  // The mean of nine taps r apart around (cx, cy), each held to the input. `px` and `stride` are
  // the input's first pixel and row stride, handed in as values so that the pixel loop keeps
  // them in registers (a byte store could otherwise alias the view and make every tap read it
  // again); the taps lie inside the input, so they are read without a check.
  auto mean9 = [W, H](const std::uint8_t* px, std::size_t stride, std::int64_t cx, std::int64_t cy,
                      std::int64_t r, float* acc) {
    acc[0] = acc[1] = acc[2] = 0.0f;
    for (std::int64_t j : {-r, std::int64_t{0}, r}) {
      const std::int64_t yy = std::clamp<std::int64_t>(cy + j, 0, H - 1);
      for (std::int64_t i : {-r, std::int64_t{0}, r}) {
        const std::int64_t xx = std::clamp<std::int64_t>(cx + i, 0, W - 1);
        const std::uint8_t* p =
            px + static_cast<std::size_t>(yy) * stride + static_cast<std::size_t>(xx) * 4;
        for (int ch = 0; ch < 3; ++ch) acc[ch] += p[ch];
      }
    }
    for (int ch = 0; ch < 3; ++ch) acc[ch] /= 9.0f;
  };

  // Tap spacing and blend weight of a pixel at distance `dist` outside the input.
  struct Reach {
    std::int64_t r = 1;
    float z = 0.0f;
  };
  auto reach = [&](float dist) {
    return Reach{std::clamp(tool_common::round_int(0.16f * dist * K), 1, 14),
                 0.65f * std::pow(std::min(1.0f, dist / (65.0f * K + 18.0f)), 0.85f)};
  };
  // Beside the input (one of dx, dy zero) the distance is a whole number of pixels (the square
  // root of a square is exact), so those pixels take their values from a table.
  const std::int64_t most = std::max(
      {std::int64_t{m.top}, std::int64_t{m.bottom}, std::int64_t{m.left}, std::int64_t{m.right}});
  std::vector<Reach> beside(static_cast<std::size_t>(most) + 1);
  for (std::int64_t k = 1; k <= most; ++k) {
    const auto d = static_cast<float>(k);
    beside[static_cast<std::size_t>(k)] = reach(std::sqrt(d * d + 0.0f * 0.0f));
  }
  // The mirrored input column of each output column and row (a division each, so formed once).
  std::vector<std::int64_t> mirror_x(out_w), mirror_y(out_h);
  for (std::uint32_t X = 0; X < out_w; ++X) mirror_x[X] = mirror(std::int64_t{X} - m.left, W);
  for (std::uint32_t Y = 0; Y < out_h; ++Y) mirror_y[Y] = mirror(std::int64_t{Y} - m.top, H);
  support::parallel_rows(out_h, [&](std::uint32_t y0, std::uint32_t y1) {
    const std::uint8_t* const in_px = in.data();
    const std::size_t in_stride = in.stride();
    for (std::uint32_t Y = y0; Y < y1; ++Y) {
      const std::int64_t sy = std::int64_t{Y} - m.top;
      const bool inside_rows = sy >= 0 && sy < H;
      std::uint8_t* out_row = dst.row(Y).data();
      if (inside_rows) {
        // The input row lies at its place unchanged.
        const std::span<const std::uint8_t> p = in.row(static_cast<std::uint32_t>(sy));
        std::copy(p.begin(), p.end(), out_row + std::size_t{m.left} * 4);
      }
      for (std::uint32_t X = 0; X < out_w; ++X) {
        const std::int64_t sx = std::int64_t{X} - m.left;
        if (inside_rows && sx >= 0 && sx < W) {
          X = static_cast<std::uint32_t>(m.left + W - 1);
          continue;
        }
        std::uint8_t* o = out_row + std::size_t{X} * 4;
        const std::int64_t ix = sx < 0 ? -sx : (sx >= W ? sx - W + 1 : 0);
        const std::int64_t iy = sy < 0 ? -sy : (sy >= H ? sy - H + 1 : 0);
        Reach rz;
        if (ix == 0 || iy == 0) {
          rz = beside[static_cast<std::size_t>(ix + iy)];
        } else {
          const auto dx = static_cast<float>(ix);
          const auto dy = static_cast<float>(iy);
          rz = reach(std::sqrt(dx * dx + dy * dy));
        }
        float mir[3], str[3];
        mean9(in_px, in_stride, mirror_x[X], mirror_y[Y], rz.r, mir);
        mean9(in_px, in_stride, std::clamp<std::int64_t>(sx, 0, W - 1),
              std::clamp<std::int64_t>(sy, 0, H - 1), rz.r, str);
        const float z = rz.z;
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
