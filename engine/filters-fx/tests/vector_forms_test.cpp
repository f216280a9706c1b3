// The vector forms of the looks and effect kinds against their plain forms: every look and every
// effect preset on the sizes where vector code goes wrong (a single pixel, odd widths that end
// inside a vector, one long row, one long column) within one level of the plain bytes, and the
// kinds with vector forms on a 24 MP picture.
#include "zavren/tool_common/vector_forms.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zavren/filters_fx/effects.hpp"
#include "zavren/filters_fx/looks.hpp"

namespace zavren::filters_fx {
namespace {

using contracts::ImageRgba8;

// Ramps and steps in every channel, alpha varied, a little noise so no two rows are alike.
ImageRgba8 picture(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      const std::uint32_t n = (x * 2654435761u) ^ (y * 40503u);
      p[0] = static_cast<std::uint8_t>(w > 1 ? x * 255 / (w - 1) : 200);
      p[1] = static_cast<std::uint8_t>(h > 1 ? y * 255 / (h - 1) : 90);
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13 + (n >> 28)) % 256);
      p[3] = static_cast<std::uint8_t>(255 - (x + y) % 64);
    }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

struct Size {
  std::uint32_t w, h;
};
constexpr Size kEdgeSizes[] = {{1, 1},   {2, 2},    {3, 7},    {17, 5},
                               {37, 29}, {149, 83}, {3000, 1}, {1, 3000}};

TEST(VectorForms, EveryLookStaysWithinTheToleranceOfThePlainFormOnEdgeSizes) {
  for (const Size& s : kEdgeSizes) {
    const ImageRgba8 src = picture(s.w, s.h);
    for (const LookPreset& look : look_presets()) {
      for (float strength : {85.0f, 100.0f}) {
        EXPECT_EQ(tool_common::vector_forms_within_tolerance(
                      [&] { return apply_look(src, look.params, strength); }),
                  "")
            << look.id << " at " << strength << " on " << s.w << "x" << s.h;
      }
    }
  }
}

TEST(VectorForms, EveryEffectStaysWithinTheToleranceOfThePlainFormOnEdgeSizes) {
  for (const Size& s : kEdgeSizes) {
    const ImageRgba8 src = picture(s.w, s.h);
    for (const FxPreset& p : fx_presets()) {
      const auto layer = preview_layer(p);
      EXPECT_EQ(tool_common::vector_forms_within_tolerance(
                    [&] { return render_fx_layer(src, p.render, layer); }),
                "")
          << p.id << " on " << s.w << "x" << s.h;
    }
  }
}

// The kinds and looks whose vector forms differ most from their plain code, at the export size.
TEST(VectorForms, TheVectorisedKindsStayWithinTheToleranceAt24Megapixels) {
  const ImageRgba8 src = picture(6000, 4000);
  for (const char* id :
       {"fx_orton_dream", "fx_tilt_shift_mini", "fx_lightning_storm", "fx_fog_ground",
        "fx_studio_smoke_white", "fx_sun_rays_tl", "fx_motion_blur_cine", "fx_radial_zoom_speed"}) {
    const FxPreset* p = find_fx_preset(id);
    ASSERT_NE(p, nullptr) << id;
    const auto layer = preview_layer(*p);
    EXPECT_EQ(tool_common::vector_forms_within_tolerance(
                  [&] { return render_fx_layer(src, p->render, layer); }),
              "")
        << id;
  }
  for (const char* id : {"sunset_golden_hour", "bw_classic_sepia", "cine_teal_orange"}) {
    const LookPreset* look = find_look_preset(id);
    ASSERT_NE(look, nullptr) << id;
    EXPECT_EQ(tool_common::vector_forms_within_tolerance(
                  [&] { return apply_look(src, look->params, 100.0f); }),
              "")
        << id;
  }
}

}  // namespace
}  // namespace zavren::filters_fx
