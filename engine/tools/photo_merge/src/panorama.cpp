/*
 * Joins photos, ordered from left to right, into one wide picture at the first frame's height.
 * Frames are scaled to that height and optionally bent onto a cylinder; then the overlap of each
 * neighbouring pair is searched, and the overlaps are chained into horizontal offsets and
 * brightness gains. The placed frames are summed into a float canvas with feathered weights and
 * divided by the weight total. Placement is purely horizontal, so vertical drift is not corrected.
 * The size check comes before resampling because scaling can enlarge a flat frame enormously,
 * while the width check needs the scaled frames.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "merge_checks.hpp"
#include "zavren/photo_merge/merges.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::photo_merge {

namespace {

// Ramp widths are divisors in ramp_weight, so a feather setting of 0 must be raised.
constexpr float kMinFeather = 8.0f;
constexpr std::uint32_t kMinConformedWidth = 16;
constexpr float kMinGain = 0.75f;
constexpr float kMaxGain = 1.32f;

// The candidate overlaps of a pair whose narrower frame is `m` wide, and the sampling steps.
struct OverlapSearch {
  std::uint32_t min_overlap;
  std::uint32_t max_overlap;
  std::uint32_t overlap_step;
  std::uint32_t row_step;
};

// For m = 1000 and height 960 this tries overlaps from 100 to 500 in steps of 11, 37 candidates,
// reading every 20th row. For very narrow frames the minimums take over: m = 16 searches 8 to 12.
OverlapSearch overlap_search(std::uint32_t m, std::uint32_t height) {
  OverlapSearch s;
  s.min_overlap = std::max<std::uint32_t>(8, m / 10);
  s.max_overlap = std::max<std::uint32_t>(s.min_overlap + 4, m / 2);
  s.overlap_step = std::max<std::uint32_t>(1, (s.max_overlap - s.min_overlap) / 36);
  s.row_step = std::max<std::uint32_t>(1, height / 48);
  return s;
}

// Does no bounds check; callers must keep x and y inside the frame.
const std::uint8_t* pixel(const ImageRgba8& f, std::uint32_t x, std::uint32_t y) {
  return f.data().data() + (std::size_t{y} * f.width() + x) * 4;
}

// Mean absolute difference per sampled pixel, summed over three channels: 0 is a perfect match,
// 765 the worst. Dividing by the count matters, as a plain sum would favour narrow overlaps. The
// overlap must not exceed either width, or `base` wraps or the right frame is read past its row;
// both frames need the same height.
double overlap_score(const ImageRgba8& left, const ImageRgba8& right, std::uint32_t overlap,
                     std::uint32_t row_step) {
  // Samples about 24 columns whatever the overlap: 100 pixels give step 4 and 25 columns.
  const std::uint32_t col_step = std::max<std::uint32_t>(1, overlap / 24);
  const std::uint32_t base = left.width() - overlap;
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::uint32_t y = 0; y < left.height(); y += row_step) {
    for (std::uint32_t x = 0; x < overlap; x += col_step) {
      const std::uint8_t* a = pixel(left, base + x, y);
      const std::uint8_t* b = pixel(right, x, y);
      sum += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
      ++count;
    }
  }
  return sum / static_cast<double>(std::max<std::uint64_t>(count, 1));
}

// The brightness ratio of the left frame's strip to the right frame's, over the overlap.
double strip_ratio(const ImageRgba8& left, const ImageRgba8& right, std::uint32_t overlap,
                   std::uint32_t row_step) {
  const std::uint32_t base = left.width() - overlap;
  double s_left = 0.0, s_right = 0.0;
  for (std::uint32_t y = 0; y < left.height(); y += row_step) {
    for (std::uint32_t x = 0; x < overlap; x += 2) {
      const std::uint8_t* a = pixel(left, base + x, y);
      const std::uint8_t* b = pixel(right, x, y);
      s_left += a[0] + a[1] + a[2];
      s_right += b[0] + b[1] + b[2];
    }
  }
  // The lower bound of 1 avoids dividing by zero when the right strip is black.
  return s_left / std::max(s_right, 1.0);
}

// The weight of column k of a frame w wide: ramps of width `feather` at the inner edges.
float ramp_weight(std::uint32_t k, std::uint32_t w, float feather, bool first, bool last) {
  // The outer edges of the first and last frames keep full weight, as no neighbour fades in there.
  // With feather 8, an inner left edge runs 1/8, 2/8 and so on, reaching 1 at column 7. The ramp
  // starts above zero, so every covered pixel has some weight.
  float weight = 1.0f;
  if (!first && static_cast<float>(k) < feather) {
    weight = std::min(static_cast<float>(k + 1) / feather, 1.0f);
  }
  if (!last && static_cast<float>(w - 1 - k) <= feather) {
    // Taking the smaller value joins both ramps in a frame narrower than two feathers, and caps
    // this one at 1: where w - 1 - k equals a feather of 8, the quotient is 9/8.
    weight = std::min(weight, static_cast<float>(w - k) / feather);
  }
  return weight;
}

// Takes the conformed frames, since scaling to the panorama's height can make a wide enough photo
// too narrow.
Result<void, EngineError> check_panorama_frames(std::span<const ImageRgba8> conformed) {
  for (std::size_t i = 0; i < conformed.size(); ++i) {
    if (conformed[i].width() < kMinPanoramaFrameWidth) {
      return Err(EngineError::InvalidParameter("Panorama frame " + std::to_string(i + 1) + " is " +
                                               std::to_string(conformed[i].width()) +
                                               " pixels wide at the panorama's height; at least " +
                                               std::to_string(kMinPanoramaFrameWidth) +
                                               " are needed to find its overlap"));
    }
  }
  return ok<EngineError>();
}

// The width of `frame` at `height`, aspect kept, at least kMinConformedWidth.
std::uint32_t conformed_width(const ImageRgba8& frame, std::uint32_t height) {
  if (frame.height() == height) return frame.width();
  const float scaled = static_cast<float>(height) / static_cast<float>(frame.height()) *
                       static_cast<float>(frame.width());
  // The cap of 4.0e9 keeps the value within 32 bits, because converting a larger float would be
  // undefined. A 4000 x 3000 frame at height 1500 becomes 2000 wide.
  return std::max<std::uint32_t>(kMinConformedWidth,
                                 static_cast<std::uint32_t>(std::min(std::round(scaled), 4.0e9f)));
}

// A frame far flatter than the first is stretched to the first one's height: a 1400 x 1 strip
// beside a 1400-pixel-high frame becomes two million pixels wide. The canvas can be no wider
// than the conformed frames side by side, so that sum is checked before anything is resampled.
Result<void, EngineError> check_panorama_extent(std::span<const ImageRgba8> frames) {
  const std::uint32_t height = frames.front().height();
  // Summed in 64 bits, as a single conformed width can come close to the 32-bit limit.
  std::uint64_t width = 0;
  for (const ImageRgba8& frame : frames) width += conformed_width(frame, height);
  if (width * height > kMaxPanoramaPixels) {
    return Err(EngineError::InvalidParameter(
        "Panorama of up to " + std::to_string(width) + " x " + std::to_string(height) +
        " pixels is too large; at most " + std::to_string(kMaxPanoramaPixels / 1000000) +
        " megapixels can be stitched (are the photos of one scene and one orientation?)"));
  }
  return ok<EngineError>();
}

}  // namespace

// Works backwards: for each output pixel it finds the source position and copies the nearest
// pixel, so the output has no holes and keeps the input's size.
ImageRgba8 warp_cylindrical(const ImageRgba8& frame, float factor) {
  const std::uint32_t w = frame.width();
  const std::uint32_t h = frame.height();
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
  if (w == 0 || h == 0) return std::move(*ImageRgba8::from_raw(w, h, std::move(out)));
  // The focal length in pixels; a larger factor bends the picture less.
  const float f = factor * static_cast<float>(w);
  const float cx = static_cast<float>(w) / 2.0f;
  const float cy = static_cast<float>(h) / 2.0f;
  const float max_x = static_cast<float>(w - 1);
  const float max_y = static_cast<float>(h - 1);
  for (std::uint32_t x = 0; x < w; ++x) {
    const float theta = (static_cast<float>(x) - cx) / f;
    // The tangent grows faster than the angle, so outer columns can point past the frame. With
    // factor 1 and width 1000, column 0 maps to about -46 and is clamped to the edge column.
    const auto sx =
        static_cast<std::uint32_t>(std::round(std::clamp(f * std::tan(theta) + cx, 0.0f, max_x)));
    // Dividing by the cosine reads further from the centre line in outer columns, which squeezes
    // them vertically. The floor of 0.3 keeps the stretch finite at steep angles.
    const float kappa = std::max(std::cos(theta), 0.3f);
    for (std::uint32_t y = 0; y < h; ++y) {
      const auto sy = static_cast<std::uint32_t>(
          std::round(std::clamp((static_cast<float>(y) - cy) / kappa + cy, 0.0f, max_y)));
      const std::uint8_t* p = pixel(frame, sx, sy);
      std::copy(p, p + 4, out.data() + (std::size_t{y} * w + x) * 4);
    }
  }
  return std::move(*ImageRgba8::from_raw(w, h, std::move(out)));
}

// Unlike conform_frames_to_first, this keeps each frame's aspect ratio, so widths may differ
// afterwards.
std::vector<ImageRgba8> conform_panorama_frames(std::span<const ImageRgba8> frames,
                                                const PanoramaOptions& options) {
  std::vector<ImageRgba8> out;
  if (frames.empty()) return out;
  out.reserve(frames.size());
  const std::uint32_t height = frames.front().height();
  for (const ImageRgba8& frame : frames) {
    if (frame.height() == height) {
      out.push_back(frame);
    } else {
      out.push_back(raw_io::resize_lanczos3(frame, conformed_width(frame, height), height));
    }
    // Bending follows scaling because the focal length is derived from the final width. It applies
    // to frames that needed no scaling too.
    if (options.projection == PanoramaProjection::Cylindrical) {
      out.back() = warp_cylindrical(out.back(), kCylinderFocalFactor);
    }
  }
  return out;
}

std::uint32_t best_panorama_overlap(const ImageRgba8& left, const ImageRgba8& right) {
  // Using the narrower width keeps candidate overlaps inside both frames.
  const OverlapSearch s = overlap_search(std::min(left.width(), right.width()), left.height());
  std::uint32_t best = s.min_overlap;
  double best_score = 0.0;
  // Forces the first candidate in; no score could be lower than the initial best_score of 0. On
  // equal scores the smaller overlap stays.
  bool found = false;
  for (std::uint32_t o = s.min_overlap; o <= s.max_overlap; o += s.overlap_step) {
    const double score = overlap_score(left, right, o, s.row_step);
    if (!found || score < best_score) {
      found = true;
      best_score = score;
      best = o;
    }
  }
  return best;
}

// Needs at least one frame. Offsets are chained: widths of 1000 with overlaps 200 and 300 give 0,
// 800 and 1500, so an error in one pair moves every later frame as well.
PanoramaPlacement place_panorama_frames(std::span<const ImageRgba8> conformed,
                                        bool match_exposure) {
  PanoramaPlacement placement;
  placement.offsets.assign(conformed.size(), 0);
  placement.gains.assign(conformed.size(), 1.0f);
  const std::uint32_t row_step = std::max<std::uint32_t>(1, conformed.front().height() / 48);
  for (std::size_t k = 0; k + 1 < conformed.size(); ++k) {
    const ImageRgba8& left = conformed[k];
    const ImageRgba8& right = conformed[k + 1];
    const std::uint32_t overlap = best_panorama_overlap(left, right);
    if (match_exposure) {
      const auto ratio = strip_ratio(left, right, overlap, row_step);
      // Multiplying by the previous gain ties the brightness to the first frame. Three ratios of
      // 1.1 give 1.1, 1.21 and then 1.331, which is clamped to 1.32, so drift along a long row
      // stays limited.
      placement.gains[k + 1] =
          std::clamp(placement.gains[k] * static_cast<float>(ratio), kMinGain, kMaxGain);
    }
    placement.offsets[k + 1] =
        placement.offsets[k] + (overlap > left.width() ? 0 : left.width() - overlap);
  }
  return placement;
}

Result<ImageRgba8, EngineError> stitch_panorama(std::span<const ImageRgba8> frames,
                                                const PanoramaOptions& options) {
  ZAVREN_TRY(check_merge_frames(frames, "Panorama Stitch requires at least 2 overlapping photos"));
  ZAVREN_TRY(check_merge_memory(MergeKind::Panorama, merge_frame_pixels(frames)));
  // Rejected here because conform_panorama_frames bends frames only for the cylindrical choice and
  // would leave these flat.
  if (options.projection == PanoramaProjection::Spherical) {
    return Err(EngineError::InvalidParameter(
        "The spherical projection is not available; choose cylindrical or planar"));
  }
  ZAVREN_TRY(check_panorama_extent(frames));
  const std::vector<ImageRgba8> conformed = conform_panorama_frames(frames, options);
  ZAVREN_TRY(check_panorama_frames(conformed));
  const PanoramaPlacement placement = place_panorama_frames(conformed, options.match_exposure);

  const std::uint32_t height = conformed.front().height();
  // For frames at least 24 wide, an overlap is at most half the narrower one, so each frame ends
  // beyond its left neighbour and the last one marks the right edge.
  const std::uint64_t canvas_w64 = placement.offsets.back() + conformed.back().width();
  if (canvas_w64 > std::uint64_t{0xFFFFFFFFu}) {
    return Err(EngineError::InvalidParameter("Panorama too wide"));
  }
  const auto canvas_w = static_cast<std::uint32_t>(canvas_w64);
  // Three floats hold the weighted colour sums and the fourth the sum of weights, so all start at
  // zero.
  std::vector<float> canvas(std::size_t{canvas_w} * height * 4, 0.0f);

  const float feather = std::max(static_cast<float>(options.feather_px), kMinFeather);
  for (std::size_t i = 0; i < conformed.size(); ++i) {
    const ImageRgba8& f = conformed[i];
    const float gain = placement.gains[i];
    const bool first = i == 0;
    const bool last = i + 1 == conformed.size();
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* src = pixel(f, 0, y);
      float* dst = canvas.data() + (std::size_t{y} * canvas_w + placement.offsets[i]) * 4;
      for (std::uint32_t k = 0; k < f.width(); ++k) {
        const float weight = ramp_weight(k, f.width(), feather, first, last);
        for (int c = 0; c < 3; ++c) {
          // Capped before weighting, so a brightened highlight counts as plain white: 240 at gain
          // 1.2 would be 288 and pull the blend too bright.
          dst[k * 4 + c] += std::min(static_cast<float>(src[k * 4 + c]) * gain, 255.0f) * weight;
        }
        dst[k * 4 + 3] += weight;
      }
    }
  }

  std::vector<std::uint8_t> out(std::size_t{canvas_w} * height * 4);
  for (std::size_t p = 0; p < std::size_t{canvas_w} * height; ++p) {
    // Ramps in an overlap need not add up to 1, hence the division: 100 at weight 0.5 and 200 at
    // weight 1 give 250 / 1.5, stored as 167. The tiny floor turns a pixel that no frame covers
    // black instead of dividing by zero.
    const float wsum = std::max(canvas[p * 4 + 3], 0.00001f);
    for (int c = 0; c < 3; ++c) out[p * 4 + c] = to_byte(canvas[p * 4 + c] / wsum);
    out[p * 4 + 3] = 255;
  }
  return ImageRgba8::from_raw(canvas_w, height, std::move(out));
}

}  // namespace zavren::photo_merge
