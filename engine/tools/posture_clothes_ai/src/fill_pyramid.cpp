#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fill_passes.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/thread_arena.hpp"

namespace zavren::posture_clothes_ai::fill_passes {

using support::parallel_rows;
using tool_common::ThreadArena;

namespace {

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

// A coarser level of `fine`, with its open columns, pixels not yet formed.
Level coarser_level(const Level& fine) {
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
  return coarse;
}

// The general form of a pixel of a level from the 2 × 2 block of the finer level at columns xs
// and rows ys; with no finer level (level 1) from the image and its known weights.
void general_pixel(const FillInput& in, const Level* fine, const std::uint32_t* xs,
                   const std::uint32_t* ys, float* o) {
  float sum[4] = {0, 0, 0, 0};
  for (int yi = 0; yi < 2; ++yi) {
    for (int xi = 0; xi < 2; ++xi) {
      const std::uint32_t yy = ys[yi];
      const std::uint32_t xx = xs[xi];
      if (fine == nullptr) {
        const std::size_t at = std::size_t{yy} * in.w + xx;
        const float k = in.known_at(xx, yy);
        for (int c = 0; c < 3; ++c) sum[c] += in.img[at * 4 + c] * k;
        sum[3] += k;
      } else {
        const float* p = fine->px.data() + (std::size_t{yy} * fine->w + xx) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += p[c];
      }
    }
  }
  if (sum[3] > 0.00001f) {
    const float a = std::min(sum[3] * 0.25f, 1.0f);
    for (int c = 0; c < 3; ++c) o[c] = sum[c] / sum[3] * a;
    o[3] = a;
  } else {
    o[0] = o[1] = o[2] = o[3] = 0.0f;
  }
}

// Columns c0 .. c1 − 1 of row j of level 1 (open columns `open`) into `o` (the row's start).
// Outside the open columns the four weights are 1: the sums are whole numbers, held exactly,
// alpha is 4 × 0.25 = 1 and each colour the sum divided by 4, as the general form gives them.
void level1_row(const FillInput& in, std::uint32_t j, Span open, std::uint32_t c0, std::uint32_t c1,
                float* o) {
  const std::uint32_t w = in.w;
  const std::uint32_t ys[2] = {2 * j, std::min(2 * j + 1, in.h - 1)};
  const std::uint8_t* r0 = in.img + std::size_t{ys[0]} * w * 4;
  const std::uint8_t* r1 = in.img + std::size_t{ys[1]} * w * 4;
  auto opaque = [&](std::uint32_t i0, std::uint32_t i1) {
    i0 = in.rows->average_blocks(r0, r1, w, i0, i1, o);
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
  const auto ia =
      static_cast<std::uint32_t>(open.empty() ? c1 : std::clamp<std::int64_t>(open.a, c0, c1));
  const auto ib =
      static_cast<std::uint32_t>(open.empty() ? c1 : std::clamp<std::int64_t>(open.b, ia, c1));
  opaque(c0, ia);
  std::uint32_t i = in.rows->push_known(r0, r1, in.known + std::size_t{ys[0]} * w,
                                        in.known + std::size_t{ys[1]} * w, in.work[ys[0]].reach,
                                        in.work[ys[1]].reach, w, ia, ib, o);
  for (; i < ib; ++i) {
    const std::uint32_t xs[2] = {2 * i, std::min(2 * i + 1, w - 1)};
    general_pixel(in, nullptr, xs, ys, o + std::size_t{i} * 4);
  }
  opaque(ib, c1);
}

// The pixels the compose only copies (outside each row's fill span) of the image rows of
// level-1 row j, copied while they are in cache.
void copy_known_rows(const FillInput& in, std::uint32_t j) {
  const std::uint32_t ys[2] = {2 * j, std::min(2 * j + 1, in.h - 1)};
  for (int t = 0; t < (ys[1] != ys[0] ? 2 : 1); ++t) {
    const std::size_t at = std::size_t{ys[t]} * in.w * 4;
    const Span f = in.work[ys[t]].fill;
    if (f.empty()) {
      copy_opaque(in.img + at, in.out + at, in.w);
    } else {
      copy_opaque(in.img + at, in.out + at, static_cast<std::size_t>(f.a));
      copy_opaque(in.img + at + static_cast<std::size_t>(f.b) * 4,
                  in.out + at + static_cast<std::size_t>(f.b) * 4,
                  in.w - static_cast<std::size_t>(f.b));
    }
  }
}

// The level-1 columns stored by the pass that forms levels 1 and 2 together: its open columns
// (the pulls), the blocks under level 2's open columns (level 2's general form) and the columns
// the compose reads around each row's fill span (with the margin of its planes).
std::vector<Span> stored_level1_columns(const FillInput& in, const Level& one, const Level& two) {
  std::vector<Span> stored = one.open;
  for (std::uint32_t t = 0; t < one.h; ++t) {
    const Span o2 = two.open[t / 2];
    if (!o2.empty()) stored[t].take({2 * o2.a, std::min<std::int64_t>(2 * o2.b, one.w)});
  }
  for (std::uint32_t y = 0; y < in.h; ++y) {
    const Span f = in.work[y].fill;
    if (f.empty()) continue;
    const float cy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f,
                                static_cast<float>(one.h - 1));
    const auto cy0 = static_cast<std::uint32_t>(std::floor(cy));
    const std::uint32_t cy1 = std::min(cy0 + 1, one.h - 1);
    const Span cols{std::max<std::int64_t>(f.a / 2 - 1 - kPlaneMargin, 0),
                    std::min<std::int64_t>((f.b - 1) / 2 + 2 + kPlaneMargin, one.w)};
    stored[cy0].take(cols);
    stored[cy1].take(cols);
  }
  return stored;
}

// Columns i0 .. i1 − 1 of a level-2 row whose 4 × 4 blocks of the image (rows `rows`: the two
// image rows under each of its two level-1 rows) are wholly known, in the order the general
// form adds them, into `o` (the row's start).
void known_level2_blocks(const FillInput& in, const std::uint8_t* const* rows, std::uint32_t one_w,
                         std::uint32_t i0, std::uint32_t i1, float* o) {
  const std::uint32_t w = in.w;
  i0 = in.rows->average_blocks4(rows, w, i0, i1, o);
  for (std::uint32_t i = i0; i < i1; ++i) {
    const std::uint32_t cs[2] = {2 * i, std::min(2 * i + 1, one_w - 1)};
    float sum[4] = {0, 0, 0, 0};
    for (int t = 0; t < 2; ++t) {
      for (std::uint32_t c1 : cs) {
        const std::uint32_t xa = 2 * c1;
        const std::uint32_t xb = std::min(2 * c1 + 1, w - 1);
        const std::uint8_t* r0 = rows[2 * t];
        const std::uint8_t* r1 = rows[2 * t + 1];
        for (int c = 0; c < 3; ++c) {
          const int v = r0[xa * 4 + c] + r0[xb * 4 + c] + r1[xa * 4 + c] + r1[xb * 4 + c];
          sum[c] += static_cast<float>(v) * 0.25f;
        }
        sum[3] += 1.0f;
      }
    }
    for (int c = 0; c < 4; ++c) o[std::size_t{i} * 4 + c] = sum[c] * 0.25f;
  }
}

// Levels 1 and 2 in one pass over the image, appended to `levels`. Level 1 is stored only where
// it is read later (stored_level1_columns); level 2's other pixels are averages of wholly known
// 4 × 4 blocks, formed from the image.
void push_levels_one_and_two(const FillInput& in, std::vector<Level>& levels) {
  Level one = coarser_level(levels[0]);
  Level two = coarser_level(one);
  const std::vector<Span> stored = stored_level1_columns(in, one, two);
  parallel_rows(two.h, [&](std::uint32_t j0, std::uint32_t j1) {
    for (std::uint32_t j = j0; j < j1; ++j) {
      const std::uint32_t ts[2] = {2 * j, std::min(2 * j + 1, one.h - 1)};
      for (int t = 0; t < (ts[1] != ts[0] ? 2 : 1); ++t) {
        const Span st = stored[ts[t]];
        if (!st.empty()) {
          level1_row(in, ts[t], one.open[ts[t]], static_cast<std::uint32_t>(st.a),
                     static_cast<std::uint32_t>(st.b),
                     one.px.data() + std::size_t{ts[t]} * one.w * 4);
        }
        copy_known_rows(in, ts[t]);
      }
      float* o = two.px.data() + std::size_t{j} * two.w * 4;
      const Span open = two.open[j];
      const auto ia = static_cast<std::uint32_t>(open.empty() ? two.w : open.a);
      const auto ib = static_cast<std::uint32_t>(open.empty() ? two.w : open.b);
      // Image rows of the four level-1 pixels' blocks.
      const std::uint8_t* rows[4];
      for (int t = 0; t < 2; ++t) {
        rows[2 * t] = in.img + std::size_t{2 * ts[t]} * in.w * 4;
        rows[2 * t + 1] = in.img + std::size_t{std::min(2 * ts[t] + 1, in.h - 1)} * in.w * 4;
      }
      known_level2_blocks(in, rows, one.w, 0, ia, o);
      for (std::uint32_t i = ia; i < ib; ++i) {
        const std::uint32_t xs[2] = {2 * i, std::min(2 * i + 1, one.w - 1)};
        general_pixel(in, &one, xs, ts, o + std::size_t{i} * 4);
      }
      known_level2_blocks(in, rows, one.w, ib, two.w, o);
    }
  });
  levels.push_back(std::move(one));
  levels.push_back(std::move(two));
}

// Row j of `coarse` pushed from `fine` (not the image). Outside the open columns the four finer
// pixels are opaque: the alpha sum is 4, so a is 1 and each value is its sum (in the general
// form's order) divided by 4, which is the sum times 0.25 exactly; the alpha itself comes out
// as (1 + 1 + 1 + 1) × 0.25.
void push_row(const FillInput& in, const Level& fine, Level& coarse, std::uint32_t j) {
  const std::uint32_t ys[2] = {2 * j, std::min(2 * j + 1, fine.h - 1)};
  const Span open = coarse.open[j];
  float* o = coarse.px.data() + std::size_t{j} * coarse.w * 4;
  const float* f0 = fine.px.data() + std::size_t{ys[0]} * fine.w * 4;
  const float* f1 = fine.px.data() + std::size_t{ys[1]} * fine.w * 4;
  auto opaque = [&](std::uint32_t i0, std::uint32_t i1) {
    for (std::uint32_t i = i0; i < i1; ++i) {
      const std::size_t xa = std::size_t{2 * i} * 4;
      const std::size_t xb = std::size_t{std::min(2 * i + 1, fine.w - 1)} * 4;
      for (int c = 0; c < 4; ++c) {
        o[std::size_t{i} * 4 + c] = (f0[xa + c] + f0[xb + c] + f1[xa + c] + f1[xb + c]) * 0.25f;
      }
    }
  };
  const auto ia = static_cast<std::uint32_t>(open.empty() ? coarse.w : open.a);
  const auto ib = static_cast<std::uint32_t>(open.empty() ? coarse.w : open.b);
  opaque(0, ia);
  for (std::uint32_t i = ia; i < ib; ++i) {
    const std::uint32_t xs[2] = {2 * i, std::min(2 * i + 1, fine.w - 1)};
    general_pixel(in, &fine, xs, ys, o + std::size_t{i} * 4);
  }
  opaque(ib, coarse.w);
}

}  // namespace

// A pulled level's colours divided by their alpha, in place, where the alpha exceeds 0.00001
// (only those pixels contribute to a pull): each coarser pixel is read by about sixteen finer
// ones, so its quotients are formed once instead of at every read, with the same values. An
// opaque pixel divides by 1 and keeps its values, so only the open columns are visited.
void unpremultiply(Level& level) {
  parallel_rows(
      level.h,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
          const Span s = level.open[y];
          for (std::int64_t x = s.a; x < s.b; ++x) {
            float* q =
                level.px.data() + (std::size_t{y} * level.w + static_cast<std::size_t>(x)) * 4;
            if (!(q[3] > 0.00001f)) continue;
            for (int c = 0; c < 3; ++c) q[c] = q[c] / q[3];
          }
        }
      },
      band_rows(level));
}

// 4–5. The push of the pyramid: level 0 is (R k, G k, B k, k) of each pixel; it is formed where
// it is read (the first push and the compose) rather than stored, so levels[0] holds only its
// open columns. Coarser levels follow while the last is at least 9 × 9, up to level 6. The first
// push also copies the pixels the compose leaves as they are.
std::vector<Level> push_levels(const FillInput& in) {
  std::vector<Level> levels(1);
  levels[0].w = in.w;
  levels[0].h = in.h;
  levels[0].open.resize(in.h);
  for (std::uint32_t y = 0; y < in.h; ++y) levels[0].open[y] = in.work[y].reach;
  const std::uint32_t w = in.w, h = in.h;
  if (w >= 9 && h >= 9 && (w + 1) / 2 >= 9 && (h + 1) / 2 >= 9) push_levels_one_and_two(in, levels);
  while (levels.size() < 7 && levels.back().w >= 9 && levels.back().h >= 9) {
    const Level& fine = levels.back();
    Level coarse = coarser_level(fine);
    parallel_rows(
        coarse.h,
        [&](std::uint32_t j0, std::uint32_t j1) {
          for (std::uint32_t j = j0; j < j1; ++j) {
            if (levels.size() == 1) {
              level1_row(in, j, coarse.open[j], 0, coarse.w,
                         coarse.px.data() + std::size_t{j} * coarse.w * 4);
              copy_known_rows(in, j);
            } else {
              push_row(in, fine, coarse, j);
            }
          }
        },
        band_rows(coarse));
    levels.push_back(std::move(coarse));
  }
  return levels;
}

// 6. The pull: each level from the coarsest down to level 1 takes, where its alpha is below
// 0.999, the colour of the coarser level (pulled and divided by its alpha) around it.
void pull_levels(std::vector<Level>& levels, const FillRows& rows) {
  const bool wide = rows.vectors;
  for (std::size_t lv = levels.size() - 1; lv > 1; --lv) {
    unpremultiply(levels[lv]);
    const Level& coarse = levels[lv];
    Level& fine = levels[lv - 1];
    parallel_rows(
        fine.h,
        [&](std::uint32_t y0, std::uint32_t y1) {
          const std::size_t plane_len = wide ? std::size_t{coarse.w} + kPlaneSpare : 0;
          ThreadArena arena(ThreadArena::need<float>(plane_len) * 8);
          float* planes[8];
          for (float*& pl : planes) pl = arena.take<float>(plane_len);
          for (std::uint32_t y = y0; y < y1; ++y) {
            const Span s = fine.open[y];
            if (s.empty()) continue;
            auto x = static_cast<std::uint32_t>(s.a);
            if (wide) {
              const float cy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f,
                                          static_cast<float>(coarse.h - 1));
              const auto cy0 = static_cast<std::uint32_t>(std::floor(cy));
              const std::uint32_t cy1 = std::min(cy0 + 1, coarse.h - 1);
              const auto from = static_cast<std::uint32_t>(std::max<std::int64_t>(s.a / 2 - 1, 0));
              const std::uint32_t to =
                  std::min(static_cast<std::uint32_t>(s.b - 1) / 2 + 2, coarse.w);
              PullRows pr;
              build_pull_rows(coarse.px.data() + std::size_t{cy0} * coarse.w * 4,
                              coarse.px.data() + std::size_t{cy1} * coarse.w * 4, from, to,
                              static_cast<std::int32_t>(coarse.w), cy - static_cast<float>(cy0),
                              planes, pr);
              x = rows.pull_row(fine.px.data() + std::size_t{y} * fine.w * 4, x,
                                static_cast<std::uint32_t>(s.b), pr);
            }
            for (; x < s.b; ++x) {
              float* p = fine.px.data() + (std::size_t{y} * fine.w + x) * 4;
              if (p[3] < 0.999f) pull_pixel(p, x, y, coarse);
            }
          }
        },
        band_rows(fine));
  }
}

}  // namespace zavren::posture_clothes_ai::fill_passes
