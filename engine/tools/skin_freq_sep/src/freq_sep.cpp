/*
 * Runs the smoothing as two passes over the image's tiles. The first streams the RGBA bytes
 * through a guided filter and stores the fine base of all three channels as whole planes. The
 * second streams those planes through a coarser guided filter, averages a skin likelihood when
 * asked to, and blends both bases with the source pixels into a new buffer. Each tile owns its
 * arena and streams, and a stream is fed the tile's rows from top to bottom without gaps. The
 * inner loops are reached through a table of row functions.
 */
#include "zavren/skin_freq_sep/freq_sep.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "freq_sep_rows.hpp"
#include "guided_stream.hpp"
#include "zavren/skin_lab_newborn/skin_likelihood.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/byte_rows.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/scratch.hpp"

namespace zavren::skin_freq_sep {

using contracts::FreqSeparationSettings;
using contracts::ImageRgba8;

namespace {

using detail::Arena;
using detail::BoxStream;
using detail::GuidedStream;
using detail::RowSource;
using detail::Tile;

// min(r, w - 1, h - 1), with w - 1 and h - 1 counting as 0 for an empty side.
int effective_radius(std::uint32_t w, std::uint32_t h, int r) {
  const std::int64_t wm = w == 0 ? 0 : std::int64_t{w} - 1;
  const std::int64_t hm = h == 0 ? 0 : std::int64_t{h} - 1;
  // The subtraction is done in 64 bits because an unsigned 0 - 1 would wrap, and the result fits
  // an int because r is one of the candidates. A negative r counts as 0; a 1 × 500 plane with r =
  // 8 gives 0.
  return static_cast<int>(std::min<std::int64_t>({std::max(r, 0), wm, hm}));
}

using contracts::ConstPlaneF32View;
using contracts::PlaneF32View;

// Whole-plane sources: row y of plane c in place, read through the planes' views.
RowSource rows_of(const ConstPlaneF32View* planes) {
  // The lambda captures nothing and gets its state through ctx, so the array of views must outlive
  // every stream that reads from this source. The column range and scratch go unused, since the
  // floats can be read in place.
  return RowSource{[](const void* ctx, int c, std::uint32_t y, std::int64_t, std::int64_t,
                      float*) -> const float* {
                     return static_cast<const ConstPlaneF32View*>(ctx)[c].row(y).data();
                   },
                   planes};
}

// The plain forms of the row loops (freq_sep_rows.hpp).
void channel_row(const std::uint8_t* __restrict in, std::size_t n, float* __restrict out) {
  for (std::size_t x = 0; x < n; ++x) out[x] = in[x * 4] / 255.0f;
}

void likelihood_row(const std::uint8_t* __restrict px, std::size_t n, float* __restrict out) {
  for (std::size_t x = 0; x < n; ++x) {
    out[x] = skin_lab_newborn::chroma_skin_likelihood(px[x * 4] / 255.0f, px[x * 4 + 1] / 255.0f,
                                                      px[x * 4 + 2] / 255.0f);
  }
}

// Step 8 for a run of at most kRun pixels, into planar bytes: the base pulled towards the
// second base, the texture scaled, both by the mask.
constexpr std::size_t kRun = detail::kRecombineRun;

// Per pixel, result = low + (v - b1) * gain, where low moves from b1 towards b2 by ls * mask. With
// v = 0.6, b1 = 0.5, b2 = 0.4, ls = 0.5, mask = 1 and gain_full = 1, low is 0.45 and the result
// 0.55. A mask of 0 gives back v, up to float rounding.
void recombine_run(const float* const* v, const float* const* b1, const float* const* b2,
                   const float* mask, float ls, float gain_full, std::size_t n, std::uint8_t* out) {
  const float* __restrict v0 = v[0];
  const float* __restrict v1 = v[1];
  const float* __restrict v2 = v[2];
  const float* __restrict b1r = b1[0];
  const float* __restrict b1g = b1[1];
  const float* __restrict b1b = b1[2];
  // These may be the same pointers as b1, when the second level is off. That is allowed under
  // __restrict because both are only read; the output must not overlap any input.
  const float* __restrict b2r = b2[0];
  const float* __restrict b2g = b2[1];
  const float* __restrict b2b = b2[2];
  std::uint8_t* __restrict o = out;
  for (std::size_t i = 0; i < n; ++i) {
    const float m = mask[i];
    const float gain = 1.0f + (gain_full - 1.0f) * m;
    const float vk[3] = {v0[i], v1[i], v2[i]};
    const float b1k[3] = {b1r[i], b1g[i], b1b[i]};
    const float b2k[3] = {b2r[i], b2g[i], b2b[i]};
    for (int k = 0; k < 3; ++k) {
      const float low = b1k[k] + (b2k[k] - b1k[k]) * ls * m;
      const float result = low + (vk[k] - b1k[k]) * gain;
      // Written so that a NaN fails the first comparison and becomes 0 before the conversion to a
      // byte.
      const float clamped = result > 0.0f ? (result < 1.0f ? result : 1.0f) : 0.0f;
      // The planes lie kRun apart even when n is smaller, so the buffer must hold 3 * kRun bytes
      // for a short last run too.
      o[k * kRun + i] = tool_common::round_byte_vec(clamped * 255.0f);
    }
  }
}

// The output pixels of a run: the new bytes, or the input's where the mask is below 0.0001;
// alpha from the input.
void recombine_row(const std::uint8_t* src, const float* const* b1, const float* const* b2,
                   const float* mask, float ls, float gain_full, std::size_t n, std::uint8_t* dst) {
  // Works in runs of kRun pixels so that the scratch fits in fixed stack arrays whatever the row's
  // width. Index 0 of b1, b2 and mask is the same pixel as src, the tile's first column.
  const detail::FreqSepRows& f = detail::freq_sep_rows();
  float v[3][kRun];
  std::uint8_t bytes[3 * kRun];
  for (std::size_t i0 = 0; i0 < n; i0 += kRun) {
    const std::size_t m = std::min(kRun, n - i0);
    const std::uint8_t* s = src + i0 * 4;
    for (int k = 0; k < 3; ++k) f.channel_row(s + k, m, v[k]);
    const float* vs[3] = {v[0], v[1], v[2]};
    const float* b1s[3] = {b1[0] + i0, b1[1] + i0, b1[2] + i0};
    const float* b2s[3] = {b2[0] + i0, b2[1] + i0, b2[2] + i0};
    f.recombine_run(vs, b1s, b2s, mask + i0, ls, gain_full, m, bytes);
    std::uint8_t* d = dst + i0 * 4;
    for (std::size_t i = 0; i < m; ++i) {
      // Without this test, unmasked pixels would go through the float split and sum, which need
      // not return the exact input byte.
      const bool keep = mask[i0 + i] < 0.0001f;
      for (int k = 0; k < 3; ++k) d[i * 4 + k] = keep ? s[i * 4 + k] : bytes[k * kRun + i];
      d[i * 4 + 3] = s[i * 4 + 3];
    }
  }
}

// The R, G and B planes of an RGBA image, each byte / 255, made for the columns asked for.
struct ByteRows {
  // Borrowed pixels, tightly packed: a row is w * 4 bytes. Streams hold a pointer to this object
  // through source(), so it has to outlive them.
  const std::uint8_t* px;
  std::uint32_t w;
  static const float* row(const void* ctx, int c, std::uint32_t y, std::int64_t lo, std::int64_t hi,
                          float* scratch) {
    const auto* self = static_cast<const ByteRows*>(ctx);
    // The channel offset is added once, and channel_row then steps by 4. For w = 100, y = 2, c = 1
    // the row starts at byte 801, and lo = 10 moves the start to 841.
    const std::uint8_t* in = self->px + std::size_t{y} * self->w * 4 + c;
    detail::freq_sep_rows().channel_row(in + lo * 4, static_cast<std::size_t>(hi - lo),
                                        scratch + lo);
    // Returns the start of scratch, not scratch + lo, so callers index by absolute column as with
    // an in-place row. Only columns lo to hi - 1 hold values.
    return scratch;
  }
  RowSource source() const { return RowSource{&ByteRows::row, this}; }
};

// Filters whole planes with a stream per tile: out[c] receives the rows.
void guided_planes(int planes, const ConstPlaneF32View* in, const PlaneF32View* out, int e,
                   float eps) {
  // The first plane's size stands for all of them, and rows below has room for at most three
  // planes.
  const std::uint32_t w = in[0].width();
  const std::uint32_t h = in[0].height();
  detail::run_tiles(w, h, [&](const Tile& t) {
    // The byte count must be asked for with the same planes, radius and tile as the stream built
    // from the arena on the next line.
    Arena arena(GuidedStream::bytes(planes, e, t, w));
    GuidedStream g(planes, e, eps, t, w, h, rows_of(in), arena);
    float* rows[3];
    for (std::uint32_t y = t.y0; y < t.y1; ++y) {
      for (int c = 0; c < planes; ++c) rows[c] = out[c].row(y).data() + t.x0;
      g.next(y, rows);
    }
  });
}

// Views of another size are a bounds failure, not a silent clip.
void check_same_size(ConstPlaneF32View src, PlaneF32View dst, const char* what) {
  if (src.width() != dst.width() || src.height() != dst.height() || src.channels() != 1 ||
      dst.channels() != 1) {
    contracts::detail::view_bounds_failure(what);
  }
}

// dst = src, row by row.
void copy_plane(ConstPlaneF32View src, PlaneF32View dst) {
  for (std::uint32_t y = 0; y < src.height(); ++y) {
    std::copy(src.row(y).begin(), src.row(y).end(), dst.row(y).begin());
  }
}

}  // namespace

// Filled by position. channel_row and likelihood_row have the same signature, so swapping them
// would compile without complaint.
const detail::FreqSepRows detail::kFreqSepRowsPlain = {channel_row, likelihood_row, recombine_run};

void box_filter(ConstPlaneF32View src, PlaneF32View dst, int r) {
  check_same_size(src, dst, "box_filter: a view of another size");
  const std::uint32_t w = src.width();
  const std::uint32_t h = src.height();
  const int e = effective_radius(w, h, r);
  // Also taken by empty planes and by planes one pixel wide or high, whose effective radius is 0.
  if (e == 0) {
    copy_plane(src, dst);
    return;
  }
  detail::run_tiles(w, h, [&](const Tile& t) {
    Arena arena(BoxStream::bytes(1, e, t, w));
    BoxStream box(1, e, t, w, h, arena);
    auto copy = [&](std::uint32_t k) {
      const float* row = src.row(k).data();
      std::copy(row + box.in_lo(), row + box.in_hi(), box.ring(k, 0));
    };
    for (std::uint32_t y = t.y0; y < t.y1; ++y) {
      // The window is built in full on the tile's first row, then moved from row y - 1 to row y.
      // Skipping a row or changing the order would leave the wrong rows in the sums.
      if (y == t.y0) {
        box.start(y, copy);
      } else {
        box.advance(y - 1, copy);
      }
      float* row = dst.row(y).data() + t.x0;
      box.means(&row);
    }
  });
}

void guided_filter(ConstPlaneF32View src, PlaneF32View dst, int r, float eps) {
  check_same_size(src, dst, "guided_filter: a view of another size");
  // Only an empty plane returns early. A radius of 0 still goes through the stream, because a
  // plain copy as in box_filter would miss the clamp to 0..1.
  if (src.empty()) return;
  guided_planes(1, &src, &dst, effective_radius(src.width(), src.height(), r), eps);
}

FreqSepRadii freq_sep_radii(std::uint32_t w, std::uint32_t h, float radius) {
  // Radii grow with the longer side, relative to 1400 pixels. A 2800 × 2000 image with radius 8
  // has scale 2, giving 16 and 33.6 rounded to 34. The limits 24 and 38 hold however large the
  // image; small images are handled later by effective_radius.
  const float scale = std::clamp(static_cast<float>(std::max(w, h)) / 1400.0f, 0.5f, 4.0f);
  return FreqSepRadii{std::clamp(tool_common::round_int(radius * scale), 2, 24),
                      std::clamp(tool_common::round_int(radius * 2.1f * scale), 4, 38)};
}

tool_common::ImageResult apply_freq_sep_skin(const ImageRgba8& image,
                                             const FreqSeparationSettings& settings) {
  const FreqSeparationSettings c = settings.clamped();
  // pore_preserve is not consulted: with smoothing and texture detail both at 0.5 or below, the
  // image is copied whatever its value.
  if (!c.enabled || (c.low_smooth <= 0.5f && std::fabs(c.texture_detail) <= 0.5f)) {
    return tool_common::copy_image(image);
  }
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const std::size_t n = std::size_t{w} * h;
  const std::uint8_t* in = image.data().data();
  const FreqSepRadii radii = freq_sep_radii(w, h, c.radius);
  const float ls = c.low_smooth / 100.0f;
  // For example, pore_preserve 80 and texture_detail 50 give 0.8 * 1.45 = 1.16, a slight boost of
  // the texture; texture_detail -100 leaves a tenth of the pore_preserve share.
  const float gain_full = (c.pore_preserve / 100.0f) * (1.0f + 0.9f * c.texture_detail / 100.0f);
  const bool second = ls > 0.005f;
  const int e1 = effective_radius(w, h, radii.first);
  const int e2 = effective_radius(w, h, radii.second);
  const int em = effective_radius(w, h, 3);

  // First level: the three channels filtered together, a tile at a time, into whole planes (the
  // second level reads them across tile borders).
  tool_common::Scratch<float> base1_store(3 * n);
  float* base1[3] = {base1_store.data(), base1_store.data() + n, base1_store.data() + 2 * n};
  const ConstPlaneF32View base1_views[3] = {
      tool_common::packed_plane(std::span<const float>(base1[0], n), w, h),
      tool_common::packed_plane(std::span<const float>(base1[1], n), w, h),
      tool_common::packed_plane(std::span<const float>(base1[2], n), w, h)};
  const ByteRows bytes{in, w};
  // Every tile of this pass has to be finished before the next run_tiles starts, as a tile there
  // also reads base rows and columns written by its neighbours.
  detail::run_tiles(w, h, [&](const Tile& t) {
    Arena arena(GuidedStream::bytes(3, e1, t, w));
    GuidedStream g(3, e1, 0.008f, t, w, h, bytes.source(), arena);
    float* out[3];
    for (std::uint32_t y = t.y0; y < t.y1; ++y) {
      for (int k = 0; k < 3; ++k) out[k] = base1[k] + std::size_t{y} * w + t.x0;
      g.next(y, out);
    }
  });

  // Second level, the skin mask and the recombination, a tile at a time.
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(n * 4);
  detail::run_tiles(w, h, [&](const Tile& t) {
    const std::size_t tw = static_cast<std::size_t>(t.x1 - t.x0);
    // The sum must cover exactly what is taken below under the same conditions: the optional
    // guided stream, the optional mask stream, and four rows for the second base and the mask.
    Arena arena((second ? GuidedStream::bytes(3, e2, t, w) : 0) +
                (c.skin_only ? BoxStream::bytes(1, em, t, w) : 0) + Arena::need<float>(4 * tw));
    std::optional<GuidedStream> g;
    if (second) g.emplace(3, e2, 0.022f, t, w, h, rows_of(base1_views), arena);
    std::optional<BoxStream> mask;
    if (c.skin_only) mask.emplace(1, em, t, w, h, arena);
    float* rows = arena.take<float>(4 * tw);
    float* base2[3] = {rows, rows + tw, rows + 2 * tw};
    float* m_row = rows + 3 * tw;
    // Without skin_only this row stays at 1, so the effect applies in full everywhere; otherwise
    // means() overwrites it for each row.
    std::fill_n(m_row, tw, 1.0f);
    auto likelihood = [&](std::uint32_t k) {
      // Reads the untouched input rather than the output, so the mask near a tile's border does
      // not depend on which tile ran first. It dereferences mask, so it may be called only with
      // skin_only on.
      detail::freq_sep_rows().likelihood_row(
          in + (std::size_t{k} * w + static_cast<std::size_t>(mask->in_lo())) * 4,
          static_cast<std::size_t>(mask->in_hi() - mask->in_lo()), mask->ring(k, 0));
    };
    for (std::uint32_t y = t.y0; y < t.y1; ++y) {
      const std::size_t row = std::size_t{y} * w + t.x0;
      const float* b1[3] = {base1[0] + row, base1[1] + row, base1[2] + row};
      // Starting from the first base makes b2 - b1 zero when there is no second level, which
      // leaves only the texture scaling.
      const float* b2[3] = {b1[0], b1[1], b1[2]};
      if (g) {
        g->next(y, base2);
        for (int k = 0; k < 3; ++k) b2[k] = base2[k];
      }
      if (mask) {
        if (y == t.y0) {
          mask->start(y, likelihood);
        } else {
          mask->advance(y - 1, likelihood);
        }
        mask->means(&m_row);
      }
      recombine_row(in + row * 4, b1, b2, m_row, ls, gain_full, tw, out.data() + row * 4);
    }
  });
  return tool_common::finish_image(w, h, std::move(out));
}

}  // namespace zavren::skin_freq_sep
