#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <vector>

#include "denoise_rows.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/byte_rows.hpp"
#include "zavren/tool_common/fast_exp.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/thread_arena.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::denoise_expand {

using contracts::DenoiseSettings;
using contracts::ImageRgba8;
using detail::denoise_rows;
using detail::DenoiseRows;
using detail::LumaFinish;
using support::parallel_rows;

namespace {

// The image's Y, Cb and Cr planes, read through single-channel views of one size and one row
// stride, so that one offset names a pixel in all three (and in the output planes, which share
// the stride).
struct Planes {
  Planes(contracts::ConstPlaneF32View y_plane, contracts::ConstPlaneF32View cb_plane,
         contracts::ConstPlaneF32View cr_plane)
      : w(y_plane.width()),
        h(y_plane.height()),
        stride(y_plane.stride()),
        y(y_plane.data()),
        cb(cb_plane.data()),
        cr(cr_plane.data()) {
    check_like(cb_plane);
    check_like(cr_plane);
  }
  // A view of another size or stride is a bounds failure, not a silent misread.
  void check_like(contracts::ConstPlaneF32View v) const {
    if (v.width() != w || v.height() != h || v.stride() != stride || v.channels() != 1) {
      contracts::detail::view_bounds_failure("denoise: a plane of another size");
    }
  }

  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::size_t stride = 0;
  const float* y = nullptr;
  const float* cb = nullptr;
  const float* cr = nullptr;
  std::int64_t cx(std::int64_t x) const { return std::clamp<std::int64_t>(x, 0, w - 1); }
  std::int64_t cy(std::int64_t v) const { return std::clamp<std::int64_t>(v, 0, h - 1); }
  std::size_t at(std::int64_t x, std::int64_t v) const {
    return static_cast<std::size_t>(cy(v)) * stride + static_cast<std::size_t>(cx(x));
  }
};

// Tiles of the filters: bands of rows by blocks of columns, fixed by the image size, so the work
// is the same on any number of threads. A tile's weight rows stay in cache.
constexpr std::uint32_t kBandRows = 48;
constexpr std::int64_t kBlockColumns = 1024;

template <class F>
void for_tiles(std::uint32_t w, std::uint32_t h, F&& fn) {
  const std::uint32_t bands = (h + kBandRows - 1) / kBandRows;
  const auto blocks =
      static_cast<std::uint32_t>((std::int64_t{w} + kBlockColumns - 1) / kBlockColumns);
  parallel_rows(
      bands * blocks,
      [&](std::uint32_t i0, std::uint32_t i1) {
        for (std::uint32_t i = i0; i < i1; ++i) {
          const std::uint32_t b = i / blocks;
          const std::uint32_t c = i % blocks;
          fn(static_cast<std::uint32_t>(std::uint64_t{h} * b / bands),
             static_cast<std::uint32_t>(std::uint64_t{h} * (b + 1) / bands),
             static_cast<std::int64_t>(std::uint64_t{w} * c / blocks),
             static_cast<std::int64_t>(std::uint64_t{w} * (c + 1) / blocks));
        }
      },
      1);
}

// Both filters weigh a pixel p against a neighbour n = p + d with a weight that is the same for
// the pair seen from n (offset -d): the differences only change sign before they are squared,
// and sums run in the same order. So each weight is computed once, for the offsets d of the
// "forward" half of the window (dy > 0, or dy = 0 and dx > 0), at the pixel it starts from; a
// pixel's backward weight for -d is the forward weight of its neighbour, taken from a ring of
// the last few rows. Each pixel's sums still add the weights in the window's order, so the
// values are those of the direct form.
struct Offset {
  int dx = 0;
  int dy = 0;
};

std::vector<Offset> forward_offsets(int r) {
  std::vector<Offset> out;
  for (int dy = 0; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      if (dy > 0 || dx > 0) out.push_back(Offset{dx, dy});
    }
  }
  return out;
}

// Index of the forward offset (dx, dy) in forward_offsets(r).
int forward_index(int r, int dx, int dy) {
  return dy == 0 ? dx - 1 : r + (dy - 1) * (2 * r + 1) + (dx + r);
}

// Weight rows of the forward offsets for the last r + 1 rows of a tile, over the columns
// lo .. lo + len - 1 (the tile's interior widened by r).
class WeightRing {
 public:
  static std::size_t bytes(std::size_t offsets, int r, std::size_t len) {
    return tool_common::ThreadArena::need<float>(offsets * (static_cast<std::size_t>(r) + 1) * len);
  }
  WeightRing(std::size_t offsets, int r, std::int64_t lo, std::size_t len,
             tool_common::ThreadArena& arena)
      : offsets_(offsets),
        slots_(static_cast<std::uint32_t>(r) + 1),
        lo_(lo),
        len_(len),
        data_(arena.take<float>(offsets * slots_ * len)) {}
  // Pointer p with p[x] the weight at column x of row y for forward offset k.
  float* row(std::size_t k, std::int64_t y) {
    return data_ + (static_cast<std::size_t>(y % slots_) * offsets_ + k) * len_ - lo_;
  }

 private:
  std::size_t offsets_;
  std::uint32_t slots_;
  std::int64_t lo_;
  std::size_t len_;
  float* data_;
};

// The weight rows a pixel of row y reads for the window row dy (offsets dx = -r .. r): forward
// weights of its own row, backward ones from its neighbour's row, 1 for the pixel itself.
void window_row_weights(WeightRing& ring, int r, int dy, std::int64_t y, const float* ones,
                        const float** wgt) {
  for (int dx = -r; dx <= r; ++dx) {
    if (dx == 0 && dy == 0) {
      wgt[dx + r] = ones;
    } else if (dy > 0 || (dy == 0 && dx > 0)) {
      wgt[dx + r] = ring.row(static_cast<std::size_t>(forward_index(r, dx, dy)), y);
    } else {
      wgt[dx + r] = ring.row(static_cast<std::size_t>(forward_index(r, -dx, -dy)), y + dy) + dx;
    }
  }
}

// The part of a tile whose filter windows stay `margin` pixels inside the image; the tile's other
// pixels are handed to edge_pixel(x, y). Empty (xa >= xb or ya >= yb) when there is none.
struct Interior {
  std::int64_t xa, xb, ya, yb;
  bool empty() const { return xa >= xb || ya >= yb; }
};

template <class F>
Interior sweep_edges(std::int64_t w, std::int64_t h, std::int64_t margin, std::uint32_t y0,
                     std::uint32_t y1, std::int64_t x0, std::int64_t x1, F&& edge_pixel) {
  const Interior in{std::max<std::int64_t>(x0, margin), std::min<std::int64_t>(x1, w - margin),
                    std::max<std::int64_t>(y0, margin), std::min<std::int64_t>(y1, h - margin)};
  for (std::int64_t y = y0; y < y1; ++y) {
    if (y >= in.ya && y < in.yb && in.xa < in.xb) {
      for (std::int64_t x = x0; x < in.xa; ++x) edge_pixel(x, y);
      for (std::int64_t x = in.xb; x < x1; ++x) edge_pixel(x, y);
    } else {
      for (std::int64_t x = x0; x < x1; ++x) edge_pixel(x, y);
    }
  }
  return in;
}

// Colour smoothing: each pixel's Cb and Cr become their means over a (2rc + 1)² window weighted
// by the similarity of Y, Cb and Cr. Pixels whose window stays inside the image take the
// forward/backward weights above, a row at a time; the others are computed one by one with the
// window clamped to the image. Writes the pixels of one tile (rows y0..y1 - 1, columns
// x0..x1 - 1).
void colour_filter(const DenoiseRows& k, const Planes& p, float cs, float d,
                   contracts::PlaneF32View cb_plane, contracts::PlaneF32View cr_plane,
                   std::uint32_t y0, std::uint32_t y1, std::int64_t x0, std::int64_t x1) {
  p.check_like(cb_plane);
  p.check_like(cr_plane);
  float* cb_out = cb_plane.data();
  float* cr_out = cr_plane.data();
  const int rc = cs > 0.55f ? 3 : 2;
  const float sy = 0.085f + 0.08f * (1.0f - d);
  const float sc = 0.055f + 0.14f * cs;
  const float iy = 1.0f / (2.0f * sy * sy);
  const float ic = 1.0f / (2.0f * sc * sc);
  auto edge_pixel = [&](std::int64_t x, std::int64_t y) {
    const std::size_t i = static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x);
    const float Y = p.y[i], Cb = p.cb[i], Cr = p.cr[i];
    // The window's exponents first, then their weights as one vector loop, then the sums in
    // the window's order.
    std::size_t taps[49];
    float wgt[49];
    int t = 0;
    for (int dy = -rc; dy <= rc; ++dy) {
      for (int dx = -rc; dx <= rc; ++dx, ++t) {
        const std::size_t n = p.at(x + dx, y + dy);
        const float ey = p.y[n] - Y;
        const float eb = p.cb[n] - Cb;
        const float er = p.cr[n] - Cr;
        taps[t] = n;
        wgt[t] = -(ey * ey) * iy - (eb * eb + er * er) * ic;
      }
    }
    k.exps(wgt, static_cast<std::size_t>(t));
    float sw = 0.0f, sb = 0.0f, sr = 0.0f;
    for (int j = 0; j < t; ++j) {
      sw += wgt[j];
      sb += wgt[j] * p.cb[taps[j]];
      sr += wgt[j] * p.cr[taps[j]];
    }
    const float a = std::max(sw, 0.00001f);
    cb_out[i] = detail::colour_value(Cb, sb, a, cs);
    cr_out[i] = detail::colour_value(Cr, sr, a, cs);
  };
  const std::int64_t w = p.w;
  const std::int64_t h = p.h;
  const std::vector<Offset> fwd = forward_offsets(rc);
  const Interior in = sweep_edges(w, h, rc, y0, y1, x0, x1, edge_pixel);
  if (in.empty()) return;
  const std::int64_t xa = in.xa, xb = in.xb, ya = in.ya, yb = in.yb;
  const std::int64_t lo = xa - rc;
  const auto len = static_cast<std::size_t>(xb - xa + 2 * rc);
  const auto tw = static_cast<std::size_t>(xb - xa);
  tool_common::ThreadArena arena(WeightRing::bytes(fwd.size(), rc, len) +
                                 tool_common::ThreadArena::need<float>(4 * tw));
  WeightRing ring(fwd.size(), rc, lo, len, arena);
  float* sw = arena.take<float>(4 * tw) - xa;
  float* ones = sw + 3 * tw;
  std::fill(ones + xa, ones + xb, 1.0f);
  float* sb = sw + (xb - xa);
  float* sr = sb + (xb - xa);
  // Forward weights of row r for every offset, from the columns whose neighbour or whose
  // backward partner lies in the tile's interior.
  auto weights = [&](std::int64_t r) {
    const std::size_t row = static_cast<std::size_t>(r) * p.stride;
    const auto stride = static_cast<std::ptrdiff_t>(p.stride);
    for (std::size_t j = 0; j < fwd.size(); ++j) {
      const Offset o = fwd[j];
      k.colour_weight(p.y + row, p.cb + row, p.cr + row, o.dy * stride + o.dx,
                      xa - std::max(o.dx, 0), xb + std::max(-o.dx, 0), iy, ic, ring.row(j, r));
    }
  };
  for (std::int64_t r = ya - rc; r < ya; ++r) weights(r);
  for (std::int64_t y = ya; y < yb; ++y) {
    weights(y);
    std::fill(sw + xa, sw + xb, 0.0f);
    std::fill(sb + xa, sb + xb, 0.0f);
    std::fill(sr + xa, sr + xb, 0.0f);
    for (int dy = -rc; dy <= rc; ++dy) {
      const float* wgt[7];
      window_row_weights(ring, rc, dy, y, ones, wgt);
      const std::size_t n = static_cast<std::size_t>(y + dy) * p.stride;
      if (rc == 3) {
        k.colour_add_7(wgt, p.cb + n, p.cr + n, xa, xb, sw, sb, sr);
      } else {
        k.colour_add_5(wgt, p.cb + n, p.cr + n, xa, xb, sw, sb, sr);
      }
    }
    const std::size_t row = static_cast<std::size_t>(y) * p.stride;
    k.colour_finish(p.cb + row, p.cr + row, sw, sb, sr, xa, xb, cs, cb_out + row, cr_out + row);
  }
}

// Luminance: a non-local mean over a 5 × 5 search window with 3 × 3 patches, then a clamp of
// the change. Pixels whose patches stay inside the image (three pixels from every edge) take the
// forward/backward weights above, their patch distances summed from rows of squared differences;
// the others are computed one by one with clamped taps. Writes the pixels of one tile.
void luminance_filter(const DenoiseRows& k, const Planes& p, float l, float d,
                      contracts::PlaneF32View y_plane, std::uint32_t y0, std::uint32_t y1,
                      std::int64_t x0, std::int64_t x1) {
  p.check_like(y_plane);
  float* y_out = y_plane.data();
  const float kk = (1.25f - 0.65f * d) * (0.095f * l) + 0.022f;
  const float hh = 1.0f / std::max(kk * kk, 0.00001f);
  const float m = (1.0f - 0.55f * d) * (0.045f * l) + 0.015f;
  float spatial[5][5];
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      spatial[dy + 2][dx + 2] = std::exp(-static_cast<float>(dx * dx + dy * dy) / 10.0f);
    }
  }
  const LumaFinish fin{m, d, l};
  auto edge_pixel = [&](std::int64_t x, std::int64_t y) {
    const std::size_t i = static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x);
    float around[9];
    for (int py = -1, t = 0; py <= 1; ++py) {
      for (int px = -1; px <= 1; ++px, ++t) around[t] = p.y[p.at(x + px, y + py)];
    }
    // The window's exponents first, their exponentials as one vector loop, then the sums.
    float wgt[25];
    float value[25];
    for (int dy = -2, j = 0; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx, ++j) {
        const std::int64_t cxp = p.cx(x + dx);
        const std::int64_t cyp = p.cy(y + dy);
        float ssd = 0.0f;
        for (int py = -1, t = 0; py <= 1; ++py) {
          for (int px = -1; px <= 1; ++px, ++t) {
            const float diff = around[t] - p.y[p.at(cxp + px, cyp + py)];
            ssd += diff * diff;
          }
        }
        wgt[j] = -hh * ssd / 9.0f;
        value[j] = p.y[p.at(cxp, cyp)];
      }
    }
    k.exps(wgt, 25);
    float sw = 0.0f, sv = 0.0f;
    for (int j = 0; j < 25; ++j) {
      const float wj = spatial[j / 5][j % 5] * wgt[j];
      sw += wj;
      sv += wj * value[j];
    }
    y_out[i] = detail::luma_value(p.y[i], sw, sv, fin);
  };
  const std::int64_t w = p.w;
  const std::int64_t h = p.h;
  constexpr int kR = 2;
  const std::vector<Offset> fwd = forward_offsets(kR);
  const Interior in = sweep_edges(w, h, 3, y0, y1, x0, x1, edge_pixel);
  if (in.empty()) return;
  const std::int64_t xa = in.xa, xb = in.xb, ya = in.ya, yb = in.yb;
  // Weight rows from column xa - 2; rows of squared differences one column wider each side.
  const auto tw = static_cast<std::size_t>(xb - xa);
  tool_common::ThreadArena arena(WeightRing::bytes(fwd.size(), kR, tw + 2 * kR) +
                                 WeightRing::bytes(fwd.size(), kR, tw + 2 * kR + 2) +
                                 tool_common::ThreadArena::need<float>(3 * tw));
  WeightRing ring(fwd.size(), kR, xa - kR, tw + 2 * kR, arena);
  WeightRing diffs(fwd.size(), kR, xa - kR - 1, tw + 2 * kR + 2, arena);
  float* sw = arena.take<float>(3 * tw) - xa;
  float* ones = sw + 2 * tw;
  std::fill(ones + xa, ones + xb, 1.0f);
  float* sv = sw + (xb - xa);
  // Forward offset k reaches from the columns xa - max(dx, 0) .. xb + max(-dx, 0) - 1.
  auto diff_row = [&](std::int64_t r) {
    const float* Y0 = p.y + static_cast<std::size_t>(r) * p.stride;
    for (std::size_t j = 0; j < fwd.size(); ++j) {
      const Offset o = fwd[j];
      k.square_diff(Y0, o.dy * static_cast<std::ptrdiff_t>(p.stride) + o.dx,
                    xa - std::max(o.dx, 0) - 1, xb + std::max(-o.dx, 0) + 1, diffs.row(j, r));
    }
  };
  auto weights = [&](std::int64_t r) {
    diff_row(r + 1);
    for (std::size_t j = 0; j < fwd.size(); ++j) {
      const Offset o = fwd[j];
      k.luma_weight(diffs.row(j, r - 1), diffs.row(j, r), diffs.row(j, r + 1),
                    xa - std::max(o.dx, 0), xb + std::max(-o.dx, 0), spatial[o.dy + 2][o.dx + 2],
                    hh, ring.row(j, r));
    }
  };
  diff_row(ya - kR - 1);
  diff_row(ya - kR);
  for (std::int64_t r = ya - kR; r < ya; ++r) weights(r);
  for (std::int64_t y = ya; y < yb; ++y) {
    weights(y);
    std::fill(sw + xa, sw + xb, 0.0f);
    std::fill(sv + xa, sv + xb, 0.0f);
    for (int dy = -kR; dy <= kR; ++dy) {
      const float* wgt[5];
      window_row_weights(ring, kR, dy, y, ones, wgt);
      k.luma_add(wgt, p.y + static_cast<std::size_t>(y + dy) * p.stride, xa, xb, sw, sv);
    }
    const std::size_t row = static_cast<std::size_t>(y) * p.stride;
    k.luma_finish(p.y + row, sw, sv, xa, xb, fin, y_out + row);
  }
}

void sharpen_row(const DenoiseRows& k, const Planes& p, contracts::ConstPlaneF32View y_plane,
                 std::int64_t y, float s, float* out) {
  p.check_like(y_plane);
  const float* y_in = y_plane.data();
  static constexpr float kTaps[3] = {1.0f, 2.0f, 1.0f};
  auto general = [&](std::int64_t x) {
    float blur = 0.0f;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        blur += kTaps[dy + 1] * kTaps[dx + 1] * y_in[p.at(x + dx, y + dy)];
      }
    }
    blur /= 16.0f;
    const float v = y_in[p.at(x, y)];
    const float detail = std::clamp(v - blur, -0.14f, 0.14f);
    out[x] = std::clamp(v + detail * 1.15f * s, 0.0f, 1.0f);
  };
  const std::int64_t w = p.w;
  if (y < 1 || y + 1 >= p.h || w < 3) {
    for (std::int64_t x = 0; x < w; ++x) general(x);
    return;
  }
  const float* mid = y_in + static_cast<std::size_t>(y) * p.stride;
  general(0);
  k.sharpen(mid - p.stride, mid, mid + p.stride, 1, w - 1, s, out);
  general(w - 1);
}

}  // namespace

tool_common::ImageResult denoise_luma_chroma(const ImageRgba8& image,
                                             const DenoiseSettings& settings) {
  const DenoiseSettings c = settings.clamped();
  if (!c.enabled || image.empty() ||
      !(c.luminance > 0.5f || c.chroma > 0.5f || c.high_pass_sharpen > 0.5f)) {
    return tool_common::copy_image(image);
  }
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const std::size_t n = std::size_t{w} * h;
  // Planes from the kernels' pool, not initialised: each pass writes all of its plane.
  tool_common::Scratch<float> y_in(n), cb_in(n), cr_in(n);
  auto plane_of = [&](tool_common::Scratch<float>& store) {
    return tool_common::packed_plane(std::span<float>(store.data(), n), w, h);
  };
  const contracts::PlaneF32View y_plane = plane_of(y_in);
  const contracts::PlaneF32View cb_plane = plane_of(cb_in);
  const contracts::PlaneF32View cr_plane = plane_of(cr_in);
  const contracts::ConstRgba8View in = contracts::view_of(image);
  const DenoiseRows& rows = denoise_rows();
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t r = y0; r < y1; ++r) {
      rows.planes(in.row(r).data(), w, y_plane.row(r).data(), cb_plane.row(r).data(),
                  cr_plane.row(r).data());
    }
  });
  const Planes p(y_plane, cb_plane, cr_plane);
  const float l = c.luminance / 100.0f;
  const float cs = c.chroma / 100.0f;
  const float d = c.detail_preserve / 100.0f;
  const float s = c.high_pass_sharpen / 100.0f;

  contracts::ConstPlaneF32View cb = cb_plane;
  contracts::ConstPlaneF32View cr = cr_plane;
  contracts::ConstPlaneF32View y = y_plane;
  tool_common::Scratch<float> cb_store, cr_store, y_store;
  contracts::PlaneF32View cb_out, cr_out, y_out;
  const bool colour = cs > 0.005f;
  const bool luma = l > 0.005f;
  if (colour) {
    cb_store = tool_common::Scratch<float>(n);
    cr_store = tool_common::Scratch<float>(n);
    cb_out = plane_of(cb_store);
    cr_out = plane_of(cr_store);
    cb = cb_out;
    cr = cr_out;
  }
  if (luma) {
    y_store = tool_common::Scratch<float>(n);
    y_out = plane_of(y_store);
    y = y_out;
  }
  // Both filters read only the input planes: one pass over the tiles runs them together.
  if (colour || luma) {
    for_tiles(w, h, [&](std::uint32_t y0, std::uint32_t y1, std::int64_t x0, std::int64_t x1) {
      if (colour) colour_filter(rows, p, cs, d, cb_out, cr_out, y0, y1, x0, x1);
      if (luma) luminance_filter(rows, p, l, d, y_out, y0, y1, x0, x1);
    });
  }
  // The sharpen and the way back to bytes, a row at a time.
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(image.data().size());
  const contracts::Rgba8View dst = tool_common::packed_view(std::span<std::uint8_t>(out), w, h, 4);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> sharp(s > 0.005f ? w : 0);
    for (std::uint32_t row = y0; row < y1; ++row) {
      const float* yr = y.row(row).data();
      if (s > 0.005f) {
        sharpen_row(rows, p, y, row, s, sharp.data());
        yr = sharp.data();
      }
      rows.bytes(yr, cb.row(row).data(), cr.row(row).data(), in.row(row).data(), w,
                 dst.row(row).data());
    }
  });
  return tool_common::finish_image(w, h, std::move(out));
}

}  // namespace zavren::denoise_expand
