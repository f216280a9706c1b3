#include "zavren/posture_clothes_ai/background_fill.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/pixel_math.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/thread_arena.hpp"

namespace zavren::posture_clothes_ai {

using support::parallel_rows;
using tool_common::Scratch;
using tool_common::ThreadArena;

namespace {

// Columns [a, b) of one row; empty when a >= b.
struct Span {
  std::int64_t a = 0;
  std::int64_t b = 0;
  bool empty() const { return a >= b; }
  bool holds(std::int64_t x) const { return x >= a && x < b; }
  // The smallest span holding both.
  void take(Span s) {
    if (s.empty()) return;
    if (empty()) {
      *this = s;
      return;
    }
    a = std::min(a, s.a);
    b = std::max(b, s.b);
  }
};

// Where a row of the image needs work. Outside `reach` the dilated mask is 0, so the known
// weight is exactly 1 and the plate is the image there; the weight is stored for the columns of
// `reach` only. `fill` holds every pixel with k < 0.98 (the ones the compose blends), `unknown`
// every pixel with k <= 0.85 (the ones the row and column fills estimate).
struct RowWork {
  Span reach;
  Span fill;
  Span unknown;
};

// A pyramid level: premultiplied R, G, B and alpha per pixel, and per row the columns whose
// alpha may be below 1 (outside them every pixel is opaque: its block of the image is wholly
// known).
struct Level {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  Scratch<float> px;
  std::vector<Span> open;
};

// The columns of a coarser level whose 2 × 2 blocks meet the finer span s.
Span halved(Span s) {
  if (s.empty()) return {};
  return {s.a / 2, (s.b + 1) / 2};
}

// The R, G, B bytes of `count` pixels with alpha 255.
void copy_opaque(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  static_assert(std::endian::native == std::endian::little);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v;
    std::memcpy(&v, in + i * 4, 4);
    v |= 0xFF000000u;
    std::memcpy(out + i * 4, &v, 4);
  }
}

// A pulled level's colours divided by their alpha, in place, where the alpha exceeds 0.00001
// (only those pixels contribute to a pull): each coarser pixel is read by about sixteen finer
// ones, so its quotients are formed once instead of at every read, with the same values. An
// opaque pixel divides by 1 and keeps its values, so only the open columns are visited.
void unpremultiply(Level& level) {
  parallel_rows(level.h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const Span s = level.open[y];
      for (std::int64_t x = s.a; x < s.b; ++x) {
        float* q = level.px.data() + (std::size_t{y} * level.w + static_cast<std::size_t>(x)) * 4;
        if (!(q[3] > 0.00001f)) continue;
        for (int c = 0; c < 3; ++c) q[c] = q[c] / q[3];
      }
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

// The maximum of src over columns x − r .. x + r (clipped to the row) for the columns of s.
void row_maximum(const float* src, std::int64_t w, int r, Span s, float* dst) {
  // The maximum ignores values that are not numbers, so its order does not matter: the
  // columns whose window stays inside the row take it a block of columns at a time.
  const std::int64_t in0 = std::max<std::int64_t>(s.a, std::min<std::int64_t>(r, w));
  const std::int64_t in1 = std::max<std::int64_t>(std::min<std::int64_t>(s.b, w - r), in0);
  auto edge = [&](std::int64_t x) {
    float m = 0.0f;
    const std::int64_t a = std::max<std::int64_t>(x - r, 0);
    const std::int64_t b = std::min<std::int64_t>(x + r, w - 1);
    for (std::int64_t k = a; k <= b; ++k) m = std::max(m, src[k]);
    dst[x] = m;
  };
  for (std::int64_t x = s.a; x < std::min(in0, s.b); ++x) edge(x);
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
  for (std::int64_t x = std::max(in1, s.a); x < s.b; ++x) edge(x);
}

// The square maximum filter of side 2r + 1 turned into the known weight, for the columns each
// row's window of the mask reaches, with the spans of work of every row.
void known_weights(std::span<const float> mask, std::uint32_t w, std::uint32_t h, int r,
                   float* known, RowWork* work) {
  const std::size_t n = std::size_t{w} * h;
  const std::int64_t wi = w;
  const std::int64_t hi = h;
  // Each mask row's columns from its first to its last value above 0, widened by r: outside
  // them the row's maximum is 0 (it starts at 0 and passes over values that are not numbers).
  std::vector<Span> dilated(h);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* src = mask.data() + std::size_t{y} * w;
      std::int64_t first = 0;
      while (first < wi && !(src[first] > 0.0f)) ++first;
      if (first == wi) {
        dilated[y] = {};
        continue;
      }
      std::int64_t last = wi - 1;
      while (!(src[last] > 0.0f)) --last;
      dilated[y] = {std::max<std::int64_t>(first - r, 0), std::min<std::int64_t>(last + r + 1, wi)};
    }
  });
  // The column maximum of a row reads the rows r above to r below it: a row's reach is what
  // their spans cover, and a marked row's horizontal maximum is needed wherever the reach of a
  // row within r of it goes.
  std::vector<Span> needed(h);
  for (std::int64_t y = 0; y < hi; ++y) {
    Span s;
    for (std::int64_t j = std::max<std::int64_t>(y - r, 0);
         j <= std::min<std::int64_t>(y + r, hi - 1); ++j)
      s.take(dilated[static_cast<std::size_t>(j)]);
    work[y] = {s, {}, {}};
  }
  for (std::int64_t y = 0; y < hi; ++y) {
    if (dilated[static_cast<std::size_t>(y)].empty()) continue;
    Span s;
    for (std::int64_t j = std::max<std::int64_t>(y - r, 0);
         j <= std::min<std::int64_t>(y + r, hi - 1); ++j)
      s.take(work[j].reach);
    needed[static_cast<std::size_t>(y)] = s;
  }

  Scratch<float> rows(n);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      if (dilated[y].empty()) continue;
      row_maximum(mask.data() + std::size_t{y} * w, wi, r, needed[y],
                  rows.data() + std::size_t{y} * w);
    }
  });
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
      RowWork& rw = work[y];
      if (rw.reach.empty()) continue;
      const std::int64_t a = std::max<std::int64_t>(y - r, 0);
      const std::int64_t b = std::min<std::int64_t>(y + r, hi - 1);
      // Rows with no value above 0 have a maximum of 0 throughout and change nothing.
      auto column_max = [&](std::int64_t x, std::int64_t count, float* m) {
        if (count == kMaxBlock) {
          MaxBlock blk;
          for (std::int64_t j = a; j <= b; ++j) {
            if (!dilated[static_cast<std::size_t>(j)].empty())
              blk.take(rows.data() + static_cast<std::size_t>(j) * w + x);
          }
          blk.store(m);
          return;
        }
        for (std::int64_t c = 0; c < count; ++c) {
          float v = 0.0f;
          for (std::int64_t j = a; j <= b; ++j) {
            if (!dilated[static_cast<std::size_t>(j)].empty())
              v = std::max(v, rows[static_cast<std::size_t>(j) * w + x + c]);
          }
          m[c] = v;
        }
      };
      float* dst = known + static_cast<std::size_t>(y) * w;
      Span fill;
      Span unknown;
      float m[kMaxBlock];
      for (std::int64_t x = rw.reach.a; x < rw.reach.b; x += kMaxBlock) {
        const std::int64_t count = std::min<std::int64_t>(kMaxBlock, rw.reach.b - x);
        column_max(x, count, m);
        for (std::int64_t c = 0; c < count; ++c) {
          const float k = std::clamp((0.16f - m[c]) / 0.16f, 0.0f, 1.0f);
          dst[x + c] = k;
          if (!(k >= 0.98f)) fill.take({x + c, x + c + 1});
          if (!(k > 0.85f)) unknown.take({x + c, x + c + 1});
        }
      }
      rw.fill = fill;
      rw.unknown = unknown;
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
      const std::size_t at = std::size_t{y0} * w;
      copy_opaque(img + at * 4, out + at * 4, std::size_t{y1 - y0} * w);
    });
    return;
  }

  // 1–3. Dilated mask and known weight.
  const int r =
      std::clamp(tool_common::round_int(static_cast<float>(std::max(w, h)) / 260.0f), 2, 8);
  Scratch<float> known(n);
  std::vector<RowWork> work(h);
  known_weights(mask, w, h, r, known.data(), work.data());
  const float* kp = known.data();
  // The known weight of a pixel: 1 outside its row's reach.
  auto k_at = [&](std::uint32_t x, std::uint32_t y) {
    return work[y].reach.holds(x) ? kp[std::size_t{y} * w + x] : 1.0f;
  };

  // 4–6. Push-pull pyramid. Level 0 is (R k, G k, B k, k) of each pixel; it is formed where it
  // is read (the first push and the compose) rather than stored, and the compose pulls the
  // pixels it fills from level 1.
  std::vector<Level> levels(1);
  levels[0].w = w;
  levels[0].h = h;
  levels[0].open.resize(h);
  for (std::uint32_t y = 0; y < h; ++y) levels[0].open[y] = work[y].reach;
  while (levels.size() < 7 && levels.back().w >= 9 && levels.back().h >= 9) {
    const Level& fine = levels.back();
    const bool from_image = levels.size() == 1;
    Level coarse;
    coarse.w = (fine.w + 1) / 2;
    coarse.h = (fine.h + 1) / 2;
    coarse.px = Scratch<float>(std::size_t{coarse.w} * coarse.h * 4);
    coarse.open.resize(coarse.h);
    for (std::uint32_t j = 0; j < coarse.h; ++j) {
      Span s = fine.open[2 * j];
      s.take(fine.open[std::min(2 * j + 1, fine.h - 1)]);
      coarse.open[j] = halved(s);
    }
    parallel_rows(coarse.h, [&](std::uint32_t j0, std::uint32_t j1) {
      for (std::uint32_t j = j0; j < j1; ++j) {
        const std::uint32_t ys[2] = {2 * j, std::min(2 * j + 1, fine.h - 1)};
        const Span open = coarse.open[j];
        auto general = [&](std::uint32_t i) {
          const std::uint32_t xs[2] = {2 * i, std::min(2 * i + 1, fine.w - 1)};
          float sum[4] = {0, 0, 0, 0};
          for (std::uint32_t yy : ys) {
            for (std::uint32_t xx : xs) {
              const std::size_t at = std::size_t{yy} * fine.w + xx;
              if (from_image) {
                const float k = k_at(xx, yy);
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
        };
        if (!from_image) {
          for (std::uint32_t i = 0; i < coarse.w; ++i) general(i);
          continue;
        }
        // Outside the open columns the four weights are 1: the sums are whole numbers, held
        // exactly, alpha is 4 × 0.25 = 1 and each colour the sum divided by 4, as the general
        // form gives them.
        const std::uint8_t* r0 = img + std::size_t{ys[0]} * w * 4;
        const std::uint8_t* r1 = img + std::size_t{ys[1]} * w * 4;
        float* o = coarse.px.data() + std::size_t{j} * coarse.w * 4;
        auto opaque = [&](std::uint32_t i0, std::uint32_t i1) {
          for (std::uint32_t i = i0; i < i1; ++i) {
            const std::uint32_t xa = 2 * i;
            const std::uint32_t xb = std::min(2 * i + 1, w - 1);
            for (int c = 0; c < 3; ++c) {
              const int s = r0[xa * 4 + c] + r0[xb * 4 + c] + r1[xa * 4 + c] + r1[xb * 4 + c];
              o[i * 4 + c] = static_cast<float>(s) * 0.25f;
            }
            o[i * 4 + 3] = 1.0f;
          }
        };
        const auto ia = static_cast<std::uint32_t>(open.empty() ? coarse.w : open.a);
        const auto ib = static_cast<std::uint32_t>(open.empty() ? coarse.w : open.b);
        opaque(0, ia);
        for (std::uint32_t i = ia; i < ib; ++i) general(i);
        opaque(ib, coarse.w);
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
        const Span s = fine.open[y];
        for (auto x = static_cast<std::uint32_t>(s.a); x < s.b; ++x) {
          float* p = fine.px.data() + (std::size_t{y} * fine.w + x) * 4;
          if (p[3] < 0.999f) pull_pixel(p, x, y, coarse);
        }
      }
    });
  }

  // 8. Column fill, for the pixels it estimates only (colour and confidence). The nearest
  // known pixel above each pixel is found going down blocks of columns a row at a time
  // (cache-friendly), the nearest below going up; every pixel gets the same values as a
  // column-by-column walk. Pixels outside their row's unknown span are known.
  Scratch<float> col_fill(n * 4);
  const bool any_unknown =
      std::any_of(work.begin(), work.end(), [](const RowWork& rw) { return !rw.unknown.empty(); });
  if (any_unknown) {
    constexpr std::uint32_t kCols = 64;
    const std::uint32_t blocks = (w + kCols - 1) / kCols;
    parallel_rows(
        blocks,
        [&](std::uint32_t b0, std::uint32_t b1) {
          ThreadArena arena(ThreadArena::need<std::int32_t>(std::size_t{h} * kCols));
          std::int32_t* above = arena.take<std::int32_t>(std::size_t{h} * kCols);
          std::int32_t last[kCols];
          std::int32_t next[kCols];
          for (std::uint32_t b = b0; b < b1; ++b) {
            const std::uint32_t xa = b * kCols;
            const std::uint32_t xn = std::min(kCols, w - xa);
            // The block's columns [xa, xa + xn) meet the row's unknown span in [ja, jb).
            auto unknown_in_block = [&](std::size_t y) {
              const Span u = work[y].unknown;
              return Span{std::max<std::int64_t>(u.a - xa, 0),
                          std::min<std::int64_t>(u.b - xa, xn)};
            };
            std::fill_n(last, xn, -1);
            for (std::uint32_t y = 0; y < h; ++y) {
              const Span u = unknown_in_block(y);
              // A row without pixels to estimate here is known throughout the block, and its
              // own entries are never read.
              if (u.empty()) {
                std::fill_n(last, xn, static_cast<std::int32_t>(y));
                continue;
              }
              const float* kr = kp + std::size_t{y} * w + xa;
              std::int32_t* ab = above + std::size_t{y} * kCols;
              for (std::uint32_t j = 0; j < xn; ++j) {
                ab[j] = last[j];
                last[j] = !u.holds(j) || kr[j] > 0.85f ? static_cast<std::int32_t>(y) : last[j];
              }
            }
            std::fill_n(next, xn, -1);
            for (std::int64_t y = std::int64_t{h} - 1; y >= 0; --y) {
              const std::size_t row = static_cast<std::size_t>(y) * w + xa;
              const Span u = unknown_in_block(static_cast<std::size_t>(y));
              if (u.empty()) {
                for (std::uint32_t j = 0; j < xn; ++j) next[j] = static_cast<std::int32_t>(y);
                continue;
              }
              for (std::uint32_t j = 0; j < xn; ++j) {
                const std::size_t i = row + j;
                const std::int64_t bl = next[j];
                if (!u.holds(j) || kp[i] > 0.85f) {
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

  // 7 and 9. Row fill and compose, a row at a time: pixels outside the row's fill span are
  // copies of the image.
  const bool has_coarse = levels.size() > 1;
  if (has_coarse) unpremultiply(levels[1]);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    ThreadArena arena(ThreadArena::need<std::int64_t>(w) * 2);
    std::int64_t* left = arena.take<std::int64_t>(w);
    std::int64_t* right = arena.take<std::int64_t>(w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t base = std::size_t{y} * w;
      const RowWork& rw = work[y];
      if (rw.fill.empty()) {
        copy_opaque(img + base * 4, out + base * 4, w);
        continue;
      }
      const auto fa = static_cast<std::uint32_t>(rw.fill.a);
      const auto fb = static_cast<std::uint32_t>(rw.fill.b);
      copy_opaque(img + base * 4, out + base * 4, fa);
      copy_opaque(img + (base + fb) * 4, out + (base + fb) * 4, w - fb);
      const float* kr = kp + base;
      // The nearest known pixels left and right of each pixel of the unknown span: the pixels
      // just outside it are known.
      const Span u = rw.unknown;
      if (!u.empty()) {
        std::int64_t last = u.a - 1;
        for (std::int64_t x = u.a; x < u.b; ++x) {
          left[x] = last;
          if (kr[x] > 0.85f) last = x;
        }
        last = u.b < w ? u.b : -1;
        for (std::int64_t x = u.b - 1; x >= u.a; --x) {
          right[x] = last;
          if (kr[x] > 0.85f) last = x;
        }
      }
      for (std::uint32_t x = fa; x < fb; ++x) {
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
