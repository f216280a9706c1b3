/*
 * Straightens a photo in two steps: a few correction numbers are worked out first, then the
 * picture is resampled with them. The numbers come either from drawn guide lines or from
 * brightness edges in the photo, and both routes give a tilt the same sign, so the resampling does
 * not depend on where they came from. Resampling runs backwards, from a result pixel to the place
 * in the photo it shows, and takes its colours from the bilinear sampler it shares with the puppet
 * warp.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "zavren/contracts/luma.hpp"
#include "zavren/geometry_warp/geometry_warp.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::geometry_warp {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

constexpr float kDegrees = 180.0f / std::numbers::pi_v<float>;

// The tilt of a line meant to be vertical, in degrees counter-clockwise from the vertical as
// seen on the screen (in pixels: `aspect` is width / height); the direction it was drawn in does
// not matter.
float vertical_tilt(const GuideLine& g, float aspect) {
  const float dx = (g.end[0] - g.start[0]) * aspect;
  const float dy = g.end[1] - g.start[1];
  // Swapping the end points negates both differences, so flipping dx when dy is negative gives one
  // answer for both directions. A top leaning right comes out positive: dx −0.167 over dy 1 gives
  // about 9.5.
  const float along = dy < 0.0f ? -dx : dx;
  // The floor keeps the division finite for a flat guide, which comes out near ±90 and is cut by
  // the clamp in from_guides.
  return std::atan(-along / std::max(std::fabs(dy), 0.0001f)) * kDegrees;
}

// The slope of a line meant to be horizontal, in degrees counter-clockwise as seen on the screen
// (rising to the right is positive, in pixels); the direction it was drawn in does not matter.
float horizontal_slope(const GuideLine& g, float aspect) {
  const float dx = (g.end[0] - g.start[0]) * aspect;
  const float dy = g.end[1] - g.start[1];
  const float along = dx < 0.0f ? -dy : dy;
  // The minus is there because y grows downwards: a line climbing 40 pixels over 299 gives about
  // +7.6.
  return std::atan(-along / std::max(std::fabs(dx), 0.0001f)) * kDegrees;
}

float midpoint_x(const GuideLine& g) {
  return (g.start[0] + g.end[0]) / 2.0f;
}

// Rotation and perspective from the first two vertical guides and the first horizontal one.
UprightCorrection from_guides(const std::vector<GuideLine>& guides, float aspect) {
  std::vector<const GuideLine*> vertical;
  const GuideLine* horizontal = nullptr;
  for (const GuideLine& g : guides) {
    if (g.vertical) {
      if (vertical.size() < 2) vertical.push_back(&g);
    } else if (horizontal == nullptr) {
      horizontal = &g;
    }
  }
  UprightCorrection c;
  if (vertical.size() == 2) {
    const float t0 = vertical_tilt(*vertical[0], aspect);
    const float t1 = vertical_tilt(*vertical[1], aspect);
    // The shared part of both tilts is rotation and their difference is perspective. Tilts of +7.6
    // and −7.6 cancel here and leave everything to c.vertical.
    c.rotation_deg = -std::clamp((t0 + t1) / 2.0f, -18.0f, 18.0f);
    // The order of drawing must not decide the sign of the perspective, so the guides are sorted
    // by position. With equal midpoints the first one counts as the right one.
    const bool first_is_right = midpoint_x(*vertical[0]) >= midpoint_x(*vertical[1]);
    const float right = first_is_right ? t0 : t1;
    const float left = first_is_right ? t1 : t0;
    // Negative when the walls converge towards the top: left +7.6 and right −7.6 give 0.018 ×
    // −15.2, about −0.27. The limit is reached at a difference of about 19.4 degrees.
    c.vertical = std::clamp(0.018f * (right - left), -0.35f, 0.35f);
  } else if (vertical.size() == 1) {
    c.rotation_deg = -std::clamp(vertical_tilt(*vertical[0], aspect), -18.0f, 18.0f);
  }
  if (horizontal != nullptr) {
    const float a = horizontal_slope(*horizontal, aspect);
    // Without a vertical guide the slope sets the rotation. With one, the rotation is already
    // taken, so the slope becomes horizontal perspective instead of overwriting it.
    if (vertical.empty()) {
      c.rotation_deg = std::clamp(a, -18.0f, 18.0f);
    } else {
      c.horizontal = std::clamp(0.015f * a, -0.28f, 0.28f);
    }
  }
  return c;
}

float luma_at(const ImageRgba8& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p =
      image.data().data() + (static_cast<std::size_t>(y) * image.width() + x) * 4;
  return contracts::luma_rec601(static_cast<float>(p[0]), static_cast<float>(p[1]),
                                static_cast<float>(p[2]));
}

// Rotation and vertical perspective from the near-vertical edges of the photo's left and right
// halves, read on a sparse grid.
UprightCorrection from_photo(const ImageRgba8& image, UprightMode mode) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  float sum_m[2] = {0.0f, 0.0f};
  float sum_am[2] = {0.0f, 0.0f};
  if (w >= 5 && h >= 5) {
    // Samples about 140 positions along the shorter side, whatever the size: a 900 × 700 photo is
    // read at every fifth pixel.
    const std::uint32_t q = std::max<std::uint32_t>(1, std::min(w, h) / 140);
    // Staying two pixels inside the border keeps the neighbours read below in range, and the size
    // check above keeps h - 2 and w - 2 from wrapping around.
    for (std::uint32_t cy = 2; cy < h - 2; cy += q) {
      for (std::uint32_t cx = 2; cx < w - 2; cx += q) {
        const float gx = luma_at(image, cx + 1, cy) - luma_at(image, cx - 1, cy);
        const float gy = luma_at(image, cx, cy + 1) - luma_at(image, cx, cy - 1);
        const float m = std::sqrt(gx * gx + gy * gy);
        // Keeps strong edges that run mostly up and down. Passing also means gx is not zero, which
        // the division below needs.
        if (!(m > 22.0f && std::fabs(gx) > 2.2f * std::fabs(gy))) continue;
        // The ratio has the same sign on the dark-to-light and light-to-dark side of a bar, and it
        // matches vertical_tilt: positive when the top leans right.
        const float alpha = std::atan(gy / gx) * kDegrees;
        if (!(alpha > -15.0f && alpha < 15.0f)) continue;
        const int group = cx < w / 2 ? 0 : 1;
        sum_m[group] += m;
        sum_am[group] += alpha * m;
      }
    }
  }
  // Averages weighted by edge strength. A half without accepted edges counts as upright, so edges
  // in one half alone yield half their angle as rotation.
  const float left = sum_m[0] > 1.0f ? sum_am[0] / sum_m[0] : 0.0f;
  const float right = sum_m[1] > 1.0f ? sum_am[1] / sum_m[1] : 0.0f;
  UprightCorrection c;
  if (mode == UprightMode::Auto || mode == UprightMode::Level) {
    c.rotation_deg = -std::clamp((left + right) / 2.0f, -12.0f, 12.0f);
  }
  if (mode == UprightMode::Auto || mode == UprightMode::Vertical) {
    c.vertical = std::clamp(0.014f * (right - left), -0.28f, 0.28f);
  }
  return c;
}

}  // namespace

UprightCorrection estimate_upright(const ImageRgba8& image, const UprightSettings& settings) {
  // Guided lines without a guide correct nothing. Guides are read in pixels, as the photo's
  // edges are, so that a non-square photo is turned by the angle its lines really have.
  const float aspect = image.height() > 0 && image.width() > 0
                           ? static_cast<float>(image.width()) / static_cast<float>(image.height())
                           : 1.0f;
  UprightCorrection c = settings.mode == UprightMode::GuidedLines
                            ? from_guides(settings.guides, aspect)
                            : from_photo(image, settings.mode);
  // Enlarges the picture to push uncovered corners out of view: vertical 0.2 with a rotation of
  // −10 gives 1 + 0.17 + 0.15 = 1.32.
  c.scale = settings.auto_crop
                ? std::min(1.45f, std::max(1.0f, 1.0f + 0.85f * std::fabs(c.vertical) +
                                                     0.85f * std::fabs(c.horizontal) +
                                                     0.015f * std::fabs(c.rotation_deg)))
                : 1.0f;
  return c;
}

Result<ImageRgba8, EngineError> resample_upright(const ImageRgba8& image,
                                                 const UprightCorrection& c) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  // A side of one pixel gets a span of 1, so the division by it below stays defined.
  const float span_x = static_cast<float>(std::max<std::uint32_t>(w, 2) - 1);
  const float span_y = static_cast<float>(std::max<std::uint32_t>(h, 2) - 1);
  const float k = static_cast<float>(w) / static_cast<float>(std::max<std::uint32_t>(h, 1));
  // Negated because the loop maps result to source: turning the lookup one way turns the picture
  // the other, so a positive rotation_deg turns the photo clockwise.
  const float phi = -c.rotation_deg * std::numbers::pi_v<float> / 180.0f;
  const float cos_phi = std::cos(phi);
  const float sin_phi = std::sin(phi);
  const float last_x = static_cast<float>(w) - 1.0f;
  const float last_y = static_cast<float>(h) - 1.0f;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  const std::uint8_t* src = image.data().data();
  support::parallel_rows(
      h,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
          std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * w * 4;
          // Positions run from −1 to 1 across the photo before scaling. Dividing by the scale
          // reads a smaller part of the source, so c.scale must not be zero.
          const float ny = (2.0f * static_cast<float>(y) / span_y - 1.0f) / c.scale;
          for (std::uint32_t x = 0; x < w; ++x) {
            const float nx = (2.0f * static_cast<float>(x) / span_x - 1.0f) / c.scale;
            // The floor keeps the divisor positive. Corrections from estimate_upright stay above
            // it, as 1 − 0.35 − 0.28 is 0.37; stronger ones passed in directly can reach it.
            const float d = std::max(0.35f, 1.0f + c.vertical * ny + c.horizontal * nx);
            // With c.vertical at −0.27 the bottom row divides by 0.73 and the top by 1.27, so the
            // bottom is drawn narrower and the top wider. The factor k puts both axes in the same
            // unit, without which the rotation would shear a non-square photo.
            const float px = k * nx / d;
            const float py = ny / d;
            const float rx = px * cos_phi - py * sin_phi;
            const float ry = px * sin_phi + py * cos_phi;
            const auto p = sample_bilinear_rgb(src, w, h, (rx / k * 0.5f + 0.5f) * last_x,
                                               (ry * 0.5f + 0.5f) * last_y);
            std::copy(p.begin(), p.end(), row + static_cast<std::size_t>(x) * 4);
          }
        }
      },
      1);
  return ImageRgba8::from_raw(w, h, std::move(out));
}

Result<ImageRgba8, EngineError> apply_guided_upright(const ImageRgba8& image,
                                                     const UprightSettings& settings) {
  return resample_upright(image, estimate_upright(image, settings));
}

}  // namespace zavren::geometry_warp
