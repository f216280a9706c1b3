/*
 * Applies crop, rotation, perspective and lens distortion in one resampling pass. It works
 * backwards: each output pixel centre is placed in the crop, divided by the perspective term,
 * turned, scaled radially and then read from the source as a blend of four pixels. Until that last
 * read, coordinates run from -1 to 1 over the photo. Rows are filled in parallel, which works
 * because each band writes only its own rows and the source is just read.
 */
#include "zavren/preview_tone/optics_crop.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zavren/support/parallel.hpp"

namespace zavren::preview_tone {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

bool geometry_neutral(const contracts::OpticsCrop& c) {
  return std::abs(c.rotation_deg) < 0.001f && std::abs(c.lens_distortion) < 0.001f &&
         std::abs(c.vertical_perspective) < 0.001f && std::abs(c.horizontal_perspective) < 0.001f &&
         std::abs(c.crop_x) < 0.0001f && std::abs(c.crop_y) < 0.0001f &&
         std::abs(c.crop_w - 1.0f) < 0.0001f && std::abs(c.crop_h - 1.0f) < 0.0001f;
}

std::uint8_t to_byte(float value) {
  // Clamping first leaves 255 without a fraction, so whole + 1 cannot pass 255; 254.7 gives 255.
  const float v = std::clamp(value, 0.0f, 255.0f);
  // Halves away from zero; v - whole is exact for floats in 0..255.
  const int whole = static_cast<int>(v);
  return static_cast<std::uint8_t>(v - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole);
}

// Short sides are enlarged: 0.5 of 20 pixels is 10, returned as 16.
std::uint32_t output_side(float fraction, std::uint32_t side) {
  const float scaled = std::round(fraction * static_cast<float>(side));
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(scaled), 16);
}

}  // namespace

// Neutral settings or a tiny photo return the input with its alpha; a resampled result is opaque.
Result<ImageRgba8, EngineError> apply_optics_crop(const ImageRgba8& image,
                                                  const contracts::OpticsCrop& optics) {
  const std::uint32_t W = image.width();
  const std::uint32_t H = image.height();
  // A turned crop stays inside the turned photo, so no edge is smeared out of its border.
  const contracts::OpticsCrop c = optics.kept_inside(W, H);
  // Below 2 pixels the source clamp range 0..W − 1.001 is empty: nothing can be resampled.
  if (geometry_neutral(c) || W < 2 || H < 2) return image;
  if (image.data().size() != std::size_t{W} * H * 4) {
    return Err(EngineError::InvalidParameter("Optics crop: pixel buffer does not match the size"));
  }

  const std::uint32_t w = output_side(c.crop_w, W);
  const std::uint32_t h = output_side(c.crop_h, H);
  // The mapping runs from output to source, hence the minus: a positive angle turns the photo
  // clockwise.
  const float theta = -c.rotation_deg * 0.017453292f;
  const float cos_t = std::cos(theta);
  const float sin_t = std::sin(theta);
  const float aspect = static_cast<float>(W) / static_cast<float>(H);
  const float kv = c.vertical_perspective / 140.0f;
  const float kh = c.horizontal_perspective / 140.0f;
  const float kl = c.lens_distortion / 180.0f;
  const float max_x = static_cast<float>(W) - 1.001f;
  const float max_y = static_cast<float>(H) - 1.001f;

  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
  const std::uint8_t* src = image.data().data();
  const std::size_t stride = std::size_t{W} * 4;
  support::parallel_rows(h, [&](std::uint32_t j0, std::uint32_t j1) {
    for (std::uint32_t j = j0; j < j1; ++j) {
      const float ny =
          ((static_cast<float>(j) + 0.5f) / static_cast<float>(h) * c.crop_h + c.crop_y) * 2.0f -
          1.0f;
      const float pv = kv * ny + 1.0f;
      std::uint8_t* row = out.data() + std::size_t{j} * w * 4;
      for (std::uint32_t i = 0; i < w; ++i) {
        const float nx =
            ((static_cast<float>(i) + 0.5f) / static_cast<float>(w) * c.crop_w + c.crop_x) * 2.0f -
            1.0f;
        // The floor keeps the divisor positive and limits the stretch to fourfold.
        const float P = std::max(kh * nx + pv, 0.25f);
        // Scaling x by the aspect puts both axes in half-heights, so the turn does not skew; xr is
        // scaled back afterwards.
        const float u = aspect * nx / P;
        const float v = ny / P;
        const float yr = u * sin_t + v * cos_t;
        const float xr = (u * cos_t - v * sin_t) / aspect;
        // Distortion 90 makes kl 0.5: k is 1 at the centre, 1.5 at the middle of an edge and 2 in
        // a corner, so positive values read farther out.
        const float k = 1.0f + (xr * xr + yr * yr) * kl;
        // Back to pixel indices, whose centres lie at halves: the middle of a 100-pixel row is
        // 49.5, an equal blend of pixels 49 and 50.
        const float sx =
            std::clamp((xr * k * 0.5f + 0.5f) * static_cast<float>(W) - 0.5f, 0.0f, max_x);
        const float sy =
            std::clamp((yr * k * 0.5f + 0.5f) * static_cast<float>(H) - 0.5f, 0.0f, max_y);
        const std::uint32_t x0 = static_cast<std::uint32_t>(sx);
        const std::uint32_t y0 = static_cast<std::uint32_t>(sy);
        // On very wide photos max_x rounds to W - 1 in float, and without the min x1 would then
        // lie past the row.
        const std::uint32_t x1 = std::min(x0 + 1, W - 1);
        const std::uint32_t y1 = std::min(y0 + 1, H - 1);
        const float fx = sx - static_cast<float>(x0);
        const float fy = sy - static_cast<float>(y0);
        const std::uint8_t* p00 = src + y0 * stride + std::size_t{x0} * 4;
        const std::uint8_t* p10 = src + y0 * stride + std::size_t{x1} * 4;
        const std::uint8_t* p01 = src + y1 * stride + std::size_t{x0} * 4;
        const std::uint8_t* p11 = src + y1 * stride + std::size_t{x1} * 4;
        std::uint8_t* o = row + std::size_t{i} * 4;
        for (int ch = 0; ch < 3; ++ch) {
          const float top = (1.0f - fx) * p00[ch] + fx * p10[ch];
          const float bottom = (1.0f - fx) * p01[ch] + fx * p11[ch];
          o[ch] = to_byte((1.0f - fy) * top + fy * bottom);
        }
        o[3] = 255;
      }
    }
  });
  return ImageRgba8::from_raw(w, h, std::move(out));
}

}  // namespace zavren::preview_tone
