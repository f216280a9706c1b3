/*
 * Finds a print on its background by working on a coarse grid of at most 160 columns. The outer
 * band of cells tells what the background looks like, and cells that differ from it form a mask.
 * Opening the mask removes specks and thin links, the largest connected region is taken as the
 * print, and the smallest turned rectangle around it yields the corners. Grid positions become
 * normalised points only in that last step, so the result does not depend on the picture's
 * resolution.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "zavren/contracts/luma.hpp"
#include "zavren/photo_scanner_restore/photo_scanner_restore.hpp"

namespace zavren::photo_scanner_restore {

using contracts::ImageRgba8;

namespace {

constexpr std::uint32_t kSmallestSide = 32;
constexpr std::uint32_t kGridWidth = 160;
constexpr std::uint32_t kGridMinHeight = 40;
constexpr std::uint32_t kBand = 6;

struct Cell {
  float r, g, b;
  float luma() const { return contracts::luma_rec601(r, g, b); }
  float range() const { return std::max({r, g, b}) - std::min({r, g, b}); }
};

struct Grid {
  std::uint32_t w = 0, h = 0;
  std::vector<Cell> cells;
  const Cell& at(std::uint32_t x, std::uint32_t y) const { return cells[y * w + x]; }
};

using Mask = std::vector<std::uint8_t>;
using Region = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

Grid sample_grid(const ImageRgba8& image) {
  const std::uint64_t iw = image.width();
  const std::uint64_t ih = image.height();
  Grid grid;
  grid.w = static_cast<std::uint32_t>(std::min<std::uint64_t>(iw, kGridWidth));
  const float ratio = static_cast<float>(ih) / static_cast<float>(iw);
  // The minimum of 40 rows makes the grid denser vertically on wide pictures: 1600 × 200 would
  // give 20 rows and gets 40. Corners are normalised per axis, so this does not shift them.
  grid.h = std::max(kGridMinHeight,
                    static_cast<std::uint32_t>(std::round(static_cast<float>(grid.w) * ratio)));
  grid.cells.resize(static_cast<std::size_t>(grid.w) * grid.h);
  const std::uint8_t* px = image.data().data();
  for (std::uint32_t y = 0; y < grid.h; ++y) {
    // Takes one source pixel per cell, without averaging; the 64-bit product cannot overflow.
    const std::uint64_t sy = y * ih / grid.h;
    for (std::uint32_t x = 0; x < grid.w; ++x) {
      const std::uint64_t sx = x * iw / grid.w;
      const std::uint8_t* p = px + (sy * iw + sx) * 4;
      grid.cells[y * grid.w + x] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
    }
  }
  return grid;
}

// What the print lies on: the mean of the plain, light cells of the outer band (an album page, a
// scanner bed); with few of those, a dark table when the band's median is dark, else a light grey.
struct Background {
  Cell colour;
  bool dark = false;
};

Background background_of(const Grid& g) {
  double r = 0, gr = 0, b = 0;
  std::size_t n = 0;
  std::array<std::vector<float>, 3> band_channels;
  for (std::uint32_t y = 0; y < g.h; ++y) {
    for (std::uint32_t x = 0; x < g.w; ++x) {
      if (!(y < kBand || y >= g.h - kBand || x < kBand || x >= g.w - kBand)) continue;
      const Cell& c = g.at(x, y);
      band_channels[0].push_back(c.r);
      band_channels[1].push_back(c.g);
      band_channels[2].push_back(c.b);
      if (c.luma() > 0.45f && c.range() < 0.12f) {
        r += c.r;
        gr += c.g;
        b += c.b;
        ++n;
      }
    }
  }
  // More than 10 plain, light cells are enough to trust their mean, even if the print reaches into
  // the rest of the band.
  if (n > 10) {
    const double d = static_cast<double>(n);
    return {{static_cast<float>(r / d), static_cast<float>(gr / d), static_cast<float>(b / d)}};
  }
  Cell median{};
  float* out[3] = {&median.r, &median.g, &median.b};
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<float>& v = band_channels[c];
    // The median is taken per channel, so a few odd cells at the edge do not sway it. The band is
    // never empty, as the grid has at least 32 × 40 cells.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    *out[c] = v[v.size() / 2];
  }
  if (median.luma() < 0.45f) return {median, true};
  return {{0.8f, 0.8f, 0.8f}};
}

// On a light background the print is what is darker, more coloured or far from it; on a dark
// table it is what is far from the table's colour or lighter than it.
Mask foreground_mask(const Grid& g, const Background& bg) {
  Mask mask(g.cells.size(), 0);
  const Cell& k = bg.colour;
  const float table_luma = k.luma();
  for (std::uint32_t y = 3; y + 3 < g.h; ++y) {
    for (std::uint32_t x = 3; x + 3 < g.w; ++x) {
      const Cell& c = g.at(x, y);
      const float dr = c.r - k.r, dg = c.g - k.g, db = c.b - k.b;
      const float distance = std::sqrt(dr * dr + dg * dg + db * db);
      // On a dark table of grey 0.2, a cell of grey 0.3 is 0.173 away and counts as print,
      // although its luma is only 0.1 higher. On a light background one matching test out of four
      // is enough.
      mask[y * g.w + x] = bg.dark ? distance > 0.16f || c.luma() - table_luma > 0.12f
                                  : c.luma() < 0.56f || c.r - c.b > 0.055f || c.range() > 0.085f ||
                                        distance > 0.16f;
    }
  }
  return mask;
}

// Erosion then dilation with a 3 × 3 neighbourhood, both over cells 4 .. side − 5.
Mask open_mask(const Mask& in, std::uint32_t w, std::uint32_t h, bool erode) {
  Mask out(in.size(), 0);
  for (std::uint32_t y = 4; y + 4 < h; ++y) {
    for (std::uint32_t x = 4; x + 4 < w; ++x) {
      // Counts set cells, which relies on the mask holding only 0 and 1. Erosion asks for all
      // nine, so anything narrower than 3 cells vanishes; dilation asks for one and gives the
      // survivors their outline back.
      int set = 0;
      for (std::uint32_t ny = y - 1; ny <= y + 1; ++ny) {
        for (std::uint32_t nx = x - 1; nx <= x + 1; ++nx) set += in[ny * w + nx];
      }
      out[y * w + x] = erode ? set == 9 : set > 0;
    }
  }
  return out;
}

Region largest_region(const Mask& mask, std::uint32_t w, std::uint32_t h) {
  Mask visited(mask.size(), 0);
  Region best, current;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
  for (std::uint32_t y = 4; y + 4 < h; ++y) {
    for (std::uint32_t x = 4; x + 4 < w; ++x) {
      if (!mask[y * w + x] || visited[y * w + x]) continue;
      current.clear();
      stack.assign(1, {x, y});
      visited[y * w + x] = 1;
      while (!stack.empty()) {
        const auto [cx, cy] = stack.back();
        stack.pop_back();
        current.emplace_back(cx, cy);
        // Only side neighbours join, so two areas touching at a corner stay separate. The steps
        // are signed to allow moving left and up.
        const std::pair<std::int64_t, std::int64_t> steps[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& [dx, dy] : steps) {
          const std::int64_t nx = cx + dx, ny = cy + dy;
          if (nx < 2 || ny < 2 || nx >= static_cast<std::int64_t>(w) - 2 ||
              ny >= static_cast<std::int64_t>(h) - 2) {
            continue;
          }
          const std::size_t i = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
          if (!mask[i] || visited[i]) continue;
          visited[i] = 1;
          stack.emplace_back(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
        }
      }
      // On equal sizes the region found first stays. The swap passes the old storage to current,
      // which is cleared before its next use.
      if (current.size() > best.size()) std::swap(best, current);
    }
  }
  return best;
}

struct Box {
  float umin, umax, vmin, vmax;
  float area() const { return (umax - umin) * (vmax - vmin); }
};

Box turned_box(const Region& region, float theta) {
  const float c = std::cos(theta), s = std::sin(theta);
  // Starts inside out, so the first cell sets all four limits; the region must not be empty, which
  // detect_print_quad ensures through its size check.
  Box box{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
          std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
  for (const auto& [x, y] : region) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float u = fx * c + fy * s;
    const float v = fy * c - fx * s;
    box = {std::min(box.umin, u), std::max(box.umax, u), std::min(box.vmin, v),
           std::max(box.vmax, v)};
  }
  return box;
}

PrintQuad fit_corners(const Region& region, std::uint32_t w, std::uint32_t h) {
  float best_theta = 0.0f;
  Box best{};
  bool found = false;
  // Tries -30 to 30 degrees in half-degree steps and keeps the box with the smallest area. Within
  // this range the box's top-left corner remains the print's top-left, so the corner order holds.
  for (int k = -60; k <= 60; ++k) {
    const float theta = static_cast<float>(k) * 0.5f * std::numbers::pi_v<float> / 180.0f;
    const Box box = turned_box(region, theta);
    if (!found || box.area() < best.area()) {
      best = box;
      best_theta = theta;
      found = true;
    }
  }
  // Draws each side in by 3.6 % to keep background out of the result: limits of 20 and 120 become
  // 23.6 and 116.4.
  const float du = 0.036f * (best.umax - best.umin);
  const float dv = 0.036f * (best.vmax - best.vmin);
  const float ul = best.umin + du, ur = best.umax - du, vt = best.vmin + dv, vb = best.vmax - dv;
  const float c = std::cos(best_theta), s = std::sin(best_theta);
  auto corner = [&](float u, float v) {
    // Turns the box coordinates back into grid coordinates, the reverse of the rotation in
    // turned_box.
    const float x = u * c - v * s;
    const float y = u * s + v * c;
    // Dividing by w - 1 puts the last column at exactly 1.
    return Point{std::clamp(x / static_cast<float>(w - 1), 0.0f, 1.0f),
                 std::clamp(y / static_cast<float>(h - 1), 0.0f, 1.0f)};
  };
  return {corner(ul, vt), corner(ur, vt), corner(ur, vb), corner(ul, vb)};
}

}  // namespace

QuadDetection detect_print_quad(const ImageRgba8& image) {
  if (image.width() < kSmallestSide || image.height() < kSmallestSide) return {};
  const Grid grid = sample_grid(image);
  const Mask foreground = foreground_mask(grid, background_of(grid));
  const Mask opened = open_mask(open_mask(foreground, grid.w, grid.h, true), grid.w, grid.h, false);
  const Region region = largest_region(opened, grid.w, grid.h);
  const float cells = static_cast<float>(grid.w) * static_cast<float>(grid.h);
  // The print must cover 8 % of the grid: 1536 cells of 160 × 120.
  if (region.size() < 80 || static_cast<float>(region.size()) < 0.08f * cells) {
    return {{Point{0.05f, 0.05f}, Point{0.95f, 0.05f}, Point{0.95f, 0.95f}, Point{0.05f, 0.95f}},
            0.25f,
            0};
  }
  QuadDetection out;
  out.corners = fit_corners(region, grid.w, grid.h);
  // Confidence is 1.4 times the covered share: half the grid gives 0.7, and 70 % or more gives
  // 0.98. The floor of 0.45 lets each print found here pass the threshold in prepare_scan_shot.
  out.confidence =
      std::min(0.98f, std::max(0.45f, 1.4f * static_cast<float>(region.size()) / cells));
  return out;
}

}  // namespace zavren::photo_scanner_restore
