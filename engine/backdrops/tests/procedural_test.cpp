#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "zavren/backdrops/backdrops.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::backdrops {
namespace {

using Rgb = std::array<int, 3>;

Rgb pixel(const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.data().data() + (std::size_t{y} * img.width() + x) * 4;
  return {p[0], p[1], p[2]};
}

BackdropComposeSettings style_with(ProceduralBackdropStyle style, std::array<std::uint8_t, 3> p,
                                   std::array<std::uint8_t, 3> a, std::uint32_t seed = 101) {
  BackdropComposeSettings s;
  s.style = style;
  s.primary_rgb = p;
  s.accent_rgb = a;
  s.seed = seed;
  return s;
}

TEST(ProceduralBackdrop, NoiseAndBokehWorkedValues) {
  // Every octave of N(0, 0) gives 0.5.
  EXPECT_FLOAT_EQ(sine_fractal_noise(0.0f, 0.0f), 0.46875f);
  // Seed 101: the cell (0, 1) holds a disc centred at (81 / 255, 1 + 74 / 255) with brightness
  // 0.35 + 0.65 × 149 / 255; the cell (0, 0) holds none.
  const float brightness = 0.35f + 0.65f * 149.0f / 255.0f;
  EXPECT_NEAR(sample_bokeh_field(81.0f / 255.0f, 1.0f + 74.0f / 255.0f, 101, 1.0f, 0.01f),
              brightness, 1e-5f);
  EXPECT_NEAR(brightness, 0.7298f, 1e-4f);
  // Seed 0 hashes the cell (0, 0) to 0: no disc there, and nothing is ever negative.
  for (float u : {0.1f, 0.5f, 0.9f}) {
    const float b = sample_bokeh_field(u, 0.5f, 0, 1.0f, 0.3f);
    EXPECT_GE(b, 0.0f);
  }
  EXPECT_EQ(sample_bokeh_field(0.5f, 0.5f, 0, 1.0f, 0.0f), 0.0f);
}

// Worked values at points where the paintings reduce to their light terms (101 × 101, so that
// u = x / 100 and v = y / 100).
TEST(ProceduralBackdrop, PaintingsWorkedValues) {
  struct Case {
    const char* what;
    BackdropComposeSettings settings;
    std::uint32_t x, y;
    Rgb expected;
  };
  const Case cases[] = {
      // g = 1 at (0.5, 0.42): F = 0.85, colour 0.85 of the accent.
      {"cyclorama spot",
       style_with(ProceduralBackdropStyle::CycloramaSpotlight, {0, 0, 0}, {255, 255, 255}),
       50,
       42,
       {217, 217, 217}},
      // The floor below 0.72 adds 0.18 × (v − 0.72) / 0.28; at the bottom corner g = 0.
      {"cyclorama floor",
       style_with(ProceduralBackdropStyle::CycloramaSpotlight, {0, 0, 0}, {255, 255, 255}),
       0,
       100,
       {46, 46, 46}},
      // The sun at (0.62, 0.58) on the horizon: e = 1 and z = 1.
      {"sunset sun",
       style_with(ProceduralBackdropStyle::SunsetBeachGlow, {0, 0, 0}, {0, 0, 0}),
       62,
       58,
       {64, 41, 13}},
      // Top row of the beach: e = 0, the primary only (the sun is out of reach).
      {"sunset sky",
       style_with(ProceduralBackdropStyle::SunsetBeachGlow, {40, 80, 120}, {250, 250, 250}),
       0,
       0,
       {40, 80, 120}},
      // Office glass: a mullion at u = 0 (k = 0.35), v = 0, seed 0's lights are nowhere near.
      {"office mullion",
       style_with(ProceduralBackdropStyle::CorporateOfficeGlass, {0, 0, 0}, {255, 255, 255}, 0),
       0,
       0,
       {58, 58, 58}},
  };
  for (const Case& c : cases) {
    const ImageRgba8 img = render_procedural_backdrop(101, 101, c.settings);
    EXPECT_EQ(pixel(img, c.x, c.y), c.expected) << c.what;
  }
}

TEST(ProceduralBackdrop, EveryStyleIsDeterministicOpaqueAndSeeded) {
  support::set_parallel_enabled(true);
  for (std::size_t i = 0; i < contracts::kProceduralBackdropStyleCount; ++i) {
    const auto style = static_cast<ProceduralBackdropStyle>(i);
    BackdropComposeSettings s = style_with(style, {40, 50, 60}, {220, 180, 120});
    const ImageRgba8 a = render_procedural_backdrop(96, 64, s);
    support::set_parallel_enabled(false);
    const ImageRgba8 serial = render_procedural_backdrop(96, 64, s);
    support::set_parallel_enabled(true);
    EXPECT_EQ(a, serial) << i;
    ASSERT_EQ(a.width(), 96u);
    std::set<Rgb> colours;
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 96; ++x) {
        colours.insert(pixel(a, x, y));
        EXPECT_EQ(a.data()[(std::size_t{y} * 96 + x) * 4 + 3], 255);
      }
    }
    EXPECT_GT(colours.size(), 8u) << "style " << i << " paints a flat picture";
  }
  // A seed changes the textures of a noisy style.
  BackdropComposeSettings s =
      style_with(ProceduralBackdropStyle::ConcreteLoft, {40, 50, 60}, {220, 180, 120});
  const ImageRgba8 first = render_procedural_backdrop(64, 64, s);
  s.seed = 102;
  EXPECT_NE(first, render_procedural_backdrop(64, 64, s));
}

TEST(ProceduralBackdrop, SharedPaintingsAndEdgeSizes) {
  const auto canvas =
      style_with(ProceduralBackdropStyle::OldMastersCanvas, {52, 46, 42}, {135, 118, 96});
  auto custom = canvas;
  custom.style = ProceduralBackdropStyle::CustomImageFile;
  EXPECT_EQ(render_procedural_backdrop(40, 30, custom), render_procedural_backdrop(40, 30, canvas));
  auto park =
      style_with(ProceduralBackdropStyle::ParkFoliageBokeh, {34, 74, 38}, {198, 224, 118}, 81);
  auto autumn = park;
  autumn.style = ProceduralBackdropStyle::AutumnParkGolden;
  EXPECT_EQ(render_procedural_backdrop(40, 30, park), render_procedural_backdrop(40, 30, autumn));
  // A 1 × 1 picture reads u = v = 0; an empty side gives an empty picture.
  EXPECT_EQ(render_procedural_backdrop(1, 1, canvas).data().size(), 4u);
  EXPECT_TRUE(render_procedural_backdrop(0, 10, canvas).empty());
  EXPECT_TRUE(render_procedural_backdrop(10, 0, canvas).empty());
}

}  // namespace
}  // namespace zavren::backdrops
