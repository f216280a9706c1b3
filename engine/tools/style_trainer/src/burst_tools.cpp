/*
 * Measures how sharp a region is and blends a donor's eyes or face into a target picture. The
 * score takes one pass over a rectangle kept off the image edge, gathering the sums for a standard
 * deviation. The swap first builds a map from target pixels to donor points, then an ellipse, its
 * pixel box and colour gains, and only then blends. It walks the target's pixels and looks each
 * one up in the donor, so scaling and rotation leave no holes. The gains are read from the
 * untouched target while the blend writes to a copy.
 */
#include "zavren/style_trainer/burst_tools.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "zavren/contracts/image_view.hpp"
#include "zavren/tool_common/packed_view.hpp"

namespace zavren::style_trainer {

using analysis::AiFaceDetection;
using contracts::ImageRgba8;

namespace {

// A float product as a pixel index: truncated toward zero, negative and NaN values 0, values
// beyond the range the largest index.
std::uint32_t to_index(float v) {
  if (!(v > 0.0f)) return 0;
  // The constant rounds to 2^32 as a float, so every value that reaches the cast fits; casting a
  // larger one would be undefined.
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

float luma_at(contracts::ConstRgba8View px, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = px.at(x, y).data();
  // Rec. 601 weights on the encoded bytes, giving 0..255. The position is not checked here; the
  // caller's rectangle keeps it inside.
  return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
}

struct Point {
  float x = 0, y = 0;
};

Point iris_px(const analysis::AiPoint& p, std::uint32_t w, std::uint32_t h) {
  return {p[0] * static_cast<float>(w), p[1] * static_cast<float>(h)};
}

float distance(Point a, Point b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

struct Ellipse {
  float cx = 0, cy = 0, rx = 0, ry = 0;
  // Normalised distance from the centre; 1 on the rim.
  float r(float x, float y) const {
    // A radius below one pixel counts as one, so a face box without width or height does not
    // divide by zero.
    const float dx = (x - cx) / std::max(1.0f, rx);
    const float dy = (y - cy) / std::max(1.0f, ry);
    return std::sqrt(dx * dx + dy * dy);
  }
};

// Where a target pixel lands in the donor: rotated and scaled about the eye midpoints.
struct DonorMap {
  Point target_mid, donor_mid;
  float scale = 1, cos_t = 1, sin_t = 0;
  // The offset from the target's midpoint is turned, scaled and added to the donor's midpoint.
  // With scale 2 and no rotation, a pixel 10 to the right of one midpoint reads the donor 20 to
  // the right of the other.
  Point operator()(float x, float y) const {
    const float u = x - target_mid.x;
    const float v = y - target_mid.y;
    return {donor_mid.x + scale * (u * cos_t - v * sin_t),
            donor_mid.y + scale * (u * sin_t + v * cos_t)};
  }
};

// Bilinear red, green and blue of the donor at a point clamped into the picture.
std::array<float, 3> sample_bilinear(contracts::ConstRgba8View donor, Point p) {
  const std::uint32_t w = donor.width();
  const std::uint32_t h = donor.height();
  // Points outside the donor take its edge colour. The donor must not be empty, or w - 1 would
  // wrap around.
  const float x = std::clamp(p.x, 0.0f, static_cast<float>(w - 1));
  const float y = std::clamp(p.y, 0.0f, static_cast<float>(h - 1));
  const auto x0 = static_cast<std::uint32_t>(std::floor(x));
  const auto y0 = static_cast<std::uint32_t>(std::floor(y));
  // On the last column both neighbours are the same pixel, so nothing is read past the row.
  const std::uint32_t x1 = std::min(x0 + 1, w - 1);
  const std::uint32_t y1 = std::min(y0 + 1, h - 1);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  auto at = [&](std::uint32_t xx, std::uint32_t yy, int c) {
    return static_cast<float>(donor.at(xx, yy)[static_cast<std::size_t>(c)]);
  };
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    // At x = 2.25, column 2 counts 0.75 and column 3 counts 0.25; the two rows are then mixed the
    // same way by fy.
    const float top = at(x0, y0, c) * (1.0f - fx) + at(x1, y0, c) * fx;
    const float bottom = at(x0, y1, c) * (1.0f - fx) + at(x1, y1, c) * fx;
    out[c] = top * (1.0f - fy) + bottom * fy;
  }
  return out;
}

struct Box {
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // inclusive
};

std::uint32_t clamp_index(float v, std::uint32_t last) {
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(last)) return last;
  return static_cast<std::uint32_t>(v);
}

Box working_box(const Ellipse& e, std::uint32_t w, std::uint32_t h) {
  // The margin of 1.15 radii takes in the gain ring, which ends at 1.08. An ellipse wholly off the
  // picture clamps both ends to the same edge, so the box still holds at least one column and row.
  return {clamp_index(std::floor(e.cx - 1.15f * e.rx), w - 1),
          clamp_index(std::ceil(e.cx + 1.15f * e.rx), w - 1),
          clamp_index(std::floor(e.cy - 1.15f * e.ry), h - 1),
          clamp_index(std::ceil(e.cy + 1.15f * e.ry), h - 1)};
}

// Per-channel gains that bring the donor's ring colours to the target's; 1 when the ring is too
// thin to judge.
std::array<float, 3> ring_gains(contracts::ConstRgba8View target, contracts::ConstRgba8View donor,
                                const Ellipse& e, const Box& box, const DonorMap& map) {
  std::array<double, 3> t_sum{}, d_sum{};
  std::uint64_t count = 0;
  for (std::uint32_t y = box.y0; y <= box.y1; ++y) {
    for (std::uint32_t x = box.x0; x <= box.x1; ++x) {
      const float r = e.r(static_cast<float>(x), static_cast<float>(y));
      // The ring lies on both sides of the rim, where donor and target meet in the blend.
      if (r < 0.78f || r > 1.08f) continue;
      const std::array<float, 3> d =
          sample_bilinear(donor, map(static_cast<float>(x), static_cast<float>(y)));
      const std::uint8_t* t = target.at(x, y).data();
      for (int c = 0; c < 3; ++c) {
        t_sum[c] += t[c];
        d_sum[c] += d[c];
      }
      ++count;
    }
  }
  std::array<float, 3> gains = {1.0f, 1.0f, 1.0f};
  if (count < 11) return gains;
  for (int c = 0; c < 3; ++c) {
    const double t_mean = t_sum[c] / static_cast<double>(count);
    // The floor of 8 keeps a nearly black donor from dividing by zero or giving a huge ratio.
    const double d_mean = std::max(d_sum[c] / static_cast<double>(count), 8.0);
    // Means of 120 in the target and 100 in the donor give a gain of 1.2; 200 against 100 would be
    // 2 and is held to 1.32.
    gains[c] = std::clamp(static_cast<float>(t_mean / d_mean), 0.75f, 1.32f);
  }
  return gains;
}

}  // namespace

ScoreRect sharpness_rect(std::uint32_t w, std::uint32_t h,
                         const std::optional<NormalizedRegion>& region) {
  // The central half: a width of 100 gives columns 25 to 74.
  if (!region) return {w / 4, 3 * w / 4, h / 4, 3 * h / 4};
  const auto [rx, ry, rw, rh] = *region;
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  ScoreRect r;
  // The limits leave a one-pixel border for the Laplacian's neighbours: a region over the whole of
  // a 100-pixel width becomes 1 ≤ x < 99. A side below 3 would make these clamp limits invalid,
  // hence the minimum size asked of the caller.
  r.x0 = std::clamp(to_index(rx * fw), 1u, w - 2);
  r.x1 = std::clamp(to_index((rx + rw) * fw), 2u, w - 1);
  r.y0 = std::clamp(to_index(ry * fh), 1u, h - 2);
  r.y1 = std::clamp(to_index((ry + rh) * fh), 2u, h - 1);
  return r;
}

float sharpness_score(const ImageRgba8& image, const std::optional<NormalizedRegion>& region) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  if (w < kMinScoredSide || h < kMinScoredSide) return 0.0f;
  const ScoreRect r = sharpness_rect(w, h, region);
  // Also catches a region off the picture or with its ends reversed, so the unsigned differences
  // below cannot wrap.
  if (r.x0 + 2 >= r.x1 || r.y0 + 2 >= r.y1) return 0.0f;
  const contracts::ConstRgba8View px = contracts::view_of(image);
  double sum = 0.0, sum_sq = 0.0;
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    for (std::uint32_t x = r.x0; x < r.x1; ++x) {
      // The four neighbours less four times the centre: 0 on flat areas and even gradients, large
      // at fine detail.
      const float lap = luma_at(px, x - 1, y) + luma_at(px, x + 1, y) + luma_at(px, x, y - 1) +
                        luma_at(px, x, y + 1) - 4.0f * luma_at(px, x, y);
      sum += lap;
      sum_sq += static_cast<double>(lap) * lap;
    }
  }
  const double k = static_cast<double>(r.x1 - r.x0) * static_cast<double>(r.y1 - r.y0);
  const double mean = sum / k;
  // Rounding can leave the variance of a flat region slightly below 0, and its square root would
  // be NaN.
  const double sigma = std::sqrt(std::max(0.0, sum_sq / k - mean * mean));
  // A deviation of 10 scores 28, and the cap of 100 is reached at about 35.7.
  return static_cast<float>(std::min(100.0, 2.8 * sigma));
}

Result<ImageRgba8, contracts::EngineError> swap_eye_region(const ImageRgba8& target,
                                                           const ImageRgba8& donor,
                                                           const AiFaceDetection& target_face,
                                                           const AiFaceDetection& donor_face,
                                                           bool eyes_only) {
  const std::uint32_t wt = target.width();
  const std::uint32_t ht = target.height();
  std::vector<std::uint8_t> out(target.data().begin(), target.data().end());
  // An empty donor leaves nothing to sample, so the target's bytes are returned as they are. The
  // helpers below subtract 1 from the sides and rely on this return.
  if (wt == 0 || ht == 0 || donor.width() == 0 || donor.height() == 0) {
    return ImageRgba8::from_raw(wt, ht, std::move(out));
  }

  const Point t1 = iris_px(target_face.left_iris, wt, ht);
  const Point t2 = iris_px(target_face.right_iris, wt, ht);
  const Point e1 = iris_px(donor_face.left_iris, donor.width(), donor.height());
  const Point e2 = iris_px(donor_face.right_iris, donor.width(), donor.height());
  // The floor of 6 pixels keeps the scale finite when the two iris points of a face coincide.
  const float dt = std::max(6.0f, distance(t1, t2));
  const float dd = std::max(6.0f, distance(e1, e2));
  // The tilt of the donor's eye line less that of the target's: a level target and a donor tilted
  // by 10 degrees give 10. A full turn more or less does not matter, as only the sine and cosine
  // are used.
  const float theta = std::atan2(e2.y - e1.y, e2.x - e1.x) - std::atan2(t2.y - t1.y, t2.x - t1.x);

  DonorMap map;
  map.target_mid = {(t1.x + t2.x) / 2.0f, (t1.y + t2.y) / 2.0f};
  map.donor_mid = {(e1.x + e2.x) / 2.0f, (e1.y + e2.y) / 2.0f};
  // Donor pixels per target pixel: eye distances of 200 and 100 give 2.
  map.scale = dd / dt;
  map.cos_t = std::cos(theta);
  map.sin_t = std::sin(theta);

  Ellipse e;
  if (eyes_only) {
    // An eye distance of 100 gives radii of 96 and 36. Each iris is 50 from the centre, about 0.52
    // of the way to the rim, where the donor still has full weight.
    e = {map.target_mid.x, map.target_mid.y, 0.96f * dt, 0.36f * dt};
  } else {
    const auto [bx, by, bw, bh] = target_face.bbox;
    const float fw = static_cast<float>(wt);
    const float fh = static_cast<float>(ht);
    // The ellipse stays within the face box: from 0.06 to 0.94 of its width and from 0.04 down to
    // its lower edge.
    e = {fw * (bx + 0.5f * bw), fh * (by + 0.52f * bh), 0.44f * bw * fw, 0.48f * bh * fh};
  }
  const Box box = working_box(e, wt, ht);
  const contracts::ConstRgba8View donor_px = contracts::view_of(donor);
  const std::array<float, 3> gains = ring_gains(contracts::view_of(target), donor_px, e, box, map);
  const contracts::Rgba8View dst =
      tool_common::packed_view(std::span<std::uint8_t>(out), wt, ht, 4);

  for (std::uint32_t y = box.y0; y <= box.y1; ++y) {
    for (std::uint32_t x = box.x0; x <= box.x1; ++x) {
      const float r = e.r(static_cast<float>(x), static_cast<float>(y));
      if (!(r < 1.0f)) continue;
      // Full donor weight up to r = 0.66, then a smooth fall to 0 at the rim: r = 0.83 gives t =
      // 0.5 and alpha 0.5.
      const float t = std::clamp((1.0f - r) / 0.34f, 0.0f, 1.0f);
      const float alpha = t * t * (3.0f - 2.0f * t);
      const std::array<float, 3> d =
          sample_bilinear(donor_px, map(static_cast<float>(x), static_cast<float>(y)));
      std::uint8_t* o = dst.at(x, y).data();
      for (int c = 0; c < 3; ++c) {
        const float donor_v = std::clamp(d[c] * gains[c], 0.0f, 255.0f);
        // Each pixel is visited once, so o[c] still holds the target's byte here. The loop stops
        // before channel 3, which leaves alpha alone.
        const float v = donor_v * alpha + static_cast<float>(o[c]) * (1.0f - alpha);
        // The cast drops the fraction, so 127.9 is stored as 127.
        o[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
    }
  }
  return ImageRgba8::from_raw(wt, ht, std::move(out));
}

}  // namespace zavren::style_trainer
