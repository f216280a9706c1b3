/*
 * Straightens a four-cornered region of a picture into an upright, opaque rectangle. Corners are
 * fractions of the picture; the output size comes from the region's edge lengths in pixels, while
 * the perspective mapping is solved on the fractions themselves. Each output pixel is then mapped
 * back into the source and blended from four neighbours, so the result has no holes. Size and
 * corner checks must come first, because the later integer conversions and sampling limits rely on
 * them.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "zavren/photo_scanner_restore/photo_scanner_restore.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::photo_scanner_restore {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

constexpr float kSmallestSide = 32.0f;
constexpr float kLargestSide = 4096.0f;

using Homography = std::array<double, 9>;

// The mapping of the unit square's corners (0, 0), (1, 0), (1, 1), (0, 1) onto the quad, by
// Gauss-Jordan elimination with partial pivoting; the identity when the system is singular.
Homography solve_homography(const PrintQuad& quad) {
  constexpr std::array<std::array<double, 2>, 4> unit{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  double m[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    const double u = unit[i][0], v = unit[i][1];
    const double x = quad[i][0], y = quad[i][1];
    double* rx = m[2 * i];
    double* ry = m[2 * i + 1];
    // From x = (h0·u + h1·v + h2) / (h6·u + h7·v + 1), multiplied out so that the eight unknowns
    // are linear; the ninth column is the right-hand side.
    const double xr[9] = {u, v, 1, 0, 0, 0, -x * u, -x * v, x};
    const double yr[9] = {0, 0, 0, u, v, 1, -y * u, -y * v, y};
    std::copy(xr, xr + 9, rx);
    std::copy(yr, yr + 9, ry);
  }
  for (int k = 0; k < 8; ++k) {
    int pivot = k;
    for (int r = k + 1; r < 8; ++r) {
      if (std::fabs(m[r][k]) > std::fabs(m[pivot][k])) pivot = r;
    }
    if (pivot != k) std::swap(m[pivot], m[k]);
    const double p = m[k][k];
    // Also ends nearly singular systems; the caller then samples the whole picture instead of the
    // quad.
    if (std::fabs(p) < 1e-12) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Needs the copy p: dividing by m[k][k] itself would change the divisor to 1 in the middle of
    // the row.
    for (double& e : m[k]) e /= p;
    for (int r = 0; r < 8; ++r) {
      if (r == k) continue;
      const double f = m[r][k];
      if (f == 0.0) continue;
      for (int c = 0; c < 9; ++c) m[r][c] -= f * m[k][c];
    }
  }
  Homography h{};
  // Every other row was cleared in each step, so the last column is already the solution, without
  // back substitution.
  for (int i = 0; i < 8; ++i) h[static_cast<std::size_t>(i)] = m[i][8];
  h[8] = 1.0;
  return h;
}

// Scales each axis by its own picture side before measuring: 0.05 to 0.95 across 3000 pixels gives
// 2700.
float edge_length(const Point& a, const Point& b, float w, float h) {
  const float dx = (b[0] - a[0]) * w;
  const float dy = (b[1] - a[1]) * h;
  return std::sqrt(dx * dx + dy * dy);
}

std::uint32_t side_of(float length) {
  return static_cast<std::uint32_t>(std::clamp(std::round(length), 1.0f, kLargestSide));
}

// The output size: the mean edge lengths under one scale factor, so that the print keeps its
// proportions; the longer side at most 4096, the shorter at least 32 where the longer allows.
// A quad without area (a side under one pixel) gets 32 × 32 at least.
std::pair<std::uint32_t, std::uint32_t> rectified_size(const PrintQuad& q, float w, float h) {
  const float width = (edge_length(q[0], q[1], w, h) + edge_length(q[3], q[2], w, h)) * 0.5f;
  const float height = (edge_length(q[0], q[3], w, h) + edge_length(q[1], q[2], w, h)) * 0.5f;
  const float longer = std::max(width, height);
  const float shorter = std::min(width, height);
  // Must precede the scale factors, which divide by the sides. Here each side is clamped on its
  // own, so 600 × 0 becomes 600 × 32.
  if (!(shorter >= 1.0f)) {
    return {
        static_cast<std::uint32_t>(std::clamp(std::round(width), kSmallestSide, kLargestSide)),
        static_cast<std::uint32_t>(std::clamp(std::round(height), kSmallestSide, kLargestSide))};
  }
  float f = std::min(1.0f, kLargestSide / longer);
  // Enlarges small prints, but the cap on the longer side wins: 10000 × 10 gets min(3.2, 0.4096)
  // and ends as 4096 × 4.
  if (shorter * f < kSmallestSide) f = std::min(kSmallestSide / shorter, kLargestSide / longer);
  return {side_of(width * f), side_of(height * f)};
}

}  // namespace

Result<ImageRgba8, EngineError> rectify_print_quad(const ImageRgba8& image, const PrintQuad& quad) {
  const std::uint32_t sw = image.width();
  const std::uint32_t sh = image.height();
  // With a side of 0 or 1 the upper sampling limit, side - 1.001, would be negative.
  if (sw < 2 || sh < 2) {
    return Err(EngineError::InvalidParameter("The picture is too small to straighten (" +
                                             std::to_string(sw) + " x " + std::to_string(sh) +
                                             " pixels)"));
  }
  for (const Point& p : quad) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
      return Err(EngineError::InvalidParameter("The print's corners must be finite numbers"));
    }
  }
  const float fw = static_cast<float>(sw);
  const float fh = static_cast<float>(sh);
  const auto [ow, oh] = rectified_size(quad, fw, fh);
  const Homography hm = solve_homography(quad);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(ow) * oh * 4, 0);
  const std::uint8_t* src = image.data().data();
  const std::size_t stride = static_cast<std::size_t>(sw) * 4;
  // Each call writes only its own output rows and reads the shared source, so no locking is
  // needed.
  support::parallel_rows(
      oh,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
          std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * ow * 4;
          // Samples at pixel centres: the first of 32 rows lies at 0.5 / 32 = 0.0156, not on the
          // quad's edge.
          const double v = (static_cast<double>(y) + 0.5) / oh;
          for (std::uint32_t x = 0; x < ow; ++x) {
            const double u = (static_cast<double>(x) + 0.5) / ow;
            // The floor keeps the division away from zero and negative values where the
            // perspective runs past its horizon; the clamps below then bring the position back to
            // the border.
            const double d = std::max(hm[6] * u + hm[7] * v + hm[8], 1e-8);
            const double sx = (hm[0] * u + hm[1] * v + hm[2]) / d;
            const double sy = (hm[3] * u + hm[4] * v + hm[5]) / d;
            float px = static_cast<float>(sx) * (fw - 1.0f);
            float py = static_cast<float>(sy) * (fh - 1.0f);
            // Also a position that is not a number ends inside the picture.
            px = std::min(std::max(px, 0.0f), fw - 1.001f);
            py = std::min(std::max(py, 0.0f), fh - 1.001f);
            const std::uint32_t x0 = static_cast<std::uint32_t>(px);
            const std::uint32_t yy0 = static_cast<std::uint32_t>(py);
            // Still needed after the clamp: at a width of 40000 a float cannot hold 39998.999 and
            // rounds to 39999, so x0 + 1 would leave the row.
            const std::uint32_t x1 = std::min(x0 + 1, sw - 1);
            const std::uint32_t yy1 = std::min(yy0 + 1, sh - 1);
            const float fx = px - static_cast<float>(x0);
            const float fy = py - static_cast<float>(yy0);
            const std::uint8_t* p00 = src + yy0 * stride + x0 * 4;
            const std::uint8_t* p10 = src + yy0 * stride + x1 * 4;
            const std::uint8_t* p01 = src + yy1 * stride + x0 * 4;
            const std::uint8_t* p11 = src + yy1 * stride + x1 * 4;
            std::uint8_t* o = row + static_cast<std::size_t>(x) * 4;
            for (int c = 0; c < 3; ++c) {
              // Bilinear blend: at px = 2.25 column 3 weighs 0.25 and column 2 weighs 0.75, then
              // the two rows are mixed by fy in the same way.
              const float value =
                  (static_cast<float>(p11[c]) * fx + static_cast<float>(p01[c]) * (1.0f - fx)) *
                      fy +
                  (static_cast<float>(p10[c]) * fx + static_cast<float>(p00[c]) * (1.0f - fx)) *
                      (1.0f - fy);
              // Rounding keeps plain areas exact where the weighted sum lands just under a whole
              // number.
              o[c] = static_cast<std::uint8_t>(std::round(std::clamp(value, 0.0f, 255.0f)));
            }
            o[3] = 255;
          }
        }
      },
      1);
  return ImageRgba8::from_raw(ow, oh, std::move(out));
}

}  // namespace zavren::photo_scanner_restore
