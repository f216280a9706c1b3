#include "zavren/posture_clothes_ai/background_fill.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::posture_clothes_ai {

using support::parallel_rows;

namespace {

struct Level {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::vector<float> px;  // premultiplied R, G, B and alpha per pixel
};

// One colour estimate with its confidence per pixel.
struct Fill {
  std::vector<float> rgb;
  std::vector<float> conf;
};

}  // namespace

std::vector<std::uint8_t> fill_masked_background(const contracts::ImageRgba8& image,
                                                 std::span<const float> mask) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const std::size_t n = std::size_t{w} * h;
  if (n == 0) return {};
  const std::uint8_t* img = image.data().data();
  const bool has_mask = mask.size() == n;

  // 1–3. Dilated mask and known weight.
  const int r =
      std::clamp(tool_common::round_int(static_cast<float>(std::max(w, h)) / 260.0f), 2, 8);
  std::vector<float> rows(n, 0.0f), known(n, 1.0f);
  if (has_mask) {
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        const float* src = mask.data() + std::size_t{y} * w;
        for (std::int64_t x = 0; x < std::int64_t{w}; ++x) {
          float m = 0.0f;
          const std::int64_t a = std::max<std::int64_t>(x - r, 0);
          const std::int64_t b = std::min<std::int64_t>(x + r, w - 1);
          for (std::int64_t k = a; k <= b; ++k) m = std::max(m, src[k]);
          rows[std::size_t{y} * w + x] = m;
        }
      }
    });
    // The vertical maximum a row at a time (the maximum does not depend on the order).
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      std::vector<float> m(w);
      for (std::int64_t y = y0; y < y1; ++y) {
        const std::int64_t a = std::max<std::int64_t>(y - r, 0);
        const std::int64_t b = std::min<std::int64_t>(y + r, h - 1);
        std::fill(m.begin(), m.end(), 0.0f);
        for (std::int64_t k = a; k <= b; ++k) {
          const float* src = rows.data() + static_cast<std::size_t>(k) * w;
          for (std::uint32_t x = 0; x < w; ++x) m[x] = std::max(m[x], src[x]);
        }
        float* dst = known.data() + static_cast<std::size_t>(y) * w;
        for (std::uint32_t x = 0; x < w; ++x)
          dst[x] = std::clamp((0.16f - m[x]) / 0.16f, 0.0f, 1.0f);
      }
    });
  }

  // 4–6. Push-pull pyramid.
  std::vector<Level> levels(1);
  levels[0].w = w;
  levels[0].h = h;
  levels[0].px.resize(n * 4);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      const float k = known[i];
      levels[0].px[i * 4] = img[i * 4] * k;
      levels[0].px[i * 4 + 1] = img[i * 4 + 1] * k;
      levels[0].px[i * 4 + 2] = img[i * 4 + 2] * k;
      levels[0].px[i * 4 + 3] = k;
    }
  });
  while (levels.size() < 7 && levels.back().w >= 9 && levels.back().h >= 9) {
    const Level& fine = levels.back();
    Level coarse;
    coarse.w = (fine.w + 1) / 2;
    coarse.h = (fine.h + 1) / 2;
    coarse.px.assign(std::size_t{coarse.w} * coarse.h * 4, 0.0f);
    parallel_rows(coarse.h, [&](std::uint32_t j0, std::uint32_t j1) {
      for (std::uint32_t j = j0; j < j1; ++j) {
        for (std::uint32_t i = 0; i < coarse.w; ++i) {
          const std::uint32_t xs[2] = {2 * i, std::min(2 * i + 1, fine.w - 1)};
          const std::uint32_t ys[2] = {2 * j, std::min(2 * j + 1, fine.h - 1)};
          float sum[4] = {0, 0, 0, 0};
          for (std::uint32_t yy : ys) {
            for (std::uint32_t xx : xs) {
              const float* p = fine.px.data() + (std::size_t{yy} * fine.w + xx) * 4;
              for (int c = 0; c < 4; ++c) sum[c] += p[c];
            }
          }
          float* o = coarse.px.data() + (std::size_t{j} * coarse.w + i) * 4;
          if (sum[3] > 0.00001f) {
            const float a = std::min(sum[3] * 0.25f, 1.0f);
            for (int c = 0; c < 3; ++c) o[c] = sum[c] / sum[3] * a;
            o[3] = a;
          }
        }
      }
    });
    levels.push_back(std::move(coarse));
  }
  for (std::size_t lv = levels.size() - 1; lv > 0; --lv) {
    const Level& coarse = levels[lv];
    Level& fine = levels[lv - 1];
    parallel_rows(fine.h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = 0; x < fine.w; ++x) {
          float* p = fine.px.data() + (std::size_t{y} * fine.w + x) * 4;
          if (!(p[3] < 0.999f)) continue;
          const float cx = std::clamp((static_cast<float>(x) + 0.5f) * 0.5f - 0.5f, 0.0f,
                                      static_cast<float>(coarse.w - 1));
          const float cy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f,
                                      static_cast<float>(coarse.h - 1));
          const auto x0 = static_cast<std::uint32_t>(std::floor(cx));
          const auto yy0 = static_cast<std::uint32_t>(std::floor(cy));
          const std::uint32_t x1 = std::min(x0 + 1, coarse.w - 1);
          const std::uint32_t yy1 = std::min(yy0 + 1, coarse.h - 1);
          const float tx = cx - static_cast<float>(x0);
          const float ty = cy - static_cast<float>(yy0);
          const std::uint32_t nx[4] = {x0, x1, x0, x1};
          const std::uint32_t ny[4] = {yy0, yy0, yy1, yy1};
          const float nw[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
          float acc[3] = {0, 0, 0};
          float total = 0.0f;
          for (int k = 0; k < 4; ++k) {
            const float* q = coarse.px.data() + (std::size_t{ny[k]} * coarse.w + nx[k]) * 4;
            if (!(q[3] > 0.00001f)) continue;
            total += nw[k];
            for (int c = 0; c < 3; ++c) acc[c] += nw[k] * (q[c] / q[3]);
          }
          if (total > 0.00001f) {
            for (int c = 0; c < 3; ++c) p[c] = p[c] + (acc[c] / total) * (1.0f - p[3]);
            p[3] = 1.0f;
          }
        }
      }
    });
  }

  // 7. Row fill.
  Fill row_fill{std::vector<float>(n * 3, 0.0f), std::vector<float>(n, 0.0f)};
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<std::int64_t> left(w), right(w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t base = std::size_t{y} * w;
      std::int64_t last = -1;
      for (std::uint32_t x = 0; x < w; ++x) {
        left[x] = last;
        if (known[base + x] > 0.85f) last = x;
      }
      last = -1;
      for (std::int64_t x = std::int64_t{w} - 1; x >= 0; --x) {
        right[x] = last;
        if (known[base + x] > 0.85f) last = x;
      }
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t i = base + x;
        if (known[i] > 0.85f) continue;
        float* c = row_fill.rgb.data() + i * 3;
        const std::int64_t l = left[x], rr = right[x];
        if (l >= 0 && rr >= 0) {
          const float dl = static_cast<float>(x - l), dr = static_cast<float>(rr - x);
          const float wl = 1.0f / ((1.0f + 0.18f * dl) * (1.0f + 0.18f * dl));
          const float wr = 1.0f / ((1.0f + 0.18f * dr) * (1.0f + 0.18f * dr));
          const float div = std::max(wl + wr, 0.000001f);
          for (int k = 0; k < 3; ++k) {
            c[k] = (wl * img[(base + l) * 4 + k] + wr * img[(base + rr) * 4 + k]) / div;
          }
          row_fill.conf[i] = std::min(wl + wr, 2.0f);
        } else if (l >= 0 || rr >= 0) {
          const std::int64_t s = l >= 0 ? l : rr;
          const float d = static_cast<float>(l >= 0 ? x - l : rr - x);
          for (int k = 0; k < 3; ++k) c[k] = img[(base + s) * 4 + k];
          row_fill.conf[i] = 1.0f / ((1.0f + 0.18f * d) * (1.0f + 0.18f * d));
        }
      }
    }
  });

  // 8. Column fill. The nearest known pixel above each pixel is found going down blocks of
  // columns a row at a time (cache-friendly), the nearest below going up, and each pixel's
  // estimate is formed there; every pixel gets the same values as a column-by-column walk.
  Fill col_fill{std::vector<float>(n * 3, 0.0f), std::vector<float>(n, 0.0f)};
  {
    constexpr std::uint32_t kCols = 64;
    std::vector<std::int32_t> above(n);
    const std::uint32_t blocks = (w + kCols - 1) / kCols;
    parallel_rows(
        blocks,
        [&](std::uint32_t b0, std::uint32_t b1) {
          std::int32_t last[kCols];
          std::int32_t next[kCols];
          for (std::uint32_t b = b0; b < b1; ++b) {
            const std::uint32_t xa = b * kCols;
            const std::uint32_t xn = std::min(kCols, w - xa);
            std::fill_n(last, xn, -1);
            for (std::uint32_t y = 0; y < h; ++y) {
              const std::size_t row = std::size_t{y} * w + xa;
              for (std::uint32_t j = 0; j < xn; ++j) {
                above[row + j] = last[j];
                if (known[row + j] > 0.85f) last[j] = static_cast<std::int32_t>(y);
              }
            }
            std::fill_n(next, xn, -1);
            for (std::int64_t y = std::int64_t{h} - 1; y >= 0; --y) {
              const std::size_t row = static_cast<std::size_t>(y) * w + xa;
              for (std::uint32_t j = 0; j < xn; ++j) {
                const std::size_t i = row + j;
                const std::int64_t bl = next[j];
                if (known[i] > 0.85f) {
                  next[j] = static_cast<std::int32_t>(y);
                  continue;
                }
                const std::uint32_t x = xa + j;
                float* c = col_fill.rgb.data() + i * 3;
                const std::int64_t a = above[i];
                if (a >= 0 && bl >= 0) {
                  const float da = static_cast<float>(y - a), db = static_cast<float>(bl - y);
                  const float wa = 1.0f / ((1.0f + 0.12f * da) * (1.0f + 0.12f * da));
                  const float wb = 1.0f / ((1.0f + 0.12f * db) * (1.0f + 0.12f * db));
                  const std::uint8_t* pa = img + (static_cast<std::size_t>(a) * w + x) * 4;
                  const std::uint8_t* pb = img + (static_cast<std::size_t>(bl) * w + x) * 4;
                  const float div = std::max(wa + wb, 0.000001f);
                  float diff = 0.0f;
                  for (int k = 0; k < 3; ++k) {
                    c[k] = (wa * pa[k] + wb * pb[k]) / div;
                    diff += std::fabs(static_cast<float>(pa[k]) - static_cast<float>(pb[k]));
                  }
                  const float f = diff / 3.0f < 18.0f ? 1.4f : 0.85f;
                  col_fill.conf[i] = std::min((wa + wb) * f, 2.4f);
                } else if (a >= 0 || bl >= 0) {
                  const std::int64_t src = a >= 0 ? a : bl;
                  const float d = static_cast<float>(a >= 0 ? y - a : bl - y);
                  const std::uint8_t* ps = img + (static_cast<std::size_t>(src) * w + x) * 4;
                  for (int k = 0; k < 3; ++k) c[k] = ps[k];
                  col_fill.conf[i] = 0.9f / ((1.0f + 0.14f * d) * (1.0f + 0.14f * d));
                }
              }
            }
          }
        },
        1);
  }

  // 9. Compose.
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(n * 4);
  const std::vector<float>& p0 = levels[0].px;
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      const float k = known[i];
      std::uint8_t* o = out.data() + i * 4;
      o[3] = 255;
      if (k >= 0.98f) {
        o[0] = img[i * 4];
        o[1] = img[i * 4 + 1];
        o[2] = img[i * 4 + 2];
        continue;
      }
      const float pa = std::max(p0[i * 4 + 3], 0.0001f);
      const float v = col_fill.conf[i];
      const float hc = row_fill.conf[i];
      const float div = std::max(v + hc + 0.06f, 0.00001f);
      for (int c = 0; c < 3; ++c) {
        const float fill = (col_fill.rgb[i * 3 + c] * v + row_fill.rgb[i * 3 + c] * hc +
                            (p0[i * 4 + c] / pa) * 0.06f) /
                           div;
        o[c] = tool_common::trunc_byte(fill * (1.0f - k) + img[i * 4 + c] * k);
      }
    }
  });
  return out;
}

}  // namespace zavren::posture_clothes_ai
