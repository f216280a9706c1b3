#include "zavren/manual_liquify/liquify.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/pixel_math.hpp"
#include "zavren/tool_common/stroke_stamps.hpp"

namespace zavren::manual_liquify {

using contracts::ImageRgba8;
using contracts::LiquifyStroke;
using contracts::LiquifyToolMode;
using contracts::ManualLiquifyState;
using Point = std::array<float, 2>;

namespace {

// Wendland C2 falloff of q = distance / radius.
float wendland(float q) {
  if (!(q < 1.0f) || q < 0.0f) return 0.0f;
  const float m = 1.0f - q;
  return (1.0f + 4.0f * q) * (m * m * m * m);
}

struct Metric {
  float sx = 1.0f;  // horizontal factor
  float sy = 1.0f;  // vertical factor
  float dist(float ddx, float ddy) const {
    const float a = sx * ddx;
    const float b = sy * ddy;
    return std::sqrt(a * a + b * b);
  }
};

}  // namespace

float LiquifyField::sample(const std::vector<float>& grid, float qx, float qy) const {
  const float x = std::clamp(qx, 0.0f, 1.0f) * static_cast<float>(gw - 1);
  const float y = std::clamp(qy, 0.0f, 1.0f) * static_cast<float>(gh - 1);
  const auto x0 = static_cast<std::uint32_t>(std::floor(x));
  const auto y0 = static_cast<std::uint32_t>(std::floor(y));
  const std::uint32_t x1 = std::min(x0 + 1, gw - 1);
  const std::uint32_t y1 = std::min(y0 + 1, gh - 1);
  const float tx = x - static_cast<float>(x0);
  const float ty = y - static_cast<float>(y0);
  const contracts::ConstPlaneF32View view =
      tool_common::packed_plane(std::span<const float>(grid), gw, gh);
  const float* r0 = view.row(y0).data();
  const float* r1 = view.row(y1).data();
  return r0[x0] * (1.0f - tx) * (1.0f - ty) + r0[x1] * tx * (1.0f - ty) +
         r1[x0] * (1.0f - tx) * ty + r1[x1] * tx * ty;
}

void liquify_grid_size(std::uint32_t w, std::uint32_t h, std::uint32_t& gw, std::uint32_t& gh) {
  const float a = static_cast<float>(w) / static_cast<float>(std::max<std::uint32_t>(h, 1));
  gw = std::clamp<std::uint32_t>(w, 16, 192);
  const float want = a > 0.0f ? static_cast<float>(gw) / a : 192.0f;
  gh = static_cast<std::uint32_t>(std::clamp(tool_common::round_int(want), 16, 192));
}

namespace {

// Cells whose scaled distance to a point may be below a radius: rows j0..j1, columns k0..k1
// (empty when j0 > j1). Cells outside lie at least the radius away in one direction.
struct CellBox {
  std::uint32_t k0, k1, j0, j1;
};

// The field of one photo built pass by pass: the freeze strokes, then the warp strokes in order.
// Grid positions run 0..1 across the photo; distances are measured with the photo's aspect.
class FieldBuilder {
 public:
  FieldBuilder(std::uint32_t w, std::uint32_t h) {
    liquify_grid_size(w, h, f_.gw, f_.gh);
    cells_ = std::size_t{f_.gw} * f_.gh;
    f_.freeze.assign(cells_, 0.0f);
    f_.dx.assign(cells_, 0.0f);
    f_.dy.assign(cells_, 0.0f);
    const float a = static_cast<float>(w) / static_cast<float>(std::max<std::uint32_t>(h, 1));
    metric_.sx = std::max(a, 1.0f);
    metric_.sy = a < 1.0f && a > 0.0f ? 1.0f / a : 1.0f;
    kx_ = 1.0f / static_cast<float>(f_.gw - 1);
    ky_ = 1.0f / static_cast<float>(f_.gh - 1);
    snap_.gw = f_.gw;
    snap_.gh = f_.gh;
  }

  void freeze_stroke(const contracts::FreezeStroke& fs);
  // Before the first warp stroke: the copies the push steps read.
  void start_warp() {
    sdx_ = f_.dx;
    sdy_ = f_.dy;
  }
  void push_stroke(const LiquifyStroke& s, float r, float u);
  void bloat_or_pucker_stroke(const LiquifyStroke& s, float r, float u);
  void reconstruct_stroke(const LiquifyStroke& s, float r, float u);

  LiquifyField take() { return std::move(f_); }

 private:
  Point cell_pos(std::uint32_t k, std::uint32_t j) const {
    return Point{static_cast<float>(k) * kx_, static_cast<float>(j) * ky_};
  }
  CellBox cells_near(Point o, float r) const;
  // Visits the cells whose scaled vertical distance to `o` is below r.
  template <class Fn>
  void for_cells_near(Point o, float r, Fn&& fn) const {
    for (std::uint32_t j = 0; j < f_.gh; ++j) {
      const float gy = static_cast<float>(j) * ky_;
      if (std::fabs(metric_.sy * (gy - o[1])) >= r) continue;
      for (std::uint32_t k = 0; k < f_.gw; ++k) fn(k, j, cell_pos(k, j));
    }
  }
  void sync_rows_near(Point o, float r);

  LiquifyField f_;
  std::size_t cells_ = 0;
  Metric metric_;
  float kx_ = 0.0f;
  float ky_ = 0.0f;
  // The freeze strength one stroke gives each cell (reused from stroke to stroke).
  std::vector<float> touch_;
  // The displacements as they were before the current push step, which reads them while it
  // writes f_.dx and f_.dy. Kept equal to the field by copying back the rows each step touched
  // (rather than the whole grid per step).
  std::vector<float> sdx_;
  std::vector<float> sdy_;
  LiquifyField snap_;  // the grid size, for sampling sdx_ and sdy_
};

CellBox FieldBuilder::cells_near(Point o, float r) const {
  auto span = [](float lo, float hi, float step, std::uint32_t n, std::uint32_t& a,
                 std::uint32_t& b) {
    // One cell of slack on each side; the distance test decides.
    const float first = std::floor(lo / step) - 1.0f;
    const float last = std::floor(hi / step) + 1.0f;
    a = static_cast<std::uint32_t>(std::clamp(first, 0.0f, static_cast<float>(n)));
    b = static_cast<std::uint32_t>(std::clamp(last, -1.0f, static_cast<float>(n - 1)) + 1.0f);
  };
  CellBox box{};
  std::uint32_t k_end = 0;
  std::uint32_t j_end = 0;
  span(o[0] - r / metric_.sx, o[0] + r / metric_.sx, kx_, f_.gw, box.k0, k_end);
  span(o[1] - r / metric_.sy, o[1] + r / metric_.sy, ky_, f_.gh, box.j0, j_end);
  if (box.k0 >= k_end || box.j0 >= j_end) return CellBox{1, 0, 1, 0};
  box.k1 = k_end - 1;
  box.j1 = j_end - 1;
  return box;
}

// The strength of one freeze stroke per cell: the highest falloff over the points of its path
// laid out at 0.35 r spacing (stroke_stamps.hpp: a densely sampled path costs its length, not its
// point count). Each point touches only the cells within its radius, and the path is walked
// without being stored, so a long path costs neither memory nor a pass over the whole grid per
// point.
void FieldBuilder::freeze_stroke(const contracts::FreezeStroke& fs) {
  const float r = std::max(fs.radius, 0.012f);
  touch_.assign(cells_, 0.0f);
  // A point where the one before it lay raises nothing (a held pen repeats its point).
  Point last{std::numeric_limits<float>::quiet_NaN(), 0.0f};
  auto stamp = [&](Point p) {
    if (p == last) return;
    last = p;
    const CellBox b = cells_near(p, r);
    for (std::uint32_t j = b.j0; j <= b.j1 && b.j0 <= b.j1; ++j) {
      for (std::uint32_t k = b.k0; k <= b.k1; ++k) {
        const Point g = cell_pos(k, j);
        const float d = metric_.dist(g[0] - p[0], g[1] - p[1]);
        if (d < r) {
          float& t = touch_[std::size_t{j} * f_.gw + k];
          t = std::max(t, wendland(d / r));
        }
      }
    }
  };
  tool_common::for_each_stamp(
      fs.points.size(), [&](std::size_t i) { return fs.points[i]; }, 0.35f * r,
      [&](float x, float y) {
        stamp(Point{x, y});
      });
  for (std::size_t c = 0; c < cells_; ++c) {
    const float t = touch_[c];
    if (t > 0.0001f) {
      float& v = f_.freeze[c];
      v = fs.thaw ? std::max(v - 1.4f * t, 0.0f) : std::min(v + 1.6f * t, 1.0f);
    }
  }
}

void FieldBuilder::sync_rows_near(Point o, float r) {
  for (std::uint32_t j = 0; j < f_.gh; ++j) {
    const float gy = static_cast<float>(j) * ky_;
    if (std::fabs(metric_.sy * (gy - o[1])) >= r) continue;
    const std::size_t row = std::size_t{j} * f_.gw;
    std::copy_n(f_.dx.begin() + static_cast<std::ptrdiff_t>(row), f_.gw,
                sdx_.begin() + static_cast<std::ptrdiff_t>(row));
    std::copy_n(f_.dy.begin() + static_cast<std::ptrdiff_t>(row), f_.gw,
                sdy_.begin() + static_cast<std::ptrdiff_t>(row));
  }
}

// Each segment is pushed in sub-steps of at most a quarter radius; a cell moves by the sub-step
// times its falloff and takes the displacement found where it came from.
void FieldBuilder::push_stroke(const LiquifyStroke& s, float r, float u) {
  const float spacing = 0.25f * r;
  // A run of segments shorter than the sub-step spacing is pushed as joined segments
  // (stroke_stamps.hpp), so a densely sampled path costs its length.
  tool_common::for_each_joined_segment(
      s.points.size(), [&](std::size_t i) { return s.points[i]; }, spacing,
      [&](const Point& p0, const Point& p1) {
        const float vx = p1[0] - p0[0];
        const float vy = p1[1] - p0[1];
        const float len = std::sqrt(vx * vx + vy * vy);
        if (len < 0.00001f) return;
        const int n = std::clamp(static_cast<int>(std::ceil(len / spacing)), 1, 24);
        const float stx = vx / static_cast<float>(n);
        const float sty = vy / static_cast<float>(n);
        for (int sub = 0; sub < n; ++sub) {
          const float t = (static_cast<float>(sub) + 0.5f) / static_cast<float>(n);
          const Point o{p0[0] + vx * t, p0[1] + vy * t};
          for_cells_near(o, r, [&](std::uint32_t k, std::uint32_t j, Point g) {
            const std::size_t c = std::size_t{j} * f_.gw + k;
            const float freedom = 1.0f - f_.freeze[c];
            if (freedom < 0.0001f) return;
            const float d = metric_.dist(g[0] - o[0], g[1] - o[1]);
            if (!(d < r)) return;
            const float wgt = wendland(d / r) * u * 0.85f * freedom;
            const float shx = stx * wgt;
            const float shy = sty * wgt;
            const float qx = std::clamp(g[0] - shx, 0.0f, 1.0f);
            const float qy = std::clamp(g[1] - shy, 0.0f, 1.0f);
            f_.dx[c] = std::clamp(snap_.sample(sdx_, qx, qy) - shx, -0.35f, 0.35f);
            f_.dy[c] = std::clamp(snap_.sample(sdy_, qx, qy) - shy, -0.35f, 0.35f);
          });
          sync_rows_near(o, r);
        }
      });
}

// Cells move away from (bloat) or towards (pucker) each point, the amount shared out over the
// first six points.
void FieldBuilder::bloat_or_pucker_stroke(const LiquifyStroke& s, float r, float u) {
  const float count = static_cast<float>(std::min<std::size_t>(s.points.size(), 6));
  const float amount = u * 0.16f / std::sqrt(count);
  const float sign = s.mode == LiquifyToolMode::Bloat ? -1.0f : 1.0f;
  for (const Point& p : s.points) {
    for_cells_near(p, r, [&](std::uint32_t k, std::uint32_t j, Point g) {
      const std::size_t c = std::size_t{j} * f_.gw + k;
      const float freedom = 1.0f - f_.freeze[c];
      if (freedom < 0.0001f) return;
      const float d = metric_.dist(g[0] - p[0], g[1] - p[1]);
      if (d < 0.00001f || !(d < r)) return;
      const float kk = sign * wendland(d / r) * amount * freedom;
      f_.dx[c] = std::clamp(f_.dx[c] + (g[0] - p[0]) * kk, -0.35f, 0.35f);
      f_.dy[c] = std::clamp(f_.dy[c] + (g[1] - p[1]) * kk, -0.35f, 0.35f);
    });
    sync_rows_near(p, r);
  }
}

// Displacements under each point shrink towards none, frozen cells included.
void FieldBuilder::reconstruct_stroke(const LiquifyStroke& s, float r, float u) {
  for (const Point& p : s.points) {
    for_cells_near(p, r, [&](std::uint32_t k, std::uint32_t j, Point g) {
      const float d = metric_.dist(g[0] - p[0], g[1] - p[1]);
      if (!(d < r)) return;
      const std::size_t c = std::size_t{j} * f_.gw + k;
      const float m = std::clamp(1.0f - 0.7f * u * wendland(d / r), 0.0f, 1.0f);
      f_.dx[c] *= m;
      f_.dy[c] *= m;
    });
    sync_rows_near(p, r);
  }
}

}  // namespace

LiquifyField build_liquify_field(const ManualLiquifyState& state, std::uint32_t w, std::uint32_t h,
                                 bool warp) {
  FieldBuilder builder(w, h);
  for (const auto& fs : state.freeze_strokes) {
    if (!fs.points.empty()) builder.freeze_stroke(fs);
  }
  if (!warp) return builder.take();
  builder.start_warp();
  for (const LiquifyStroke& s : state.strokes) {
    if (s.points.empty()) continue;
    const float r = std::max(s.radius, 0.015f);
    const float u = std::clamp(s.strength / 100.0f, 0.01f, 1.0f);
    switch (s.mode) {
      case LiquifyToolMode::Push:
        builder.push_stroke(s, r, u);
        break;
      case LiquifyToolMode::Bloat:
      case LiquifyToolMode::Pucker:
        builder.bloat_or_pucker_stroke(s, r, u);
        break;
      case LiquifyToolMode::Reconstruct:
        builder.reconstruct_stroke(s, r, u);
        break;
    }
  }
  return builder.take();
}

namespace {

// A bilinear sample's two cells and weight along one side of a grid.
using Tap = tool_common::GridTap;

// The two rows of a grid that an image row's samples read (its row taps), looked up once per
// image row: the pixel loop then reads plain pointers held in registers.
struct GridRows {
  const float* r0 = nullptr;
  const float* r1 = nullptr;
};
inline GridRows grid_rows(contracts::ConstPlaneF32View grid, const Tap& ty) {
  return {grid.row(ty.i0).data(), grid.row(ty.i1).data()};
}

// LiquifyField::sample with the column and row taps worked out beforehand (the same
// operations in the same order, so the same value).
inline float sample_at(const GridRows& g, const Tap& tx, const Tap& ty) {
  return g.r0[tx.i0] * (1.0f - tx.t) * (1.0f - ty.t) + g.r0[tx.i1] * tx.t * (1.0f - ty.t) +
         g.r1[tx.i0] * (1.0f - tx.t) * ty.t + g.r1[tx.i1] * tx.t * ty.t;
}

}  // namespace

tool_common::ImageResult apply_liquify(const ImageRgba8& image, const ManualLiquifyState& state) {
  const ManualLiquifyState c = state.sanitized();
  const bool warp = c.enabled && !c.strokes.empty();
  const bool overlay = c.show_freeze_overlay && !c.freeze_strokes.empty();
  if ((!warp && !overlay) || image.empty()) return tool_common::copy_image(image);
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const LiquifyField f = build_liquify_field(c, w, h, warp);
  const float xm = static_cast<float>(std::max<std::uint32_t>(w - 1, 1));
  const float ym = static_cast<float>(std::max<std::uint32_t>(h - 1, 1));
  const contracts::ConstRgba8View in = contracts::view_of(image);
  std::vector<std::uint8_t> out_store(image.data().size());
  const contracts::Rgba8View out =
      tool_common::packed_view(std::span<std::uint8_t>(out_store), w, h, 4);
  auto grid_of = [&](const std::vector<float>& grid) {
    return tool_common::packed_plane(std::span<const float>(grid), f.gw, f.gh);
  };
  const contracts::ConstPlaneF32View dx_grid =
      warp ? grid_of(f.dx) : contracts::ConstPlaneF32View{};
  const contracts::ConstPlaneF32View dy_grid =
      warp ? grid_of(f.dy) : contracts::ConstPlaneF32View{};
  const contracts::ConstPlaneF32View freeze_grid =
      overlay ? grid_of(f.freeze) : contracts::ConstPlaneF32View{};
  // Every column's grid taps, shared by all rows.
  std::vector<Tap> col_taps(w);
  for (std::uint32_t x = 0; x < w; ++x)
    col_taps[x] = tool_common::grid_tap(static_cast<float>(x) / xm, f.gw);
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    // The source's first pixel and stride as locals: the byte stores below could otherwise alias
    // the view and make every pixel read them again.
    const std::uint8_t* const in_px = in.data();
    const std::size_t in_stride = in.stride();
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float yn = static_cast<float>(y) / ym;
      const Tap ty = tool_common::grid_tap(yn, f.gh);
      const std::uint8_t* in_row = in.row(y).data();
      std::uint8_t* out_row = out.row(y).data();
      const GridRows dx_rows = warp ? grid_rows(dx_grid, ty) : GridRows{};
      const GridRows dy_rows = warp ? grid_rows(dy_grid, ty) : GridRows{};
      const GridRows freeze_rows = overlay ? grid_rows(freeze_grid, ty) : GridRows{};
      for (std::uint32_t x = 0; x < w; ++x) {
        const float xn = static_cast<float>(x) / xm;
        const Tap& tx = col_taps[x];
        const std::size_t i = std::size_t{x} * 4;
        std::uint8_t* o = out_row + i;
        bool moved = false;
        if (warp) {
          const float ddx = sample_at(dx_rows, tx, ty);
          const float ddy = sample_at(dy_rows, tx, ty);
          if (std::fabs(ddx) > 0.000001f || std::fabs(ddy) > 0.000001f) {
            moved = true;
            const float sxp = std::clamp((xn + ddx) * xm, 0.0f, static_cast<float>(w - 1));
            const float syp = std::clamp((yn + ddy) * ym, 0.0f, static_cast<float>(h - 1));
            const auto x0 = static_cast<std::uint32_t>(std::floor(sxp));
            const auto yy0 = static_cast<std::uint32_t>(std::floor(syp));
            const std::uint32_t x1 = std::min(x0 + 1, w - 1);
            const std::uint32_t yy1 = std::min(yy0 + 1, h - 1);
            const float fx = sxp - static_cast<float>(x0);
            const float fy = syp - static_cast<float>(yy0);
            // yy0 and yy1 lie inside the image (the position is clamped to it).
            const std::uint8_t* row0 = in_px + std::size_t{yy0} * in_stride;
            const std::uint8_t* row1 = in_px + std::size_t{yy1} * in_stride;
            const std::uint8_t* p00 = row0 + std::size_t{x0} * 4;
            const std::uint8_t* p10 = row0 + std::size_t{x1} * 4;
            const std::uint8_t* p01 = row1 + std::size_t{x0} * 4;
            const std::uint8_t* p11 = row1 + std::size_t{x1} * 4;
            for (int ch = 0; ch < 4; ++ch) {
              const float v = p00[ch] * (1.0f - fx) * (1.0f - fy) + p10[ch] * fx * (1.0f - fy) +
                              p01[ch] * (1.0f - fx) * fy + p11[ch] * fx * fy;
              o[ch] = tool_common::round_byte(v);
            }
          }
        }
        if (!moved) std::copy(in_row + i, in_row + i + 4, o);
        if (overlay) {
          const float alpha = 0.45f * sample_at(freeze_rows, tx, ty);
          if (alpha > 0.01f) {
            static constexpr float kTint[3] = {48.0f, 188.0f, 162.0f};
            for (int ch = 0; ch < 3; ++ch) {
              o[ch] = tool_common::round_byte(o[ch] * (1.0f - alpha) + kTint[ch] * alpha);
            }
          }
        }
      }
    }
  });
  return tool_common::finish_image(w, h, std::move(out_store));
}

}  // namespace zavren::manual_liquify
