#include <algorithm>
#include <cmath>
#include <vector>

#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::denoise_expand {

using contracts::DenoiseSettings;
using contracts::ImageRgba8;
using support::parallel_rows;

namespace {

struct Planes {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::vector<float> y, cb, cr;
  std::int64_t cx(std::int64_t x) const { return std::clamp<std::int64_t>(x, 0, w - 1); }
  std::int64_t cy(std::int64_t v) const { return std::clamp<std::int64_t>(v, 0, h - 1); }
  std::size_t at(std::int64_t x, std::int64_t v) const {
    return static_cast<std::size_t>(cy(v)) * w + static_cast<std::size_t>(cx(x));
  }
};

void colour_filter(const Planes& p, float cs, float d, std::vector<float>& cb_out,
                   std::vector<float>& cr_out) {
  const int rc = cs > 0.55f ? 3 : 2;
  const float sy = 0.085f + 0.08f * (1.0f - d);
  const float sc = 0.055f + 0.14f * cs;
  const float iy = 1.0f / (2.0f * sy * sy);
  const float ic = 1.0f / (2.0f * sc * sc);
  parallel_rows(p.h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = 0; x < p.w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * p.w + x;
        const float Y = p.y[i], Cb = p.cb[i], Cr = p.cr[i];
        float sw = 0.0f, sb = 0.0f, sr = 0.0f;
        for (int dy = -rc; dy <= rc; ++dy) {
          for (int dx = -rc; dx <= rc; ++dx) {
            const std::size_t n = p.at(x + dx, y + dy);
            const float ey = p.y[n] - Y;
            const float eb = p.cb[n] - Cb;
            const float er = p.cr[n] - Cr;
            const float wgt = std::exp(-(ey * ey) * iy - (eb * eb + er * er) * ic);
            sw += wgt;
            sb += wgt * p.cb[n];
            sr += wgt * p.cr[n];
          }
        }
        const float a = std::max(sw, 0.00001f);
        cb_out[i] = Cb + cs * (sb / a - Cb);
        cr_out[i] = Cr + cs * (sr / a - Cr);
      }
    }
  });
}

void luminance_filter(const Planes& p, float l, float d, std::vector<float>& y_out) {
  const float k = (1.25f - 0.65f * d) * (0.095f * l) + 0.022f;
  const float hh = 1.0f / std::max(k * k, 0.00001f);
  const float m = (1.0f - 0.55f * d) * (0.045f * l) + 0.015f;
  float spatial[5][5];
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      spatial[dy + 2][dx + 2] = std::exp(-static_cast<float>(dx * dx + dy * dy) / 10.0f);
    }
  }
  parallel_rows(p.h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = 0; x < p.w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * p.w + x;
        const float y_0 = p.y[i];
        float around[9];
        for (int py = -1, t = 0; py <= 1; ++py) {
          for (int px = -1; px <= 1; ++px, ++t) around[t] = p.y[p.at(x + px, y + py)];
        }
        float sw = 0.0f, sv = 0.0f;
        for (int dy = -2; dy <= 2; ++dy) {
          for (int dx = -2; dx <= 2; ++dx) {
            const std::int64_t cxp = p.cx(x + dx);
            const std::int64_t cyp = p.cy(y + dy);
            float ssd = 0.0f;
            for (int py = -1, t = 0; py <= 1; ++py) {
              for (int px = -1; px <= 1; ++px, ++t) {
                const float diff = around[t] - p.y[p.at(cxp + px, cyp + py)];
                ssd += diff * diff;
              }
            }
            const float wgt = spatial[dy + 2][dx + 2] * std::exp(-hh * ssd / 9.0f);
            sw += wgt;
            sv += wgt * p.y[static_cast<std::size_t>(cyp) * p.w + static_cast<std::size_t>(cxp)];
          }
        }
        float est = sv / std::max(sw, 0.00001f);
        const float diff = y_0 - est;
        if (std::fabs(diff) > m) {
          est = est + std::copysign(std::fabs(diff) - 0.55f * m, diff);
        } else {
          est = est + 0.28f * d * diff;
        }
        y_out[i] = y_0 + l * (std::clamp(est, 0.0f, 1.0f) - y_0);
      }
    }
  });
}

void sharpen(const Planes& p, const std::vector<float>& y_in, float s, std::vector<float>& y_out) {
  static constexpr float kTaps[3] = {1.0f, 2.0f, 1.0f};
  parallel_rows(p.h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = 0; x < p.w; ++x) {
        float blur = 0.0f;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            blur += kTaps[dy + 1] * kTaps[dx + 1] * y_in[p.at(x + dx, y + dy)];
          }
        }
        blur /= 16.0f;
        const std::size_t i = static_cast<std::size_t>(y) * p.w + x;
        const float detail = std::clamp(y_in[i] - blur, -0.14f, 0.14f);
        y_out[i] = std::clamp(y_in[i] + detail * 1.15f * s, 0.0f, 1.0f);
      }
    }
  });
}

}  // namespace

tool_common::ImageResult denoise_luma_chroma(const ImageRgba8& image,
                                             const DenoiseSettings& settings) {
  const DenoiseSettings c = settings.clamped();
  if (!c.enabled || image.empty() ||
      !(c.luminance > 0.5f || c.chroma > 0.5f || c.high_pass_sharpen > 0.5f)) {
    return tool_common::copy_image(image);
  }
  Planes p;
  p.w = image.width();
  p.h = image.height();
  const std::size_t n = std::size_t{p.w} * p.h;
  p.y.resize(n);
  p.cb.resize(n);
  p.cr.resize(n);
  const std::uint8_t* in = image.data().data();
  parallel_rows(p.h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * p.w; i < std::size_t{y1} * p.w; ++i) {
      const float r = in[i * 4] / 255.0f, g = in[i * 4 + 1] / 255.0f, b = in[i * 4 + 2] / 255.0f;
      p.y[i] = 0.299f * r + 0.587f * g + 0.114f * b;
      p.cb[i] = -0.168736f * r - 0.331264f * g + 0.5f * b;
      p.cr[i] = 0.5f * r - 0.418688f * g - 0.081312f * b;
    }
  });
  const float l = c.luminance / 100.0f;
  const float cs = c.chroma / 100.0f;
  const float d = c.detail_preserve / 100.0f;
  const float s = c.high_pass_sharpen / 100.0f;

  std::vector<float> cb = p.cb, cr = p.cr, y = p.y;
  if (cs > 0.005f) colour_filter(p, cs, d, cb, cr);
  if (l > 0.005f) luminance_filter(p, l, d, y);
  if (s > 0.005f) {
    const std::vector<float> copy = y;
    sharpen(p, copy, s, y);
  }
  std::vector<std::uint8_t> out(image.data().size());
  parallel_rows(p.h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * p.w; i < std::size_t{y1} * p.w; ++i) {
      const float rgb[3] = {y[i] + 1.402f * cr[i], y[i] - 0.344136f * cb[i] - 0.714136f * cr[i],
                            y[i] + 1.772f * cb[i]};
      for (int ch = 0; ch < 3; ++ch) {
        out[i * 4 + ch] = tool_common::round_byte(std::clamp(rgb[ch], 0.0f, 1.0f) * 255.0f);
      }
      out[i * 4 + 3] = in[i * 4 + 3];
    }
  });
  return tool_common::finish_image(p.w, p.h, std::move(out));
}

}  // namespace zavren::denoise_expand
