#include "zavren/posture_clothes_ai/background_fill.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/pixel_math.hpp"
#include "zavren/tool_common/scratch.hpp"

namespace zavren::posture_clothes_ai {

using support::parallel_rows;
using tool_common::Scratch;

namespace {

// A coarser pyramid level: premultiplied R, G, B and alpha per pixel.
struct Level {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  Scratch<float> px;
};

// What a row of the compose needs: nothing but copies, or the fill (some pixel with k < 0.98),
// and whether the row has pixels that the row and column fills estimate (k <= 0.85).
struct RowNeeds {
  bool fill = false;
  bool unknown = false;
};

// A pulled level's colours divided by their alpha, in place, where the alpha exceeds 0.00001
// (only those pixels contribute to a pull): each coarser pixel is read by about sixteen finer
// ones, so its quotients are formed once instead of at every read, with the same values.
void unpremultiply(Level& level) {
  parallel_rows(level.h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * level.w; i < std::size_t{y1} * level.w; ++i) {
      float* q = level.px.data() + i * 4;
      if (!(q[3] > 0.00001f)) continue;
      for (int c = 0; c < 3; ++c) q[c] = q[c] / q[3];
    }
  });
}

// The pull of one finer pixel p (premultiplied colour and alpha, alpha below 0.999) at (x, y)
// from the coarser level, already pulled and unpremultiplied.
inline void pull_pixel(float* p, std::uint32_t x, std::uint32_t y, const Level& coarse) {
  const float cx = std::clamp((static_cast<float>(x) + 0.5f) * 0.5f - 0.5f, 0.0f,
                              static_cast<float>(coarse.w - 1));
  const float cy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f,
                              static_cast<float>(coarse.h - 1));
  const auto x0 = static_cast<std::uint32_t>(std::floor(cx));
  const auto y0 = static_cast<std::uint32_t>(std::floor(cy));
  const std::uint32_t x1 = std::min(x0 + 1, coarse.w - 1);
  const std::uint32_t y1 = std::min(y0 + 1, coarse.h - 1);
  const float tx = cx - static_cast<float>(x0);
  const float ty = cy - static_cast<float>(y0);
  const std::uint32_t nx[4] = {x0, x1, x0, x1};
  const std::uint32_t ny[4] = {y0, y0, y1, y1};
  const float nw[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
  float acc[3] = {0, 0, 0};
  float total = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const float* q = coarse.px.data() + (std::size_t{ny[k]} * coarse.w + nx[k]) * 4;
    if (!(q[3] > 0.00001f)) continue;
    total += nw[k];
    for (int c = 0; c < 3; ++c) acc[c] += nw[k] * q[c];
  }
  if (total > 0.00001f) {
    for (int c = 0; c < 3; ++c) p[c] = p[c] + (acc[c] / total) * (1.0f - p[3]);
    p[3] = 1.0f;
  }
}

// Columns per block of the maximum filter, whose running maxima stay in registers.
constexpr int kMaxBlock = 16;

// The running maxima of 16 columns, starting at 0. Each step keeps m where the new value is
// not above it (the maxps rule with the new value first), which is std::max(m, v): values that
// are not numbers are passed over.
struct MaxBlock {
  __m128 m[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  void take(const float* v) {
    for (int j = 0; j < 4; ++j) m[j] = _mm_max_ps(_mm_loadu_ps(v + 4 * j), m[j]);
  }
  void store(float* out) const {
    for (int j = 0; j < 4; ++j) _mm_storeu_ps(out + 4 * j, m[j]);
  }
};

// The square maximum filter of side 2r + 1 turned into the known weight, with what each row
// of the compose needs.
void known_weights(std::span<const float> mask, std::uint32_t w, std::uint32_t h, int r,
                   float* known, RowNeeds* needs) {
  const std::size_t n = std::size_t{w} * h;
  Scratch<float> rows(n);
  const std::int64_t wi = w;
  // Rows of the mask with no value above 0 dilate to all 0 (the maximum starts at 0 and passes
  // over values that are not numbers); so does every row whose window holds only such rows,
  // and its known weight is 1. A small erase mask leaves most rows so.
  std::vector<std::uint8_t> marked(h);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* src = mask.data() + std::size_t{y} * w;
      bool any = false;
      for (std::uint32_t x = 0; x < w; ++x) any = any || src[x] > 0.0f;
      marked[y] = any ? 1 : 0;
    }
  });
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* src = mask.data() + std::size_t{y} * w;
      float* dst = rows.data() + std::size_t{y} * w;
      if (marked[y] == 0) {
        std::fill_n(dst, w, 0.0f);
        continue;
      }
      // The maximum ignores values that are not numbers, so its order does not matter: the
      // columns whose window stays inside the row take it a block of columns at a time.
      const std::int64_t in0 = std::min<std::int64_t>(r, wi);
      const std::int64_t in1 = std::max<std::int64_t>(wi - r, in0);
      std::int64_t x = in0;
      for (; x + kMaxBlock <= in1; x += kMaxBlock) {
        MaxBlock m;
        for (std::int64_t k = -r; k <= r; ++k) m.take(src + x + k);
        m.store(dst + x);
      }
      for (; x < in1; ++x) {
        float m = 0.0f;
        for (std::int64_t k = -r; k <= r; ++k) m = std::max(m, src[x + k]);
        dst[x] = m;
      }
      auto edge = [&](std::int64_t x) {
        float m = 0.0f;
        const std::int64_t a = std::max<std::int64_t>(x - r, 0);
        const std::int64_t b = std::min<std::int64_t>(x + r, wi - 1);
        for (std::int64_t k = a; k <= b; ++k) m = std::max(m, src[k]);
        dst[x] = m;
      };
      for (std::int64_t x = 0; x < in0; ++x) edge(x);
      for (std::int64_t x = in1; x < wi; ++x) edge(x);
    }
  });
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> m(w);
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int64_t a = std::max<std::int64_t>(y - r, 0);
      const std::int64_t b = std::min<std::int64_t>(y + r, h - 1);
      float* dst = known + static_cast<std::size_t>(y) * w;
      if (std::all_of(marked.begin() + a, marked.begin() + b + 1,
                      [](std::uint8_t v) { return v == 0; })) {
        std::fill_n(dst, w, 1.0f);
        needs[y] = {false, false};
        continue;
      }
      const float* top = rows.data() + static_cast<std::size_t>(a) * w;
      std::uint32_t x = 0;
      for (; x + kMaxBlock <= w; x += kMaxBlock) {
        MaxBlock blk;
        for (std::int64_t k = 0; k <= b - a; ++k)
          blk.take(top + static_cast<std::size_t>(k) * w + x);
        blk.store(m.data() + x);
      }
      for (; x < w; ++x) {
        float v = 0.0f;
        for (std::int64_t k = 0; k <= b - a; ++k)
          v = std::max(v, top[static_cast<std::size_t>(k) * w + x]);
        m[x] = v;
      }
      bool fill = false;
      bool unknown = false;
      for (std::uint32_t x = 0; x < w; ++x) {
        const float k = std::clamp((0.16f - m[x]) / 0.16f, 0.0f, 1.0f);
        dst[x] = k;
        fill = fill || !(k >= 0.98f);
        unknown = unknown || !(k > 0.85f);
      }
      needs[y] = {fill, unknown};
    }
  });
}

}  // namespace

void fill_masked_background(const std::uint8_t* img, std::uint32_t w, std::uint32_t h,
                            std::span<const float> mask, std::uint8_t* out) {
  const std::size_t n = std::size_t{w} * h;
  if (n == 0) return;
  if (mask.size() != n) {
    // Every pixel is known: the plate is the image, opaque.
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::size_t i = std::size_t{y0} * w * 4; i < std::size_t{y1} * w * 4; i += 4) {
        out[i] = img[i];
        out[i + 1] = img[i + 1];
        out[i + 2] = img[i + 2];
        out[i + 3] = 255;
      }
    });
    return;
  }

  // 1–3. Dilated mask and known weight.
  const int r =
      std::clamp(tool_common::round_int(static_cast<float>(std::max(w, h)) / 260.0f), 2, 8);
  Scratch<float> known(n);
  std::vector<RowNeeds> needs(h);
  known_weights(mask, w, h, r, known.data(), needs.data());

  // 4–6. Push-pull pyramid. Level 0 is (R k, G k, B k, k) of each pixel; it is formed where it
  // is read (the first push and the compose) rather than stored, and the compose pulls the
  // pixels it fills from level 1.
  std::vector<Level> levels(1);
  levels[0].w = w;
  levels[0].h = h;
  while (levels.size() < 7 && levels.back().w >= 9 && levels.back().h >= 9) {
    const Level& fine = levels.back();
    const bool from_image = levels.size() == 1;
    Level coarse;
    coarse.w = (fine.w + 1) / 2;
    coarse.h = (fine.h + 1) / 2;
    coarse.px = Scratch<float>(std::size_t{coarse.w} * coarse.h * 4);
    parallel_rows(coarse.h, [&](std::uint32_t j0, std::uint32_t j1) {
      for (std::uint32_t j = j0; j < j1; ++j) {
        for (std::uint32_t i = 0; i < coarse.w; ++i) {
          const std::uint32_t xs[2] = {2 * i, std::min(2 * i + 1, fine.w - 1)};
          const std::uint32_t ys[2] = {2 * j, std::min(2 * j + 1, fine.h - 1)};
          float sum[4] = {0, 0, 0, 0};
          for (std::uint32_t yy : ys) {
            for (std::uint32_t xx : xs) {
              const std::size_t at = std::size_t{yy} * fine.w + xx;
              if (from_image) {
                const float k = known[at];
                for (int c = 0; c < 3; ++c) sum[c] += img[at * 4 + c] * k;
                sum[3] += k;
              } else {
                const float* p = fine.px.data() + at * 4;
                for (int c = 0; c < 4; ++c) sum[c] += p[c];
              }
            }
          }
          float* o = coarse.px.data() + (std::size_t{j} * coarse.w + i) * 4;
          if (sum[3] > 0.00001f) {
            const float a = std::min(sum[3] * 0.25f, 1.0f);
            for (int c = 0; c < 3; ++c) o[c] = sum[c] / sum[3] * a;
            o[3] = a;
          } else {
            o[0] = o[1] = o[2] = o[3] = 0.0f;
          }
        }
      }
    });
    levels.push_back(std::move(coarse));
  }
  for (std::size_t lv = levels.size() - 1; lv > 1; --lv) {
    unpremultiply(levels[lv]);
    const Level& coarse = levels[lv];
    Level& fine = levels[lv - 1];
    parallel_rows(fine.h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = 0; x < fine.w; ++x) {
          float* p = fine.px.data() + (std::size_t{y} * fine.w + x) * 4;
          if (p[3] < 0.999f) pull_pixel(p, x, y, coarse);
        }
      }
    });
  }

  // 8. Column fill, for the pixels it estimates only (colour and confidence). The nearest
  // known pixel above each pixel is found going down blocks of columns a row at a time
  // (cache-friendly), the nearest below going up; every pixel gets the same values as a
  // column-by-column walk.
  Scratch<float> col_fill(n * 4);
  const bool any_unknown =
      std::any_of(needs.begin(), needs.end(), [](const RowNeeds& rn) { return rn.unknown; });
  if (any_unknown) {
    constexpr std::uint32_t kCols = 64;
    const std::uint32_t blocks = (w + kCols - 1) / kCols;
    parallel_rows(
        blocks,
        [&](std::uint32_t b0, std::uint32_t b1) {
          std::vector<std::int32_t> above(std::size_t{h} * kCols);
          std::int32_t last[kCols];
          std::int32_t next[kCols];
          for (std::uint32_t b = b0; b < b1; ++b) {
            const std::uint32_t xa = b * kCols;
            const std::uint32_t xn = std::min(kCols, w - xa);
            std::fill_n(last, xn, -1);
            for (std::uint32_t y = 0; y < h; ++y) {
              // A row without pixels to estimate is known throughout, and its own entries are
              // never read.
              if (!needs[y].unknown) {
                std::fill_n(last, xn, static_cast<std::int32_t>(y));
                continue;
              }
              const float* kr = known.data() + std::size_t{y} * w + xa;
              std::int32_t* ab = above.data() + std::size_t{y} * kCols;
              for (std::uint32_t j = 0; j < xn; ++j) {
                ab[j] = last[j];
                last[j] = kr[j] > 0.85f ? static_cast<std::int32_t>(y) : last[j];
              }
            }
            std::fill_n(next, xn, -1);
            for (std::int64_t y = std::int64_t{h} - 1; y >= 0; --y) {
              const std::size_t row = static_cast<std::size_t>(y) * w + xa;
              if (!needs[static_cast<std::size_t>(y)].unknown) {
                for (std::uint32_t j = 0; j < xn; ++j) next[j] = static_cast<std::int32_t>(y);
                continue;
              }
              for (std::uint32_t j = 0; j < xn; ++j) {
                const std::size_t i = row + j;
                const std::int64_t bl = next[j];
                if (known[i] > 0.85f) {
                  next[j] = static_cast<std::int32_t>(y);
                  continue;
                }
                const std::uint32_t x = xa + j;
                float* c = col_fill.data() + i * 4;
                const std::int64_t a = above[static_cast<std::size_t>(y) * kCols + j];
                c[0] = c[1] = c[2] = c[3] = 0.0f;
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
                  c[3] = std::min((wa + wb) * f, 2.4f);
                } else if (a >= 0 || bl >= 0) {
                  const std::int64_t src = a >= 0 ? a : bl;
                  const float d = static_cast<float>(a >= 0 ? y - a : bl - y);
                  const std::uint8_t* ps = img + (static_cast<std::size_t>(src) * w + x) * 4;
                  for (int k = 0; k < 3; ++k) c[k] = ps[k];
                  c[3] = 0.9f / ((1.0f + 0.14f * d) * (1.0f + 0.14f * d));
                }
              }
            }
          }
        },
        1);
  }

  // 7 and 9. Row fill and compose, a row at a time.
  const bool has_coarse = levels.size() > 1;
  if (has_coarse) unpremultiply(levels[1]);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<std::int64_t> left, right;
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t base = std::size_t{y} * w;
      if (!needs[y].fill) {
        for (std::size_t i = base * 4; i < (base + w) * 4; i += 4) {
          out[i] = img[i];
          out[i + 1] = img[i + 1];
          out[i + 2] = img[i + 2];
          out[i + 3] = 255;
        }
        continue;
      }
      const float* kr = known.data() + base;
      if (needs[y].unknown) {
        left.resize(w);
        right.resize(w);
        std::int64_t last = -1;
        for (std::uint32_t x = 0; x < w; ++x) {
          left[x] = last;
          if (kr[x] > 0.85f) last = x;
        }
        last = -1;
        for (std::int64_t x = std::int64_t{w} - 1; x >= 0; --x) {
          right[static_cast<std::size_t>(x)] = last;
          if (kr[x] > 0.85f) last = x;
        }
      }
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t i = base + x;
        const float k = kr[x];
        const std::uint8_t* ip = img + i * 4;
        std::uint8_t* o = out + i * 4;
        o[3] = 255;
        if (k >= 0.98f) {
          o[0] = ip[0];
          o[1] = ip[1];
          o[2] = ip[2];
          continue;
        }
        // Level 0 of the pyramid at this pixel, pulled from level 1 (its alpha k is below
        // 0.999 here).
        float p[4] = {ip[0] * k, ip[1] * k, ip[2] * k, k};
        if (has_coarse) pull_pixel(p, x, y, levels[1]);
        const float pa = std::max(p[3], 0.0001f);
        // Row fill.
        float hrgb[3] = {0.0f, 0.0f, 0.0f};
        float hc = 0.0f;
        float vrgb[3] = {0.0f, 0.0f, 0.0f};
        float v = 0.0f;
        if (!(k > 0.85f)) {
          const std::int64_t l = left[x], rr = right[x];
          if (l >= 0 && rr >= 0) {
            const float dl = static_cast<float>(x - l), dr = static_cast<float>(rr - x);
            const float wl = 1.0f / ((1.0f + 0.18f * dl) * (1.0f + 0.18f * dl));
            const float wr = 1.0f / ((1.0f + 0.18f * dr) * (1.0f + 0.18f * dr));
            const float div = std::max(wl + wr, 0.000001f);
            for (int c = 0; c < 3; ++c) {
              hrgb[c] = (wl * img[(base + l) * 4 + c] + wr * img[(base + rr) * 4 + c]) / div;
            }
            hc = std::min(wl + wr, 2.0f);
          } else if (l >= 0 || rr >= 0) {
            const std::int64_t s = l >= 0 ? l : rr;
            const float d = static_cast<float>(l >= 0 ? x - l : rr - x);
            for (int c = 0; c < 3; ++c) hrgb[c] = img[(base + s) * 4 + c];
            hc = 1.0f / ((1.0f + 0.18f * d) * (1.0f + 0.18f * d));
          }
          const float* cf = col_fill.data() + i * 4;
          for (int c = 0; c < 3; ++c) vrgb[c] = cf[c];
          v = cf[3];
        }
        const float div = std::max(v + hc + 0.06f, 0.00001f);
        for (int c = 0; c < 3; ++c) {
          const float fill = (vrgb[c] * v + hrgb[c] * hc + (p[c] / pa) * 0.06f) / div;
          o[c] = tool_common::trunc_byte(fill * (1.0f - k) + ip[c] * k);
        }
      }
    }
  });
}

std::vector<std::uint8_t> fill_masked_background(const contracts::ImageRgba8& image,
                                                 std::span<const float> mask) {
  const std::size_t n = std::size_t{image.width()} * image.height();
  if (n == 0) return {};
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(n * 4);
  fill_masked_background(image.data().data(), image.width(), image.height(), mask, out.data());
  return out;
}

}  // namespace zavren::posture_clothes_ai
