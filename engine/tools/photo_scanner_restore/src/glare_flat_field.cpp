/*
 * Removes glare and uneven lighting on a float copy of the picture. The glare pass thresholds
 * luma, keeps plausible connected regions as an alpha map, widens that map, fills the marked
 * pixels from clean ones and then blends the fill smooth. The flat-field pass measures a coarse
 * grid of mean lumas and scales each pixel towards their average. Both passes edit the same Buffer
 * in place, so the lighting is measured on pixels whose glare has already been treated.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "zavren/contracts/luma.hpp"
#include "zavren/photo_scanner_restore/photo_scanner_restore.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::photo_scanner_restore {

using contracts::ImageRgba8;

namespace {

// R, G, B in 0..1 per pixel, row-major.
struct Buffer {
  std::uint32_t w = 0, h = 0;
  std::vector<float> rgb;
  float* at(std::uint32_t x, std::uint32_t y) { return rgb.data() + (std::size_t{y} * w + x) * 3; }
  const float* at(std::uint32_t x, std::uint32_t y) const {
    return rgb.data() + (std::size_t{y} * w + x) * 3;
  }
  // Here i counts pixels, not floats; the same index addresses the luma and alpha vectors.
  float luma(std::size_t i) const {
    return contracts::luma_rec601(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
  }
};

// Alpha is dropped here, and to_image writes 255 in its place.
Buffer to_buffer(const ImageRgba8& image) {
  Buffer b{image.width(), image.height(), {}};
  const std::size_t n = std::size_t{b.w} * b.h;
  b.rgb.resize(n * 3);
  const std::uint8_t* p = image.data().data();
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) b.rgb[i * 3 + c] = static_cast<float>(p[i * 4 + c]) / 255.0f;
  }
  return b;
}

ImageRgba8 to_image(const Buffer& b) {
  const std::size_t n = std::size_t{b.w} * b.h;
  std::vector<std::uint8_t> out(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      out[i * 4 + c] = static_cast<std::uint8_t>(
          std::round(std::clamp(b.rgb[i * 3 + c] * 255.0f, 0.0f, 255.0f)));
    }
    out[i * 4 + 3] = 255;
  }
  return std::move(ImageRgba8::from_raw(b.w, b.h, std::move(out))).value();
}

// The luma threshold from the 96th percentile, lowered by the sensitivity.
float luma_threshold(const std::vector<float>& luma, float s) {
  std::array<std::uint32_t, 256> hist{};
  for (float l : luma) {
    ++hist[static_cast<std::size_t>(std::clamp(l * 255.0f, 0.0f, 255.0f))];
  }
  // The first bin at which the running count reaches 96 % of the pixels sets the base level. Bin
  // 230 gives 0.902 - 0.04 = 0.862, and a sensitivity of 0.5 lowers that to about 0.817.
  const float k = std::floor(0.96f * static_cast<float>(luma.size()));
  float t0 = 0.84f;
  std::uint64_t running = 0;
  for (std::size_t p = 0; p < 256; ++p) {
    running += hist[p];
    if (static_cast<float>(running) >= k) {
      t0 = std::clamp(static_cast<float>(p) / 255.0f, 0.76f, 0.96f) - 0.04f;
      break;
    }
  }
  return std::clamp(t0 - 0.09f * s, 0.7f, 0.9f);
}

// Spread relative to the strongest channel; a nearly black pixel counts as colourless, which
// avoids dividing by zero.
float saturation(const float* p) {
  const float mx = std::max({p[0], p[1], p[2]});
  const float mn = std::min({p[0], p[1], p[2]});
  return mx <= 1e-4f ? 0.0f : (mx - mn) / mx;
}

// Alpha of the bright, colourless, flat regions that are neither specks nor most of the picture;
// false when 12 pixels or fewer were kept.
bool find_glare(const Buffer& b, const std::vector<float>& luma, float s,
                std::vector<float>& alpha) {
  const std::uint32_t w = b.w, h = b.h;
  if (w <= 4 || h <= 4) return false;
  const float t = luma_threshold(luma, s);
  const float sat_limit = 0.18f + 0.12f * s;
  std::vector<std::uint8_t> candidate(luma.size(), 0), visited(luma.size(), 0);
  for (std::uint32_t y = 2; y < h - 2; ++y) {
    for (std::uint32_t x = 2; x < w - 2; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      // Adds the vertical and horizontal luma differences across the pixel; the limit of 0.045 is
      // about 11 levels of 255, so edges and texture are turned away.
      const float flat =
          std::fabs(luma[i + w] - luma[i - w]) + std::fabs(luma[i + 1] - luma[i - 1]);
      candidate[i] = luma[i] > t && saturation(b.at(x, y)) < sat_limit && flat < 0.045f;
    }
  }
  const std::size_t n = luma.size();
  // A region is kept from n / 260 pixels, but at least 12, up to just under 38 % of the picture:
  // in one million pixels, from 3846 to 379999.
  const std::size_t smallest = std::max<std::size_t>(12, n / 260);
  const std::size_t largest = n * 19 / 50;
  std::size_t kept = 0;
  std::vector<std::size_t> stack, region;
  for (std::uint32_t y = 2; y < h - 2; ++y) {
    for (std::uint32_t x = 2; x < w - 2; ++x) {
      const std::size_t start = std::size_t{y} * w + x;
      if (!candidate[start] || visited[start]) continue;
      region.clear();
      // An explicit stack, since a region can be too large for recursion. Pixels are marked when
      // pushed, not when popped, so none enters the region twice.
      stack.assign(1, start);
      visited[start] = 1;
      while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        region.push_back(i);
        const std::size_t px = i % w;
        // A neighbour beyond the picture is replaced by i itself, which the loop below skips.
        const std::size_t neighbours[4] = {px > 0 ? i - 1 : i, px + 1 < w ? i + 1 : i,
                                           i >= w ? i - w : i, i + w < n ? i + w : i};
        for (std::size_t j : neighbours) {
          if (j == i || !candidate[j] || visited[j]) continue;
          visited[j] = 1;
          stack.push_back(j);
        }
      }
      if (region.size() < smallest || region.size() >= largest) continue;
      for (std::size_t i : region) {
        // Kept pixels get at least 0.45, and 1 from 0.09 above the threshold: with t = 0.8, a luma
        // of 0.82 gives 0.5 and one of 0.89 gives 1. Pixels outside kept regions stay at 0, so the
        // later passes can tell the two apart.
        alpha[i] = std::clamp((luma[i] - (t - 0.05f)) / 0.14f, 0.45f, 1.0f);
      }
      kept += region.size();
    }
  }
  return kept > 12;
}

std::vector<float> dilate(const std::vector<float>& alpha, std::uint32_t w, std::uint32_t h) {
  // The reach follows the shorter side: 220 pixels give 4, and 440 or more give 8.
  const std::uint32_t r = std::clamp<std::uint32_t>(std::min(w, h) / 55, 2, 8);
  // Maxima are read from the original alpha and written to the copy, so a mark spreads by r at
  // most instead of creeping on along the scan. Starting from a copy also keeps a pixel's own
  // value when the two-step sampling passes over it.
  std::vector<float> out = alpha;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float& a = out[std::size_t{y} * w + x];
      if (a >= 0.99f) continue;
      const std::uint32_t y0 = y >= r ? y - r : 0, y1 = std::min(y + r, h - 1);
      const std::uint32_t x0 = x >= r ? x - r : 0, x1 = std::min(x + r, w - 1);
      for (std::uint32_t sy = y0; sy <= y1; sy += 2) {
        for (std::uint32_t sx = x0; sx <= x1; sx += 2)
          a = std::max(a, alpha[std::size_t{sy} * w + sx]);
      }
    }
  }
  return out;
}

// Every glared pixel takes the distance-weighted mean of the first clean pixel in eight
// directions; vertical neighbours weigh more (prints are usually lit from above).
void fill_glare(Buffer& b, const std::vector<float>& alpha, float g) {
  constexpr std::array<std::array<int, 2>, 8> dirs{
      {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}}};
  const std::int64_t w = b.w, h = b.h;
  const std::int64_t reach = std::max(w, h);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      // Filling in place is sound because colours are taken only from pixels below 0.12, and
      // pixels below 0.22 are never written. No filled colour therefore feeds another fill.
      const float a = alpha[static_cast<std::size_t>(y * w + x)];
      if (a < 0.22f) continue;
      float sum[3] = {0, 0, 0};
      float weight = 0.0f;
      for (const auto& [dx, dy] : dirs) {
        const float wd = dx == 0 ? 1.45f : 1.0f;
        for (std::int64_t k = 1; k <= reach; ++k) {
          const std::int64_t sx = x + dx * k, sy = y + dy * k;
          if (sx < 0 || sy < 0 || sx >= w || sy >= h) break;
          if (alpha[static_cast<std::size_t>(sy * w + sx)] >= 0.12f) continue;
          // Nearness counts strongly: a clean pixel 1 step away weighs 1, one 10 steps away about
          // 0.06, before the vertical factor.
          const float wk = wd / std::pow(static_cast<float>(k), 1.2f);
          const float* p = b.at(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * wk;
          weight += wk;
          break;
        }
      }
      // Without a clean pixel in any of the eight directions, the pixel keeps its colour.
      if (weight <= 1e-5f) continue;
      // Alpha and strength together set the blend: alpha 0.5 at strength 0.8 takes 40 % of the
      // fill and leaves 60 % of the old value.
      const float u = std::min(1.0f, a * g);
      float* p = b.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      for (int c = 0; c < 3; ++c) p[c] = u * (sum[c] / weight) + (1.0f - u) * p[c];
    }
  }
}

void smooth_glare(Buffer& b, const std::vector<float>& alpha, float g) {
  if (b.w < 3 || b.h < 3) return;
  for (int pass = 0; pass < 16; ++pass) {
    // Each pass reads a snapshot, so the scan order does not matter; colour travels one pixel per
    // pass, 16 at most.
    const Buffer copy = b;
    for (std::uint32_t y = 1; y + 1 < b.h; ++y) {
      for (std::uint32_t x = 1; x + 1 < b.w; ++x) {
        const float wt = alpha[std::size_t{y} * b.w + x] * g;
        if (wt < 0.05f) continue;
        // Even at full alpha and strength a pixel keeps 28 % of its own value in each pass.
        const float w2 = 0.72f * wt;
        float* p = b.at(x, y);
        const float* old = copy.at(x, y);
        const float* l = copy.at(x - 1, y);
        const float* r = copy.at(x + 1, y);
        const float* u = copy.at(x, y - 1);
        const float* d = copy.at(x, y + 1);
        for (int c = 0; c < 3; ++c) {
          p[c] = old[c] * (1.0f - w2) + w2 * (l[c] + r[c] + u[c] + d[c]) / 4.0f;
        }
      }
    }
  }
}

void glare_pass(Buffer& b, float g, float s) {
  const std::size_t n = std::size_t{b.w} * b.h;
  std::vector<float> luma(n);
  for (std::size_t i = 0; i < n; ++i) luma[i] = b.luma(i);
  std::vector<float> alpha(n, 0.0f);
  // Alpha may hold a few marks even when the answer is false; returning here discards them and
  // leaves the buffer unchanged.
  if (!find_glare(b, luma, s, alpha)) return;
  const std::vector<float> dilated = dilate(alpha, b.w, b.h);
  // Smoothing has to follow the fill, otherwise it would spread the glare itself. Both use the
  // widened map, so the rim of a patch is treated along with its centre.
  fill_glare(b, dilated, g);
  smooth_glare(b, dilated, g);
}

// Evens out the lighting against a 16 × 16 grid of mean lumas.
void flat_field_pass(Buffer& b, float f) {
  const std::uint32_t w = b.w, h = b.h;
  if (w == 0 || h == 0) return;
  std::array<float, 256> cell{};
  auto band = [](std::uint32_t i, std::uint32_t side) {
    // The 64-bit product cannot overflow. On sides under 16 the bands overlap, and each still
    // holds at least one row or column: with 10 rows, bands 0 and 1 both cover row 0.
    const std::uint32_t start = static_cast<std::uint32_t>(std::uint64_t{i} * side / 16);
    const std::uint32_t end = static_cast<std::uint32_t>(std::uint64_t{i + 1} * side / 16);
    return std::pair{start, std::max(start + 1, end)};
  };
  float total = 0.0f;
  for (std::uint32_t cy = 0; cy < 16; ++cy) {
    const auto [ys, ye] = band(cy, h);
    for (std::uint32_t cx = 0; cx < 16; ++cx) {
      const auto [xs, xe] = band(cx, w);
      double sum = 0.0;
      std::size_t count = 0;
      for (std::uint32_t y = ys; y < std::min(ye, h); ++y) {
        for (std::uint32_t x = xs; x < std::min(xe, w); ++x) {
          sum += b.luma(std::size_t{y} * w + x);
          ++count;
        }
      }
      const float mean = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
      // The floor keeps nearly black cells from dragging the average down and from giving extreme
      // gains.
      cell[cy * 16 + cx] = std::max(mean, 0.08f);
      total += cell[cy * 16 + cx];
    }
  }
  const float m = total / 256.0f;
  support::parallel_rows(h, [&](std::uint32_t r0, std::uint32_t r1) {
    for (std::uint32_t y = r0; y < r1; ++y) {
      // Maps the side onto grid positions 0 to 15: row 800 of 1600 gives 7.5, halfway between cell
      // rows 7 and 8. Interpolating between cells avoids visible steps at their borders.
      const float gy = std::min(15.0f, static_cast<float>(y) / static_cast<float>(h) * 15.0f);
      const auto y0 = static_cast<std::uint32_t>(gy);
      const std::uint32_t y1 = std::min(y0 + 1, 15u);
      const float fy = gy - static_cast<float>(y0);
      for (std::uint32_t x = 0; x < w; ++x) {
        const float gx = std::min(15.0f, static_cast<float>(x) / static_cast<float>(w) * 15.0f);
        const auto x0 = static_cast<std::uint32_t>(gx);
        const std::uint32_t x1 = std::min(x0 + 1, 15u);
        const float fx = gx - static_cast<float>(x0);
        const float illum =
            (cell[y1 * 16 + x1] * fx + cell[y1 * 16 + x0] * (1.0f - fx)) * fy +
            (cell[y0 * 16 + x1] * fx + cell[y0 * 16 + x0] * (1.0f - fx)) * (1.0f - fy);
        // With a mean of 0.5 and a local 0.4 the gain is 1.25, of which at most 45 % is applied,
        // giving 1.1125. The limits hold the applied factor between 0.8875 and 1.144.
        const float gain = std::clamp(m / std::max(illum, 0.12f), 0.75f, 1.32f);
        const float applied = 1.0f + (gain - 1.0f) * 0.45f * f;
        float* p = b.at(x, y);
        for (int c = 0; c < 3; ++c) p[c] = std::clamp(p[c] * applied, 0.0f, 1.0f);
      }
    }
  });
}

}  // namespace

ImageRgba8 remove_glare_and_flat_field(const ImageRgba8& image, float glare_strength,
                                       float glare_sensitivity, float flat_field_level) {
  const float g = std::clamp(glare_strength / 100.0f, 0.0f, 1.0f);
  const float f = std::clamp(flat_field_level / 100.0f, 0.0f, 1.0f);
  const float s = std::clamp(glare_sensitivity / 100.0f, 0.1f, 1.0f);
  // Written as negated comparisons so that a strength that is not a number counts as switched off.
  if (!(g >= 0.01f) && !(f >= 0.01f)) return image;
  Buffer b = to_buffer(image);
  if (g >= 0.01f) glare_pass(b, g, s);
  if (f >= 0.01f) flat_field_pass(b, f);
  return to_image(b);
}

}  // namespace zavren::photo_scanner_restore
