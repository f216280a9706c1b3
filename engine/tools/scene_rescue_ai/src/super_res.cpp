#include "zavren/scene_rescue_ai/super_res.hpp"

#include <algorithm>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/scene_rescue_ai/night_deblur.hpp"

namespace zavren::scene_rescue_ai {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

constexpr std::uint32_t kMaxSide = 24000;

}  // namespace

UpscaleSize super_res_target_size(std::uint32_t width, std::uint32_t height, std::uint8_t factor) {
  const std::uint64_t f = factor >= 4 ? 4 : 2;
  const std::uint64_t w = std::uint64_t{width} * f;
  const std::uint64_t h = std::uint64_t{height} * f;
  const std::uint64_t longer = std::max(w, h);
  if (longer <= kMaxSide) return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  // Capping each side on its own would stretch the photo: the longer side takes the cap and the
  // other follows in proportion (at least one pixel). An image already at the cap keeps its size.
  if (std::max(width, height) >= kMaxSide) return {width, height};
  const auto fit = [&](std::uint64_t side) {
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>((side * kMaxSide + longer / 2) / longer, 1));
  };
  return {fit(w), fit(h)};
}

tool_common::ImageResult super_res_upscale(ImageRgba8 image, std::uint8_t factor) {
  if (factor <= 1) return image;
  // An image value always holds exactly width × height × 4 bytes; one without pixels has none
  // to enlarge.
  if (image.empty() || image.width() == 0 || image.height() == 0) {
    return Err(EngineError::Export("Invalid RGBA buffer for super-res upscale"));
  }
  const UpscaleSize size = super_res_target_size(image.width(), image.height(), factor);
  if (size.width == image.width() && size.height == image.height()) return image;
  const ImageRgba8 big = raw_io::resize_lanczos3(image, size.width, size.height);
  return rescue_night_and_deblur(big, 0.0f, factor >= 4 ? 42.0f : 28.0f);
}

}  // namespace zavren::scene_rescue_ai
