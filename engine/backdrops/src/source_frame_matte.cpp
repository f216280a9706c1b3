// The subject matte of a framed analysis carried back into the photo's own frame.
//
// The analysis looks at the photo as the preview frames it: the geometry and crop of
// preview_tone::apply_optics_crop, then the canvas grown by denoise_expand::expand_canvas_preview.
// A backdrop is composed on the uncropped photo, so each of its pixels asks where it landed in that
// framed picture: the crop's mapping run backwards (perspective and rotation exactly, the radial
// lens term by Newton steps).
#include <algorithm>
#include <cmath>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/backdrops/backdrops.hpp"
#include "zavren/contracts/denoise_expand.hpp"
#include "zavren/contracts/optics_crop.hpp"
#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::backdrops {

namespace {

// Where the source position (x, y) in pixels sits in the framed picture, as a fraction of its
// width and height; false when no framed pixel maps there.
struct Framing {
  float W, H, aspect;
  float cos_t, sin_t;
  float kv, kh, kl;
  float crop_x, crop_y, crop_w, crop_h;

  bool frame_position(float x, float y, float& fx, float& fy) const {
    const float xs = ((x + 0.5f) / W - 0.5f) * 2.0f;
    const float ys = ((y + 0.5f) / H - 0.5f) * 2.0f;
    float xr = xs;
    float yr = ys;
    if (kl != 0.0f) {
      const float rs = std::sqrt(xs * xs + ys * ys);
      if (rs > 0.0f) {
        float r = rs;
        for (int step = 0; step < 12; ++step) {
          const float slope = 1.0f + 3.0f * kl * r * r;
          if (slope <= 0.0f) return false;
          r -= (r + kl * r * r * r - rs) / slope;
        }
        if (!(r >= 0.0f)) return false;
        xr = xs * r / rs;
        yr = ys * r / rs;
      }
    }
    const float a = xr * aspect;
    const float u = a * cos_t + yr * sin_t;
    const float v = -a * sin_t + yr * cos_t;
    const float denominator = 1.0f - kh * u / aspect - kv * v;
    if (denominator <= 0.0f) return false;
    const float P = 1.0f / denominator;
    if (P < 0.25f) return false;
    const float nx = u * P / aspect;
    const float ny = v * P;
    fx = ((nx + 1.0f) * 0.5f - crop_x) / crop_w;
    fy = ((ny + 1.0f) * 0.5f - crop_y) / crop_h;
    return true;
  }
};

// The matte's value at a fraction of its width and height, bilinear between its samples.
float sample_matte(const analysis::AiVisionMaskPack& pack, float fx, float fy) {
  const float mx = std::clamp(fx * static_cast<float>(pack.matte_w) - 0.5f, 0.0f,
                              static_cast<float>(pack.matte_w - 1));
  const float my = std::clamp(fy * static_cast<float>(pack.matte_h) - 0.5f, 0.0f,
                              static_cast<float>(pack.matte_h - 1));
  const auto x0 = static_cast<std::uint32_t>(mx);
  const auto y0 = static_cast<std::uint32_t>(my);
  const std::uint32_t x1 = std::min(x0 + 1, pack.matte_w - 1);
  const std::uint32_t y1 = std::min(y0 + 1, pack.matte_h - 1);
  const float ax = mx - static_cast<float>(x0);
  const float ay = my - static_cast<float>(y0);
  const std::uint8_t* m = pack.subject_matte.data();
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    return static_cast<float>(m[std::size_t{y} * pack.matte_w + x]);
  };
  const float top = at(x0, y0) * (1.0f - ax) + at(x1, y0) * ax;
  const float bottom = at(x0, y1) * (1.0f - ax) + at(x1, y1) * ax;
  return top * (1.0f - ay) + bottom * ay;
}

}  // namespace

std::optional<analysis::AiVisionMaskPack> subject_matte_in_source_frame(
    const analysis::AiVisionMaskPack& pack, const contracts::OpticsCrop& optics,
    const contracts::EdgeExpandSettings& expand, std::uint32_t source_w, std::uint32_t source_h) {
  if (pack.matte_w == 0 || pack.matte_h == 0 ||
      pack.subject_matte.size() != std::size_t{pack.matte_w} * pack.matte_h) {
    return std::nullopt;
  }
  const bool grown = expand.is_active();
  const contracts::OpticsCrop c = optics.kept_inside(source_w, source_h);
  const bool framed = !optics.is_neutral() && source_w >= 2 && source_h >= 2;
  if ((!framed && !grown) || source_w == 0 || source_h == 0) return pack;

  // The framed picture's size, as the crop makes it, and the margins the expansion adds to it.
  std::uint32_t w = source_w;
  std::uint32_t h = source_h;
  if (framed) {
    w = std::max<std::uint32_t>(
        static_cast<std::uint32_t>(std::round(c.crop_w * static_cast<float>(source_w))), 16);
    h = std::max<std::uint32_t>(
        static_cast<std::uint32_t>(std::round(c.crop_h * static_cast<float>(source_h))), 16);
  }
  denoise_expand::ExpandMargins m{};
  if (grown) m = denoise_expand::expand_margins(expand.clamped(), w, h);
  const float total_w = static_cast<float>(w + m.left + m.right);
  const float total_h = static_cast<float>(h + m.top + m.bottom);

  const float theta = -c.rotation_deg * 0.017453292f;
  Framing f{static_cast<float>(source_w),
            static_cast<float>(source_h),
            static_cast<float>(source_w) / static_cast<float>(source_h),
            std::cos(theta),
            std::sin(theta),
            c.vertical_perspective / 140.0f,
            c.horizontal_perspective / 140.0f,
            c.lens_distortion / 180.0f,
            c.crop_x,
            c.crop_y,
            c.crop_w,
            c.crop_h};
  if (!framed) f = Framing{f.W, f.H, f.aspect, 1, 0, 0, 0, 0, 0, 0, 1, 1};

  analysis::AiVisionMaskPack out = pack;
  out.matte_w = source_w;
  out.matte_h = source_h;
  out.subject_matte.assign(std::size_t{source_w} * source_h, 0);
  support::parallel_rows(source_h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* row = out.subject_matte.data() + std::size_t{y} * source_w;
      for (std::uint32_t x = 0; x < source_w; ++x) {
        float fx = 0.0f;
        float fy = 0.0f;
        if (!f.frame_position(static_cast<float>(x), static_cast<float>(y), fx, fy)) continue;
        if (fx < 0.0f || fx > 1.0f || fy < 0.0f || fy > 1.0f) continue;
        // From the framed picture into the grown canvas the analysis saw.
        const float gx = (static_cast<float>(m.left) + fx * static_cast<float>(w)) / total_w;
        const float gy = (static_cast<float>(m.top) + fy * static_cast<float>(h)) / total_h;
        row[x] = static_cast<std::uint8_t>(std::lround(sample_matte(pack, gx, gy)));
      }
    }
  });
  return out;
}

}  // namespace zavren::backdrops
