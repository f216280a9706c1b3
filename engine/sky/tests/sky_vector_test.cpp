// The sky's vector form against its plain form: every preset, with a subject matte, relight and
// the water reflection on, on the sizes where vector code goes wrong (a single pixel, odd widths,
// one long row) and at 24 MP, within one level of the plain bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zavren/sky/sky.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::sky {
namespace {

using contracts::ImageRgba8;
using contracts::SkyPreset;

// A blue sky, a grey-blue lake and brown ground, with a little texture in every row.
ImageRgba8 landscape(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      const auto t = static_cast<std::uint8_t>((x * 7 + y * 3) & 31);
      const std::uint32_t band = h > 1 ? y * 100 / (h - 1) : (x % 3) * 40;
      if (band < 55) {
        p[0] = 130 + t, p[1] = 170 + t, p[2] = 225 + t % 30;
      } else if (band < 75) {
        p[0] = 90 + t, p[1] = 120 + t, p[2] = 160;
      } else {
        p[0] = 110 + t, p[1] = 80 + t, p[2] = 50;
      }
      p[3] = 255;
    }
  return std::move(*ImageRgba8::from_raw(w, h, std::move(px)));
}

analysis::AiVisionMaskPack figure() {
  analysis::AiVisionMaskPack pack;
  pack.matte_w = 97;
  pack.matte_h = 61;
  pack.subject_matte.resize(97 * 61);
  for (std::uint32_t y = 0; y < 61; ++y)
    for (std::uint32_t x = 0; x < 97; ++x) {
      const float p = (x / 96.0f - 0.5f) / 0.2f, q = (y / 60.0f - 0.6f) / 0.35f;
      pack.subject_matte[y * 97 + x] = static_cast<std::uint8_t>(p * p + q * q < 1.0f ? 255 : 40);
    }
  return pack;
}

constexpr SkyPreset kPresets[] = {SkyPreset::GoldenSunset,        SkyPreset::AlpineBlue,
                                  SkyPreset::DramaticStorm,       SkyPreset::CottonCandyDusk,
                                  SkyPreset::NordicMist,          SkyPreset::StarryMilkyWay,
                                  SkyPreset::MediterraneanCumulus};

TEST(SkyVectorForm, EveryPresetStaysWithinTheToleranceOfThePlainForm) {
  struct Size {
    std::uint32_t w, h;
  };
  const std::optional<analysis::AiVisionMaskPack> pack = figure();
  for (const Size s :
       {Size{1, 1}, Size{2, 2}, Size{17, 9}, Size{149, 83}, Size{3000, 1}, Size{1, 500}}) {
    const ImageRgba8 photo = landscape(s.w, s.h);
    for (SkyPreset preset : kPresets) {
      contracts::SkyReplaceSettings settings;
      settings.preset = preset;
      settings.scene_relight = 60;
      settings.water_reflection = 80;
      settings.shift_x = -0.3f;
      for (const auto& matte : {std::optional<analysis::AiVisionMaskPack>{}, pack}) {
        EXPECT_EQ(tool_common::vector_forms_within_tolerance(
                      [&] { return *replace_sky(photo, settings, matte); }),
                  "")
            << static_cast<int>(preset) << " on " << s.w << "x" << s.h;
      }
    }
  }
}

TEST(SkyVectorForm, StaysWithinTheToleranceAt24Megapixels) {
  const ImageRgba8 photo = landscape(6000, 4000);
  const std::optional<analysis::AiVisionMaskPack> pack = figure();
  for (SkyPreset preset : {SkyPreset::GoldenSunset, SkyPreset::StarryMilkyWay}) {
    contracts::SkyReplaceSettings settings;
    settings.preset = preset;
    settings.water_reflection = 80;
    EXPECT_EQ(tool_common::vector_forms_within_tolerance(
                  [&] { return *replace_sky(photo, settings, pack); }),
              "")
        << static_cast<int>(preset);
  }
}

}  // namespace
}  // namespace zavren::sky
