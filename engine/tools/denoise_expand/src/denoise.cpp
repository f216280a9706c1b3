#include <algorithm>
#include <cmath>
#include <vector>

#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/fast_exp.hpp"
#include "zavren/tool_common/large_buffer.hpp"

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

// Colour smoothing: each pixel's Cb and Cr become their means over a (2rc + 1)² window
// weighted by the similarity of Y, Cb and Cr. Pixels whose window stays inside the image are
// done a row at a time, one window offset after the other, so the loops over the row compile to
// vector code; each pixel's sums are still formed in the window's order.
// One window offset of colour_filter over the pixels xa..xb - 1 of a row: the weight of the
// neighbour at `off` added to each pixel's sums.
ZAVREN_ROW_CLONES
void colour_offset_row(const float* __restrict Y0, const float* __restrict B0,
                       const float* __restrict R0, std::ptrdiff_t off, std::int64_t xa,
                       std::int64_t xb, float wy, float wc, float* __restrict arg,
                       float* __restrict sw, float* __restrict sb, float* __restrict sr) {
  const float* Yn = Y0 + off;
  const float* Bn = B0 + off;
  const float* Rn = R0 + off;
  for (std::int64_t x = xa; x < xb; ++x) {
    const float ey = Yn[x] - Y0[x];
    const float eb = Bn[x] - B0[x];
    const float er = Rn[x] - R0[x];
    arg[x] = -(ey * ey) * wy - (eb * eb + er * er) * wc;
  }
  for (std::int64_t x = xa; x < xb; ++x) {
    const float wgt = tool_common::exp_approx(arg[x]);
    sw[x] += wgt;
    sb[x] += wgt * Bn[x];
    sr[x] += wgt * Rn[x];
  }
}

// One search offset (dx, dy) of luminance_filter over the pixels xa..xb - 1 of the row at Y0
// (rows `w` floats apart): the patch distance, then the weight added to each pixel's sums.
ZAVREN_ROW_CLONES
void luma_offset_row(const float* __restrict Y0, std::ptrdiff_t w, int dx, int dy, std::int64_t xa,
                     std::int64_t xb, float sp, float hh, float* __restrict ssd,
                     float* __restrict sw, float* __restrict sv) {
  for (std::int64_t x = xa; x < xb; ++x) ssd[x] = 0.0f;
  for (int py = -1; py <= 1; ++py) {
    for (int px = -1; px <= 1; ++px) {
      const float* A = Y0 + static_cast<std::ptrdiff_t>(py) * w + px;
      const float* B = Y0 + static_cast<std::ptrdiff_t>(dy + py) * w + dx + px;
      for (std::int64_t x = xa; x < xb; ++x) {
        const float diff = A[x] - B[x];
        ssd[x] += diff * diff;
      }
    }
  }
  const float* V = Y0 + static_cast<std::ptrdiff_t>(dy) * w + dx;
  for (std::int64_t x = xa; x < xb; ++x) {
    const float wgt = sp * tool_common::exp_approx(-hh * ssd[x] / 9.0f);
    sw[x] += wgt;
    sv[x] += wgt * V[x];
  }
}

void colour_filter(const Planes& p, float cs, float d, std::vector<float>& cb_out,
                   std::vector<float>& cr_out) {
  const int rc = cs > 0.55f ? 3 : 2;
  const float sy = 0.085f + 0.08f * (1.0f - d);
  const float sc = 0.055f + 0.14f * cs;
  const float iy = 1.0f / (2.0f * sy * sy);
  const float ic = 1.0f / (2.0f * sc * sc);
  auto edge_pixel = [&](std::int64_t x, std::int64_t y) {
    const std::size_t i = static_cast<std::size_t>(y) * p.w + x;
    const float Y = p.y[i], Cb = p.cb[i], Cr = p.cr[i];
    float sw = 0.0f, sb = 0.0f, sr = 0.0f;
    for (int dy = -rc; dy <= rc; ++dy) {
      for (int dx = -rc; dx <= rc; ++dx) {
        const std::size_t n = p.at(x + dx, y + dy);
        const float ey = p.y[n] - Y;
        const float eb = p.cb[n] - Cb;
        const float er = p.cr[n] - Cr;
        const float wgt = tool_common::exp_approx(-(ey * ey) * iy - (eb * eb + er * er) * ic);
        sw += wgt;
        sb += wgt * p.cb[n];
        sr += wgt * p.cr[n];
      }
    }
    const float a = std::max(sw, 0.00001f);
    cb_out[i] = Cb + cs * (sb / a - Cb);
    cr_out[i] = Cr + cs * (sr / a - Cr);
  };
  const std::int64_t w = p.w;
  const std::int64_t h = p.h;
  parallel_rows(p.h, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> sw(p.w), sb(p.w), sr(p.w), arg(p.w);
    const float wy = iy;  // local copies, so the row loops keep them in registers
    const float wc = ic;
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int64_t xa = rc;
      const std::int64_t xb = w - rc;
      if (y < rc || y + rc >= h || xa >= xb) {
        for (std::int64_t x = 0; x < w; ++x) edge_pixel(x, y);
        continue;
      }
      for (std::int64_t x = 0; x < xa; ++x) edge_pixel(x, y);
      for (std::int64_t x = xb; x < w; ++x) edge_pixel(x, y);
      const std::size_t row = static_cast<std::size_t>(y) * p.w;
      const float* Y0 = p.y.data() + row;
      const float* B0 = p.cb.data() + row;
      const float* R0 = p.cr.data() + row;
      std::fill(sw.begin(), sw.end(), 0.0f);
      std::fill(sb.begin(), sb.end(), 0.0f);
      std::fill(sr.begin(), sr.end(), 0.0f);
      for (int dy = -rc; dy <= rc; ++dy) {
        for (int dx = -rc; dx <= rc; ++dx) {
          const std::ptrdiff_t off = static_cast<std::ptrdiff_t>(dy) * w + dx;
          colour_offset_row(Y0, B0, R0, off, xa, xb, wy, wc, arg.data(), sw.data(), sb.data(),
                            sr.data());
        }
      }
      for (std::int64_t x = xa; x < xb; ++x) {
        const float a = std::max(sw[x], 0.00001f);
        cb_out[row + x] = B0[x] + cs * (sb[x] / a - B0[x]);
        cr_out[row + x] = R0[x] + cs * (sr[x] / a - R0[x]);
      }
    }
  });
}

// Luminance: a non-local mean over a 5 × 5 search window with 3 × 3 patches, then a clamp of
// the change. Pixels whose patches stay inside the image (three pixels from every edge) are done
// a row at a time as in colour_filter, with each pixel's sums in the window's order.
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
  auto finish = [&](std::size_t i, float sw, float sv) {
    const float y_0 = p.y[i];
    float est = sv / std::max(sw, 0.00001f);
    const float diff = y_0 - est;
    if (std::fabs(diff) > m) {
      est = est + std::copysign(std::fabs(diff) - 0.55f * m, diff);
    } else {
      est = est + 0.28f * d * diff;
    }
    y_out[i] = y_0 + l * (std::clamp(est, 0.0f, 1.0f) - y_0);
  };
  auto edge_pixel = [&](std::int64_t x, std::int64_t y) {
    const std::size_t i = static_cast<std::size_t>(y) * p.w + x;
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
        const float wgt = spatial[dy + 2][dx + 2] * tool_common::exp_approx(-hh * ssd / 9.0f);
        sw += wgt;
        sv += wgt * p.y[static_cast<std::size_t>(cyp) * p.w + static_cast<std::size_t>(cxp)];
      }
    }
    finish(i, sw, sv);
  };
  const std::int64_t w = p.w;
  const std::int64_t h = p.h;
  parallel_rows(p.h, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> sw(p.w), sv(p.w), ssd(p.w);
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int64_t xa = 3;
      const std::int64_t xb = w - 3;
      if (y < 3 || y + 3 >= h || xa >= xb) {
        for (std::int64_t x = 0; x < w; ++x) edge_pixel(x, y);
        continue;
      }
      for (std::int64_t x = 0; x < xa; ++x) edge_pixel(x, y);
      for (std::int64_t x = xb; x < w; ++x) edge_pixel(x, y);
      const std::size_t row = static_cast<std::size_t>(y) * p.w;
      const float* Y0 = p.y.data() + row;
      std::fill(sw.begin(), sw.end(), 0.0f);
      std::fill(sv.begin(), sv.end(), 0.0f);
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          luma_offset_row(Y0, w, dx, dy, xa, xb, spatial[dy + 2][dx + 2], hh, ssd.data(), sw.data(),
                          sv.data());
        }
      }
      for (std::int64_t x = xa; x < xb; ++x)
        finish(row + static_cast<std::size_t>(x), sw[x], sv[x]);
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
  p.y = tool_common::large_buffer<float>(n);
  p.cb = tool_common::large_buffer<float>(n);
  p.cr = tool_common::large_buffer<float>(n);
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

  std::vector<float> cb = tool_common::large_copy(p.cb);
  std::vector<float> cr = tool_common::large_copy(p.cr);
  std::vector<float> y = tool_common::large_copy(p.y);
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
