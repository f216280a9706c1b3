#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "fill_passes.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/thread_arena.hpp"

namespace zavren::posture_clothes_ai::fill_passes {

using support::parallel_rows;
using tool_common::ThreadArena;

namespace {

// The compose of the row's columns x0 .. x1 − 1. Written without branches, one column after
// another with nothing carried between them, so that the compiler turns it into vector code;
// each value comes from the same operations in the same order as a pixel-by-pixel reading of the
// steps (a choice between two values picks one, it never changes one), so every instruction set
// gives the same bytes.
template <bool kPulled>
[[gnu::always_inline]] inline void compose_span(const ComposeRow& r, std::int32_t x0,
                                                std::int32_t x1) {
  static_assert(std::endian::native == std::endian::little);
  // The row's pointers held in locals: the stores to the output could otherwise alias them and
  // force a reload every column.
  const std::uint8_t* const img = r.img;
  const float* const kr = r.k;
  const std::int32_t* const left = r.left;
  const std::int32_t* const right = r.right;
  const std::uint32_t* const left_px = r.left_px;
  const std::uint32_t* const right_px = r.right_px;
  const float* const col[4] = {r.col[0], r.col[1], r.col[2], r.col[3]};
  const float* const up = r.up;
  const float* const down = r.down;
  const std::int32_t coarse_w = r.coarse_w;
  std::uint8_t* const out = r.out;
  const float cx_max = static_cast<float>(coarse_w - 1);
  const float ty = r.ty;
  for (std::int32_t x = x0; x < x1; ++x) {
    std::uint32_t px;
    std::memcpy(&px, img + static_cast<std::size_t>(x) * 4, 4);
    const float k = kr[x];
    float ip[3];
    for (int c = 0; c < 3; ++c) ip[c] = static_cast<float>((px >> (8 * c)) & 255u);

    // Level 0 of the pyramid at this pixel, (R k, G k, B k, k), pulled from level 1.
    float p[3] = {ip[0] * k, ip[1] * k, ip[2] * k};
    float alpha = k;
    if constexpr (kPulled) {
      const float cx = std::clamp((static_cast<float>(x) + 0.5f) * 0.5f - 0.5f, 0.0f, cx_max);
      const auto xa = static_cast<std::int32_t>(cx);  // cx >= 0: truncation is the floor
      const std::int32_t xb = std::min(xa + 1, coarse_w - 1);
      const float tx = cx - static_cast<float>(xa);
      const float nw[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
      const float* q[4] = {up + xa * 4, up + xb * 4, down + xa * 4, down + xb * 4};
      float acc[3] = {0.0f, 0.0f, 0.0f};
      float total = 0.0f;
      for (int n = 0; n < 4; ++n) {
        const bool use = q[n][3] > 0.00001f;
        total = use ? total + nw[n] : total;
        for (int c = 0; c < 3; ++c) acc[c] = use ? acc[c] + nw[n] * q[n][c] : acc[c];
      }
      const bool pulled = total > 0.00001f;
      for (int c = 0; c < 3; ++c) p[c] = pulled ? p[c] + (acc[c] / total) * (1.0f - alpha) : p[c];
      alpha = pulled ? 1.0f : alpha;
    }
    const float pa = std::max(alpha, 0.0001f);

    // Row fill, from one or both nearest known pixels; nothing for known pixels.
    const bool unknown = !(k > 0.85f);
    const std::int32_t l = left[x];
    const std::int32_t rr = right[x];
    const bool has_l = unknown && l >= 0;
    const bool has_r = unknown && rr >= 0;
    const float dl = static_cast<float>(x - l);
    const float dr = static_cast<float>(rr - x);
    const float wl = 1.0f / ((1.0f + 0.18f * dl) * (1.0f + 0.18f * dl));
    const float wr = 1.0f / ((1.0f + 0.18f * dr) * (1.0f + 0.18f * dr));
    const float hdiv = std::max(wl + wr, 0.000001f);
    const bool both = has_l && has_r;
    float hc = both ? std::min(wl + wr, 2.0f) : (has_l ? wl : (has_r ? wr : 0.0f));
    float hrgb[3];
    for (int c = 0; c < 3; ++c) {
      const auto lc = static_cast<float>((left_px[x] >> (8 * c)) & 255u);
      const auto rc = static_cast<float>((right_px[x] >> (8 * c)) & 255u);
      hrgb[c] = both ? (wl * lc + wr * rc) / hdiv : (has_l ? lc : (has_r ? rc : 0.0f));
    }
    // Column fill.
    // (read for every pixel, so that the loop has no branch; kept only for the pixels it
    // estimates)
    float cf[4];
    for (int c = 0; c < 4; ++c) cf[c] = col[c][x];
    const float v = unknown ? cf[3] : 0.0f;
    float vrgb[3];
    for (int c = 0; c < 3; ++c) vrgb[c] = unknown ? cf[c] : 0.0f;

    const float div = std::max(v + hc + 0.06f, 0.00001f);
    std::uint32_t o = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      const float fill = (vrgb[c] * v + hrgb[c] * hc + (p[c] / pa) * 0.06f) / div;
      float t = fill * (1.0f - k) + ip[c] * k;
      // Clamped to 0 .. 255 and cut toward zero, not-a-number to 0.
      t = t > 0.0f ? t : 0.0f;
      t = t >= 255.0f ? 255.0f : t;
      o |= static_cast<std::uint32_t>(static_cast<std::int32_t>(t)) << (8 * c);
    }
    // Pixels with k >= 0.98 keep the image's colour.
    o = k >= 0.98f ? (px | 0xFF000000u) : o;
    std::memcpy(out + static_cast<std::size_t>(x) * 4, &o, 4);
  }
}

void compose_span_plain(const ComposeRow& r, std::int32_t x0, std::int32_t x1) {
  if (r.up != nullptr) {
    compose_span<true>(r, x0, x1);
  } else {
    compose_span<false>(r, x0, x1);
  }
}

// The nearest known pixels left and right of each pixel of the fill span [fa, fb) of one row
// (-1 for none, and their bytes), a run of pixels to estimate at a time: the pixels just
// outside a run are known (outside the span k >= 0.98), or past the row's ends. Known pixels
// take none (never read).
void nearest_known_in_row(const FillInput& in, const std::uint8_t* row, const float* kr,
                          std::int32_t fa, std::int32_t fb, std::int32_t* left, std::int32_t* right,
                          std::uint32_t* left_px, std::uint32_t* right_px) {
  auto pixel = [&](std::int32_t x) {
    std::uint32_t v = 0;
    if (x >= 0) std::memcpy(&v, row + static_cast<std::size_t>(x) * 4, 4);
    return v;
  };
  for (std::int32_t x = fa; x < fb;) {
    std::int32_t e = x;
    e = in.rows->first_known(kr, x, fb);
    while (e < fb && !(kr[e] > 0.85f)) ++e;
    const std::int32_t l = x - 1;
    const std::int32_t rr = e < static_cast<std::int32_t>(in.w) ? e : -1;
    std::fill(left + x, left + e, l);
    std::fill(right + x, right + e, rr);
    std::fill(left_px + x, left_px + e, pixel(l));
    std::fill(right_px + x, right_px + e, pixel(rr));
    // Then the known pixels up to the next run.
    x = e;
    while (x < fb && kr[x] > 0.85f) {
      left[x] = right[x] = -1;
      left_px[x] = right_px[x] = 0;
      ++x;
    }
  }
}

// The planes of level 1 a band of rows reads, kept while consecutive rows read the same two
// level-1 rows.
struct PullPlaneCache {
  float* planes[8] = {};
  PullRows built;  // the planes last built, of level-1 rows built_row and the one below
  std::uint32_t built_row = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t built_len = 0;
};

// Points `cr` at the two rows of level 1 (pulled, unpremultiplied) around image row y and, for
// the vector forms, at their planes over the columns the fill span [fa, fb) reads.
void point_at_level1(const Level& coarse, std::uint32_t y, std::int32_t fa, std::int32_t fb,
                     bool planar, PullPlaneCache& cache, ComposeRow& cr) {
  const float cy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f,
                              static_cast<float>(coarse.h - 1));
  const auto cy0 = static_cast<std::uint32_t>(std::floor(cy));
  const std::uint32_t cy1 = std::min(cy0 + 1, coarse.h - 1);
  cr.up = coarse.px.data() + std::size_t{cy0} * coarse.w * 4;
  cr.down = coarse.px.data() + std::size_t{cy1} * coarse.w * 4;
  cr.coarse_w = static_cast<std::int32_t>(coarse.w);
  cr.ty = cy - static_cast<float>(cy0);
  if (!planar) return;
  // Level 1 columns the span reads: from the pull position of its first pixel to one past that
  // of its last. Two image rows in a row read the same two level-1 rows: the planes are built
  // with a margin and kept while they cover the span.
  const auto from = static_cast<std::uint32_t>(std::max(fa / 2 - 1, 0));
  const std::uint32_t to = std::min(static_cast<std::uint32_t>(fb - 1) / 2 + 2, coarse.w);
  if (cache.built_row != cy0 || from < static_cast<std::uint32_t>(cache.built.from) ||
      to > static_cast<std::uint32_t>(cache.built.from) + cache.built_len) {
    const std::uint32_t lo = from > kPlaneMargin ? from - kPlaneMargin : 0;
    const std::uint32_t hi = std::min(to + kPlaneMargin, coarse.w);
    build_pull_rows(cr.up, cr.down, lo, hi, cr.coarse_w, cr.ty, cache.planes, cache.built);
    cache.built_row = cy0;
    cache.built_len = hi - lo;
  }
  for (int c = 0; c < 4; ++c) {
    cr.up_planes[c] = cache.built.up[c];
    cr.down_planes[c] = cache.built.down[c];
  }
  cr.planes_from = cache.built.from;
}

}  // namespace

// 7 and 9. Row fill and compose, a row at a time: pixels outside the row's fill span are copies
// of the image (with a coarser level the first push copied them already).
void compose_rows(const FillInput& in, std::vector<Level>& levels, const ColumnPlanes& col) {
  const std::uint32_t w = in.w;
  const bool has_coarse = levels.size() > 1;
  if (has_coarse) unpremultiply(levels[1]);
  const FillRows& rows = *in.rows;
  const bool planar = rows.vectors;
  parallel_rows(in.h, [&](std::uint32_t y0, std::uint32_t y1) {
    const std::size_t plane_len = has_coarse ? std::size_t{levels[1].w} + kPlaneSpare : 0;
    ThreadArena arena(ThreadArena::need<std::int32_t>(w) * 4 +
                      ThreadArena::need<float>(plane_len) * 8);
    PullPlaneCache cache;
    for (float*& pl : cache.planes) pl = arena.take<float>(plane_len);
    std::int32_t* left = arena.take<std::int32_t>(w);
    std::int32_t* right = arena.take<std::int32_t>(w);
    auto* left_px = arena.take<std::uint32_t>(w);
    auto* right_px = arena.take<std::uint32_t>(w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t base = std::size_t{y} * w;
      const RowWork& rw = in.work[y];
      const std::uint8_t* row = in.img + base * 4;
      if (rw.fill.empty()) {
        if (!has_coarse) copy_opaque(row, in.out + base * 4, w);
        continue;
      }
      const auto fa = static_cast<std::int32_t>(rw.fill.a);
      const auto fb = static_cast<std::int32_t>(rw.fill.b);
      if (!has_coarse) {
        copy_opaque(row, in.out + base * 4, static_cast<std::size_t>(fa));
        copy_opaque(row + std::size_t(fb) * 4, in.out + (base + fb) * 4,
                    w - static_cast<std::size_t>(fb));
      }
      const float* kr = in.known + base;
      nearest_known_in_row(in, row, kr, fa, fb, left, right, left_px, right_px);
      ComposeRow cr;
      cr.img = row;
      cr.k = kr;
      cr.left = left;
      cr.right = right;
      cr.left_px = left_px;
      cr.right_px = right_px;
      for (int c = 0; c < 4; ++c) cr.col[c] = col.planes[c] + base;
      cr.out = in.out + base * 4;
      if (has_coarse) point_at_level1(levels[1], y, fa, fb, planar, cache, cr);
      compose_span_plain(cr, rows.compose_span(cr, fa, fb), fb);
    }
  });
}

}  // namespace zavren::posture_clothes_ai::fill_passes
