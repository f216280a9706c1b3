/*
 * Checks that a subject matte made from a framed photo can be mapped back onto the uncropped
 * photo. A synthetic disc is sent through crop, rotation, lens and canvas growth, its red channel
 * stands in for the matte an analysis would return, and the carried result is compared with the
 * disc itself. The same matte merely stretched to the photo's size has to score clearly worse,
 * which shows that the first comparison can fail. A second test covers neutral framing and a matte
 * whose length does not fit its size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/backdrops/backdrops.hpp"
#include "zavren/contracts/denoise_expand.hpp"
#include "zavren/contracts/optics_crop.hpp"
#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/preview_tone/optics_crop.hpp"

namespace zavren::backdrops {
namespace {

using analysis::AiVisionMaskPack;

// A grey disc on black: the subject of the uncropped photo.
ImageRgba8 disc(std::uint32_t w, std::uint32_t h, float cx, float cy, float r) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float dx = static_cast<float>(x) - cx;
      const float dy = static_cast<float>(y) - cy;
      const std::uint8_t v = dx * dx + dy * dy < r * r ? 255 : 0;
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

// The matte an analysis of `framed` would give: its red bytes.
AiVisionMaskPack matte_from(const ImageRgba8& framed) {
  AiVisionMaskPack pack;
  pack.matte_w = framed.width();
  pack.matte_h = framed.height();
  for (std::size_t i = 0; i < framed.data().size(); i += 4)
    pack.subject_matte.push_back(framed.data()[i]);
  return pack;
}

// Share of the source's subject pixels, within the area the frame shows, that the carried
// matte also calls subject, and the count of pixels that disagree at all.
double overlap(const ImageRgba8& source, const AiVisionMaskPack& carried) {
  // Intersection over union, so missed subject and false subject both lower the score: 90 shared
  // pixels out of 100 marked by either side give 0.9. The carried matte must have the source's
  // dimensions, because one index addresses both.
  std::size_t both = 0, either = 0;
  for (std::size_t i = 0; i < carried.subject_matte.size(); ++i) {
    // Resampling leaves soft edges, so both sides are cut at half before they are compared.
    const bool a = source.data()[i * 4] > 127;
    const bool b = carried.subject_matte[i] > 127;
    both += a && b;
    either += a || b;
  }
  return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

TEST(SourceFrameMatte, FramingsCarryTheSubjectBack) {
  const ImageRgba8 source = disc(240, 160, 110, 85, 30);
  struct Case {
    const char* what;
    contracts::OpticsCrop optics;
    contracts::EdgeExpandSettings expand;
  };
  contracts::OpticsCrop crop_rotate;
  crop_rotate.crop_x = 0.1f;
  crop_rotate.crop_y = 0.15f;
  crop_rotate.crop_w = 0.8f;
  crop_rotate.crop_h = 0.75f;
  crop_rotate.rotation_deg = 5.0f;
  contracts::OpticsCrop perspective = crop_rotate;
  perspective.vertical_perspective = 20.0f;
  perspective.horizontal_perspective = -15.0f;
  contracts::OpticsCrop lens = crop_rotate;
  lens.lens_distortion = -30.0f;
  contracts::EdgeExpandSettings grow;
  grow.enabled = true;
  grow.left_pct = 20.0f;
  grow.top_pct = 10.0f;
  const Case cases[] = {
      {"crop and 5 degrees", crop_rotate, {}}, {"perspective", perspective, {}}, {"lens", lens, {}},
      {"canvas grown", crop_rotate, grow},     {"canvas grown only", {}, grow},
  };
  for (const Case& c : cases) {
    ImageRgba8 framed = preview_tone::apply_optics_crop(source, c.optics).value();
    // Growth is applied to the already cropped photo, so mapping back has to undo the growth first
    // and the optics second.
    if (c.expand.is_active())
      framed = denoise_expand::expand_canvas_preview(framed, c.expand).value();
    const auto carried =
        subject_matte_in_source_frame(matte_from(framed), c.optics, c.expand, 240, 160);
    ASSERT_TRUE(carried) << c.what;
    ASSERT_EQ(carried->matte_w, 240u);
    // The disc covers about π · 30² ≈ 2827 pixels and has an outline of about 188, so 0.96 allows
    // roughly 113 wrong pixels, less than one per pixel of outline.
    EXPECT_GT(overlap(source, *carried), 0.96) << c.what;
    // Read as it was made (without carrying it back), the matte is off.
    if (!c.optics.is_neutral()) {
      AiVisionMaskPack as_is = matte_from(framed);
      AiVisionMaskPack stretched;
      stretched.matte_w = 240;
      stretched.matte_h = 160;
      for (std::uint32_t y = 0; y < 160; ++y) {
        for (std::uint32_t x = 0; x < 240; ++x) {
          // Nearest sample by integer division. With a matte 192 wide, x = 239 gives 239 · 192 /
          // 240 = 191, the last column, so the index stays inside.
          const auto mx = x * as_is.matte_w / 240;
          const auto my = y * as_is.matte_h / 160;
          stretched.subject_matte.push_back(as_is.subject_matte[my * as_is.matte_w + mx]);
        }
      }
      EXPECT_LT(overlap(source, stretched), 0.8) << c.what;
    }
  }
}

TEST(SourceFrameMatte, NeutralFramingAndUnusableMattes) {
  AiVisionMaskPack pack;
  pack.matte_w = 4;
  pack.matte_h = 2;
  pack.subject_matte = {0, 255, 255, 0, 0, 255, 255, 0};
  // The 4 × 2 matte must come back byte for byte and not enlarged to 400 × 200.
  const auto same = subject_matte_in_source_frame(pack, {}, {}, 400, 200);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->subject_matte, pack.subject_matte);
  // Seven bytes no longer fill 4 × 2, and the call must give no result.
  pack.subject_matte.pop_back();
  EXPECT_FALSE(subject_matte_in_source_frame(pack, {}, {}, 400, 200));
}

}  // namespace
}  // namespace zavren::backdrops
