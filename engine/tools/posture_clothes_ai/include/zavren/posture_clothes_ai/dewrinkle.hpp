// Clothing de-wrinkle: splits the image into a coarse base, a middle band (folds and creases)
// and a fine band (lace, knit, print) with box blurs, and on the pixels a clothing mask selects
// weakens the middle band by the de-wrinkle amount and the fine band only as far as lace
// preservation allows.
//
// Thread safety: stateless; may run on any thread. Passes run on the data-parallel pool; the
// bytes do not depend on the number of threads.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/contracts/ai_posture_clothes.hpp"
#include "zavren/contracts/image_view.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::posture_clothes_ai {

// Separable running-mean box blur of an RGB float view (rows may be strided) as packed floats;
// positions outside a row or column take its nearest end pixel. A copy for radius 0.
std::vector<float> box_blur_rgb(contracts::ConstRgbF32View rgb, int radius);

// The w × h 8-bit mask at the start of `bytes` (an analysis map as stored) as a plane view; an
// empty view, which every sampler reads as 0, when a side is 0 or `bytes` holds fewer than
// w × h.
inline contracts::ConstPlane8View mask_plane(std::uint32_t w, std::uint32_t h,
                                             std::span<const std::uint8_t> bytes) {
  if (w == 0 || h == 0 || bytes.size() < std::size_t{w} * h) return {};
  return contracts::plane_view(bytes, w, h);
}

// An 8-bit mask sampled bilinearly at the normalised position (u, v), as 0..1; 0 for an empty
// mask.
inline float sample_mask_bilinear(contracts::ConstPlane8View mask, float u, float v) {
  if (mask.empty()) return 0.0f;
  const std::uint32_t w = mask.width();
  const std::uint32_t h = mask.height();
  const float x = std::clamp(std::isnan(u) ? 0.0f : u, 0.0f, 1.0f) * static_cast<float>(w - 1);
  const float y = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * static_cast<float>(h - 1);
  const auto x0 = static_cast<std::uint32_t>(std::floor(x));
  const auto y0 = static_cast<std::uint32_t>(std::floor(y));
  const std::uint32_t x1 = std::min(x0 + 1, w - 1);
  const std::uint32_t y1 = std::min(y0 + 1, h - 1);
  const float tx = x - static_cast<float>(x0);
  const float ty = y - static_cast<float>(y0);
  auto at = [&](std::uint32_t xx, std::uint32_t yy) {
    return mask.data()[std::size_t{yy} * mask.stride() + xx] / 255.0f;
  };
  return at(x0, y0) * (1 - tx) * (1 - ty) + at(x1, y0) * tx * (1 - ty) +
         at(x0, y1) * (1 - tx) * ty + at(x1, y1) * tx * ty;
}

// An 8-bit mask resampled to the plane `out` (w × h, one channel; another is a bounds failure):
// out pixel (x, y) is exactly sample_mask_bilinear(mask, x / max(w - 1, 1), y / max(h - 1, 1)).
void resample_mask_bilinear(contracts::ConstPlane8View mask, contracts::PlaneF32View out);

// The clothing mask (w × h values, 0..1): parsing class 16 where there is a parsing map, the
// subject matte below the chin row otherwise, a centred fallback without an analysis; skin
// colours are never clothing.
std::vector<float> build_clothing_mask(const contracts::ImageRgba8& image,
                                       const analysis::AiVisionMaskPack* pack, float chin_row);

// The same de-wrinkle of the RGBA view `rgba` written to `out`, a view of the same size: either
// of the same pixels (the image is changed in place) or of pixels not overlapping them. Both
// views are packed (no gap between rows); other views are a bounds failure.
void dewrinkle_clothing(contracts::ConstRgba8View rgba,
                        const contracts::AiPostureClothesSettings& settings,
                        const analysis::AiVisionMaskPack* pack, float chin_row,
                        contracts::Rgba8View out);

namespace detail {

// The clothing mask of build_clothing_mask a row at a time, with what depends on the image size,
// the analysis and the chin row formed once (the posture pass forms each row as soon as its warp
// has written it). Rows may be formed on any thread, in any order.
class ClothingMaskRows {
 public:
  ClothingMaskRows(std::uint32_t w, std::uint32_t h, const analysis::AiVisionMaskPack* pack,
                   float chin_row);

  // Row y of the mask of the w × h RGBA bytes `rgba` (only row y is read) into `out` (w
  // values); `first` and `last` become the row's first and last column above 0.005, or -1.
  void row(const std::uint8_t* rgba, std::uint32_t y, float* out, std::int64_t& first,
           std::int64_t& last) const;

 private:
  std::uint32_t w_;
  std::uint32_t h_;
  const analysis::AiVisionMaskPack* pack_;
  float chin_row_;
  float fw_ = 1.0f;
  float fh_ = 1.0f;
  bool parsing_ok_ = false;
  bool matte_ok_ = false;
  bool matte_bytes_ = false;
  bool vectors_ = false;  // the vector forms may take the row
  std::vector<std::uint32_t> parsing_col_;
  std::vector<std::int32_t> tap0_;
  std::vector<std::int32_t> tap1_;
  std::vector<float> tap_t_;
};

// The de-wrinkle of the RGBA view `rgba` into `out` (a view of the same size, of the same pixels
// or of pixels not overlapping them; both packed, other views are a bounds failure) with the
// clothing mask already formed: row y's values from column row_first[y] to row_last[y] (no row
// when it is -1; no other value is read). `settings` sanitised.
void dewrinkle_masked(contracts::ConstRgba8View rgba,
                      const contracts::AiPostureClothesSettings& settings, const float* mask,
                      const std::int64_t* row_first, const std::int64_t* row_last,
                      contracts::Rgba8View out);

}  // namespace detail

// A new image with creases in clothing smoothed; pixels outside the mask keep all four bytes,
// changed pixels become opaque.
tool_common::ImageResult dewrinkle_clothing(const contracts::ImageRgba8& image,
                                            const contracts::AiPostureClothesSettings& settings,
                                            const analysis::AiVisionMaskPack* pack, float chin_row);

}  // namespace zavren::posture_clothes_ai
