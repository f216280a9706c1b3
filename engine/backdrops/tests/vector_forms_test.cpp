// The vector forms of the procedural backdrop and the compositor against their plain forms: every
// style, and the compositor with every step on, turned and mirrored, on the sizes where vector
// code goes wrong (a single pixel, odd widths, one long row) and at 24 MP, within one level of
// the plain bytes.
#include "zavren/tool_common/vector_forms.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/backdrops/backdrops.hpp"

namespace zavren::backdrops {
namespace {

using contracts::BackdropComposeSettings;
using contracts::ImageRgba8;
using Style = contracts::ProceduralBackdropStyle;

ImageRgba8 photo(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Each channel has its own slopes, and the wrap at 256 makes hard edges: along row 0 red
      // climbs to 247 at x = 19 and falls to 4 at x = 20. Errors in neighbour reads or channel
      // order therefore show up in the bytes.
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>((x * 13 + y * 7) % 256);
      p[1] = static_cast<std::uint8_t>((x * 5 + y * 11) % 256);
      p[2] = static_cast<std::uint8_t>((x * 3 + y * 17) % 256);
      p[3] = 255;
    }
  return std::move(*ImageRgba8::from_raw(w, h, std::move(px)));
}

// A figure standing in the middle with soft edges.
analysis::AiVisionMaskPack figure() {
  analysis::AiVisionMaskPack pack;
  pack.matte_w = 128;
  pack.matte_h = 96;
  pack.subject_matte.resize(128 * 96);
  for (std::uint32_t y = 0; y < 96; ++y)
    for (std::uint32_t x = 0; x < 128; ++x) {
      // An ellipse centred at (0.5, 0.6) of the matte, with half axes of 0.22 and 0.38. Inside r =
      // 0.8 it is solid; from there to 1.2 it fades, starting near 240 and passing about 120 at r
      // = 1, which gives the edge steps partly covered pixels to work on.
      const float p = (x / 127.0f - 0.5f) / 0.22f, q = (y / 95.0f - 0.6f) / 0.38f;
      const float r = p * p + q * q;
      pack.subject_matte[y * 128 + x] = static_cast<std::uint8_t>(r < 0.8f   ? 255
                                                                  : r < 1.2f ? (1.2f - r) * 600.0f
                                                                             : 0);
    }
  return pack;
}

struct Size {
  std::uint32_t w, h;
};
// Widths that do not divide evenly leave a remainder for the tail of a vector loop: 17 is two
// groups of 8 and one pixel, 149 is eighteen groups and five pixels.
constexpr Size kEdgeSizes[] = {{1, 1}, {2, 2}, {17, 9}, {149, 83}, {3000, 1}, {1, 300}};

TEST(BackdropVectorForms, EveryStyleStaysWithinTheToleranceOfThePlainForm) {
  for (const Size& s : kEdgeSizes) {
    // Styles are walked by number, so CustomImageFile has to stay the last enumerator; a style
    // placed after it would not be tested.
    for (int style = 0; style <= static_cast<int>(Style::CustomImageFile); ++style) {
      BackdropComposeSettings settings;
      settings.style = static_cast<Style>(style);
      for (std::uint32_t seed : {101u, 1999u}) {
        settings.seed = seed;
        // The helper takes a callable and not a finished picture, because the same render has to
        // be made in both forms.
        EXPECT_EQ(tool_common::vector_forms_within_tolerance(
                      [&] { return render_procedural_backdrop(s.w, s.h, settings); }),
                  "")
            << style << " seed " << seed << " on " << s.w << "x" << s.h;
      }
    }
  }
}

TEST(BackdropVectorForms, TheCompositorStaysWithinTheToleranceOfThePlainForm) {
  const analysis::AiVisionMaskPack pack = figure();
  for (const Size& s : kEdgeSizes) {
    const ImageRgba8 subject = photo(s.w, s.h);
    // The added 3 and 2 keep the picture from having a zero side and give it a size unlike the
    // photo's: 1 × 1 gets 3 × 2, 149 × 83 gets 77 × 43. The backdrop therefore has to be
    // resampled.
    const ImageRgba8 picture = photo(s.w / 2 + 3, s.h / 2 + 2);
    for (int turn : {0, 90, 180, 270}) {
      BackdropComposeSettings settings;
      settings.style = Style::ParkFoliageBokeh;
      settings.bg_rotation_deg = turn;
      // Mirroring is tied to the 90 degree turn and enlargement to the 180 degree one, so the four
      // turns also cover both flips and both scales without more loops.
      settings.bg_flip_h = turn == 90;
      settings.bg_scale = turn == 180 ? 1.7f : 0.8f;
      settings.bg_offset_x = 0.1f;
      settings.ground_shadow = 90;
      settings.rim_light_wrap = 70;
      settings.harmonize_light = 80;
      settings.edge_decontaminate = 60;
      // A null picture selects the procedural style. The cast is needed because a bare nullptr and
      // a pointer have different types, and the braced list could not be deduced.
      for (const ImageRgba8* backdrop : {static_cast<const ImageRgba8*>(nullptr), &picture}) {
        EXPECT_EQ(tool_common::vector_forms_within_tolerance([&] {
                    return *compose_backdrop_with_image(subject, backdrop, &pack, settings);
                  }),
                  "")
            << "turn " << turn << (backdrop ? " picture" : " procedural") << " on " << s.w << "x"
            << s.h;
      }
    }
  }
}

TEST(BackdropVectorForms, TheCompositorStaysWithinTheToleranceAt24Megapixels) {
  const analysis::AiVisionMaskPack pack = figure();
  // 6000 · 4000 is 24 million pixels, or 96 MB of RGBA bytes, so one setting is run here in place
  // of the full set of turns.
  const ImageRgba8 subject = photo(6000, 4000);
  BackdropComposeSettings settings;
  settings.style = Style::NightTunnelLights;
  settings.ground_shadow = 90;
  settings.rim_light_wrap = 70;
  EXPECT_EQ(tool_common::vector_forms_within_tolerance(
                [&] { return *compose_backdrop_with_image(subject, nullptr, &pack, settings); }),
            "");
}

}  // namespace
}  // namespace zavren::backdrops
