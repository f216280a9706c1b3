/*
 * Blends focus-bracketed frames into one picture that leans, pixel by pixel, towards the frame
 * with the strongest local detail. The frames are checked, brought to one size and optionally
 * aligned; then each gets a sharpness map, and the maps steer a weighted average of the colours.
 * All maps must be finished before blending starts, because a pixel's weights come from comparing
 * the same index across every map. Both stages run in parallel without locks, since a task writes
 * only its own maps or output rows.
 */
#include <algorithm>
#include <cmath>

#include "merge_checks.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/photo_merge/frames.hpp"
#include "zavren/photo_merge/merges.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::photo_merge {

namespace {

std::vector<float> luma_plane(const ImageRgba8& frame, std::size_t count) {
  std::vector<float> luma(count);
  const std::uint8_t* px = frame.data().data();
  for (std::size_t i = 0; i < count; ++i) {
    luma[i] = contracts::luma_rec601(px[i * 4], px[i * 4 + 1], px[i * 4 + 2]) / 255.0f;
  }
  return luma;
}

// Absolute response of the four-neighbour Laplacian: flat areas and even ramps give 0, a lone
// pixel of 1 on black gives 4. The outermost pixels lack a neighbour and stay 0. Writing the
// bounds as y + 1 < h avoids the unsigned wrap that h - 1 would have at zero.
std::vector<float> laplacian_magnitude(const std::vector<float>& l, std::uint32_t w,
                                       std::uint32_t h) {
  std::vector<float> lap(std::size_t{w} * h, 0.0f);
  for (std::uint32_t y = 1; y + 1 < h; ++y) {
    const float* up = l.data() + std::size_t{y - 1} * w;
    const float* row = l.data() + std::size_t{y} * w;
    const float* down = l.data() + std::size_t{y + 1} * w;
    float* out = lap.data() + std::size_t{y} * w;
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
      out[x] = std::abs(4.0f * row[x] - row[x - 1] - row[x + 1] - up[x] - down[x]);
    }
  }
  return lap;
}

// Averages over a square around each pixel, so that one noisy pixel does not decide which frame
// wins. Positions past an edge repeat the edge value, which keeps the divisor constant. The cost
// grows with the square: radius 5 reads 121 values per pixel.
std::vector<float> window_mean(const std::vector<float>& lap, std::uint32_t w, std::uint32_t h,
                               std::int64_t radius) {
  std::vector<float> mean(std::size_t{w} * h);
  const auto samples = static_cast<float>((2 * radius + 1) * (2 * radius + 1));
  const auto last_x = static_cast<std::int64_t>(w) - 1;
  const auto last_y = static_cast<std::int64_t>(h) - 1;
  for (std::int64_t y = 0; y <= last_y; ++y) {
    for (std::int64_t x = 0; x <= last_x; ++x) {
      float sum = 0.0f;
      for (std::int64_t dy = -radius; dy <= radius; ++dy) {
        const float* row = lap.data() + std::clamp<std::int64_t>(y + dy, 0, last_y) * w;
        for (std::int64_t dx = -radius; dx <= radius; ++dx) {
          sum += row[std::clamp<std::int64_t>(x + dx, 0, last_x)];
        }
      }
      mean[static_cast<std::size_t>(y * w + x)] = sum / samples;
    }
  }
  return mean;
}

void blend_row(std::span<const ImageRgba8> frames, std::span<const std::vector<float>> maps,
               float temperature, std::uint32_t w, std::uint32_t y, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < w; ++x) {
    const std::size_t i = std::size_t{y} * w + x;
    float sharpest = 0.0f;
    for (const std::vector<float>& map : maps) sharpest = std::max(sharpest, map[i]);
    float sums[3] = {0.0f, 0.0f, 0.0f};
    float weights = 0.0f;
    for (std::size_t j = 0; j < frames.size(); ++j) {
      // Subtracting the sharpest value gives the best frame a weight of exactly 1, so the sum of
      // weights cannot be zero. At temperature 0.04, a frame 0.04 less sharp weighs about 0.37 and
      // one 0.2 less sharp about 0.007.
      const float weight = std::exp((maps[j][i] - sharpest) / temperature);
      const std::uint8_t* p = frames[j].data().data() + i * 4;
      for (int c = 0; c < 3; ++c) sums[c] += weight * static_cast<float>(p[c]);
      weights += weight;
    }
    for (int c = 0; c < 3; ++c) out[std::size_t{x} * 4 + c] = to_byte(sums[c] / weights);
    out[std::size_t{x} * 4 + 3] = 255;
  }
}

}  // namespace

// Smoothness 0 gives 0.04 and 100 gives 0.29; the higher the value, the more evenly the frames
// mix. The floor of 0.02 keeps blend_row's divisor positive for negative settings.
float focus_temperature(float blend_smoothness) {
  return std::max(blend_smoothness / 100.0f * 0.25f + 0.04f, 0.02f);
}

std::vector<float> focus_sharpness_map(const ImageRgba8& frame, std::uint32_t width,
                                       std::uint32_t height, std::uint64_t radius) {
  const std::size_t count = std::size_t{width} * height;
  if (count == 0 || frame.data().size() < count * 4) return std::vector<float>(count, 0.0f);
  // A radius of 0 becomes 1, a 3 x 3 window, and anything above 5 becomes 5. Clamping precedes the
  // cast, so a huge unsigned value cannot turn negative.
  const auto rho = static_cast<std::int64_t>(std::clamp<std::uint64_t>(radius, 1, 5));
  return window_mean(laplacian_magnitude(luma_plane(frame, count), width, height), width, height,
                     rho);
}

Result<ImageRgba8, EngineError> stack_focus(std::span<const ImageRgba8> input,
                                            const FocusStackOptions& options) {
  ZAVREN_TRY(
      check_merge_frames(input, "Focus Stacking requires at least 2 focus-bracketed images"));
  ZAVREN_TRY(check_merge_memory(MergeKind::FocusStack, merge_frame_pixels(input)));
  std::vector<ImageRgba8> frames = conform_frames_to_first(input);
  if (options.align_frames) {
    const ImageRgba8 reference = frames.front();
    for (std::size_t j = 1; j < frames.size(); ++j) {
      // Every frame is matched to the first one directly, so errors do not add up along the stack.
      frames[j] = align_frame_to_reference(reference, frames[j], kFocusMaxShift);
    }
  }
  const std::uint32_t w = frames.front().width();
  const std::uint32_t h = frames.front().height();

  // Sized up front so that parallel tasks assign separate elements and the vector never grows
  // under them.
  std::vector<std::vector<float>> maps(frames.size());
  support::parallel_rows(
      static_cast<std::uint32_t>(frames.size()),
      [&](std::uint32_t j0, std::uint32_t j1) {
        for (std::uint32_t j = j0; j < j1; ++j) {
          maps[j] = focus_sharpness_map(frames[j], w, h, options.sharpness_radius);
        }
      },
      1);

  const float temperature = focus_temperature(options.blend_smoothness);
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      blend_row(frames, maps, temperature, w, y, out.data() + std::size_t{y} * w * 4);
    }
  });
  return ImageRgba8::from_raw(w, h, std::move(out));
}

}  // namespace zavren::photo_merge
