#include "zavren/retouch_brushes/retouch_brushes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::retouch_brushes {
namespace {

using contracts::DodgeBurnMode;
using contracts::DodgeBurnState;
using contracts::DodgeBurnStroke;
using contracts::HealCloneState;
using contracts::HealMode;
using contracts::HealSpot;
using contracts::ImageRgba8;
using contracts::TonalRange;
using namespace tool_common::testing;

const std::uint8_t* pixel(const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
  return img.data().data() + (std::size_t{y} * img.width() + x) * 4;
}

DodgeBurnStroke stroke(DodgeBurnMode mode, TonalRange range, std::vector<std::array<float, 2>> pts,
                       float radius = 0.2f, float flow = 100.0f, float feather = 0.0f) {
  DodgeBurnStroke s;
  s.mode = mode;
  s.range = range;
  s.points = std::move(pts);
  s.radius = radius;
  s.flow = flow;
  s.feather = feather;
  return s;
}

std::uint8_t expected_gain(std::uint8_t byte, float stops) {
  const float lin = tool_common::srgb_to_linear(byte / 255.0f) * std::exp2(stops);
  return tool_common::round_byte(tool_common::linear_to_srgb(std::clamp(lin, 0.0f, 1.0f)) * 255.0f);
}

TEST(DodgeBurn, SettingsThatAskForNothingCopyTheImage) {
  const ImageRgba8 img = noisy_skin_image(21, 13);
  const auto centre = stroke(DodgeBurnMode::Dodge, TonalRange::Midtones, {{0.5f, 0.5f}});
  struct Case {
    bool enabled;
    float opacity;
    std::vector<DodgeBurnStroke> strokes;
  };
  const Case cases[] = {
      {false, 100.0f, {centre}},
      {true, 0.5f, {centre}},
      {true, 100.0f, {}},
      {true, 100.0f, {stroke(DodgeBurnMode::Dodge, TonalRange::Midtones, {})}},
  };
  for (const Case& c : cases) {
    DodgeBurnState s{c.enabled, c.opacity, c.strokes};
    EXPECT_EQ(apply_dodge_burn(img, s).value(), img);
  }
  EXPECT_EQ(apply_dodge_burn(ImageRgba8{}, DodgeBurnState{true, 100.0f, {centre}}).value(),
            ImageRgba8{});
}

TEST(DodgeBurn, BurnStopsAddUpAcrossStrokesToTheFloor) {
  const ImageRgba8 grey = flat_image(20, 20, 188, 188, 188, 40);  // Y ≈ 0.737
  const auto burn = stroke(DodgeBurnMode::Burn, TonalRange::Midtones, {{0.5f, 0.5f}}, 0.3f);
  const float y = 188 / 255.0f;
  const float mid = 2.0f * std::fabs(y - 0.5f);
  const float wm = std::clamp(1.0f - 0.72f * mid * mid, 0.15f, 1.0f);
  struct Case {
    int strokes;
    float stops;
  };
  for (const Case c : {Case{1, -1.15f}, Case{2, -2.3f}, Case{3, -2.4f}}) {
    DodgeBurnState s{true, 100.0f, std::vector<DodgeBurnStroke>(c.strokes, burn)};
    const ImageRgba8 out = apply_dodge_burn(grey, s).value();
    EXPECT_EQ(pixel(out, 10, 10)[0], expected_gain(188, wm * c.stops)) << c.strokes;
    EXPECT_EQ(pixel(out, 10, 10)[3], 40);
  }
  // Repeating a point inside one stroke does not paint the spot twice.
  DodgeBurnState twice{true,
                       100.0f,
                       {stroke(DodgeBurnMode::Burn, TonalRange::Midtones,
                               {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, 0.3f)}};
  DodgeBurnState once{true, 100.0f, {burn}};
  EXPECT_EQ(apply_dodge_burn(grey, twice).value(), apply_dodge_burn(grey, once).value());
}

TEST(DodgeBurn, TonalWeightsAndDiscSize) {
  // A shadows dodge leaves white alone; a midtones dodge still acts on black.
  const ImageRgba8 white = flat_image(9, 9, 255, 255, 255);
  DodgeBurnState shadows{
      true, 100.0f, {stroke(DodgeBurnMode::Dodge, TonalRange::Shadows, {{0.5f, 0.5f}})}};
  EXPECT_EQ(apply_dodge_burn(white, shadows).value(), white);
  const ImageRgba8 dark = flat_image(9, 9, 20, 20, 20);
  DodgeBurnState mids{
      true, 100.0f, {stroke(DodgeBurnMode::Dodge, TonalRange::Midtones, {{0.5f, 0.5f}})}};
  EXPECT_GT(pixel(apply_dodge_burn(dark, mids).value(), 4, 4)[0], 20);

  // The smallest radius still paints a disc of 2 pixels: distance 1 changes, distance 2 not.
  const ImageRgba8 mid = flat_image(41, 41, 128, 128, 128);
  DodgeBurnState tiny{
      true, 100.0f, {stroke(DodgeBurnMode::Dodge, TonalRange::Midtones, {{0.5f, 0.5f}}, 0.0f)}};
  const ImageRgba8 out = apply_dodge_burn(mid, tiny).value();
  EXPECT_GT(pixel(out, 21, 20)[0], 128);
  EXPECT_EQ(pixel(out, 22, 20)[0], 128);
  EXPECT_EQ(changed_pixels(out, mid), 9u);  // the pixels closer than 2 to the centre

  // A point at (1, 1) paints the last column and row and stays inside the image.
  DodgeBurnState corner{
      true, 100.0f, {stroke(DodgeBurnMode::Dodge, TonalRange::Midtones, {{1.0f, 1.0f}})}};
  const ImageRgba8 c = apply_dodge_burn(mid, corner).value();
  EXPECT_GT(pixel(c, 40, 40)[0], 128);
  EXPECT_EQ(pixel(c, 0, 0)[0], 128);
}

TEST(DodgeBurn, SameBytesWithAnyThreadCount) {
  const ImageRgba8 img = noisy_skin_image(120, 90);
  DodgeBurnState s{true,
                   70.0f,
                   {stroke(DodgeBurnMode::Dodge, TonalRange::Highlights,
                           {{0.1f, 0.1f}, {0.9f, 0.6f}}, 0.1f, 40.0f, 0.7f),
                    stroke(DodgeBurnMode::Burn, TonalRange::Shadows, {{0.3f, 0.9f}, {0.6f, 0.2f}},
                           0.05f, 80.0f, 0.3f)}};
  const ImageRgba8 a = apply_dodge_burn(img, s).value();
  support::set_parallel_enabled(false);
  const ImageRgba8 b = apply_dodge_burn(img, s).value();
  support::set_parallel_enabled(true);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(alpha_differs(a, img));
  EXPECT_GT(changed_pixels(a, img), 0u);
}

TEST(DodgeBurn, AHeldPenCostsOneStamp) {
  // A stroke that repeats one point a million times with the largest brush burns what the single
  // point burns (each repeat stamped the whole disc twice: minutes of work).
  const ImageRgba8 img = noisy_skin_image(600, 400);
  DodgeBurnStroke one =
      stroke(DodgeBurnMode::Burn, TonalRange::Midtones, {{0.4f, 0.6f}, {0.45f, 0.6f}}, 0.3f);
  DodgeBurnStroke held = one;
  held.points.assign(1'000'000, one.points[0]);
  held.points.push_back(one.points[1]);
  DodgeBurnState a;
  a.strokes = {one};
  DodgeBurnState b;
  b.strokes = {held};
  EXPECT_EQ(apply_dodge_burn(img, b).value(), apply_dodge_burn(img, a).value());
}

HealSpot spot(HealMode mode, float tx, float ty, std::optional<float> sx, std::optional<float> sy,
              float radius, float feather = 0.0f, float opacity = 100.0f) {
  HealSpot s;
  s.mode = mode;
  s.target_x = tx;
  s.target_y = ty;
  s.source_x = sx;
  s.source_y = sy;
  s.radius = radius;
  s.feather = feather;
  s.opacity = opacity;
  return s;
}

TEST(HealClone, SettingsThatAskForNothingCopyTheImage) {
  const ImageRgba8 img = noisy_skin_image(20, 20);
  HealCloneState off{false, {spot(HealMode::Clone, 0.5f, 0.5f, 0.1f, 0.1f, 0.1f)}};
  EXPECT_EQ(apply_heal_clone(img, off).value(), img);
  HealCloneState none{true, {}};
  EXPECT_EQ(apply_heal_clone(img, none).value(), img);
}

TEST(HealClone, CloneCopiesTheSourceDiscExactly) {
  const ImageRgba8 img = noisy_skin_image(101, 101);
  // Radius 0.1 of 101 = 10.1 px, target at (25, 25), source at (75, 75).
  HealCloneState s{true, {spot(HealMode::Clone, 0.25f, 0.25f, 0.75f, 0.75f, 0.1f)}};
  const ImageRgba8 out = apply_heal_clone(img, s).value();
  for (int dy = -9; dy <= 9; ++dy) {
    for (int dx = -9; dx <= 9; ++dx) {
      if (dx * dx + dy * dy >= 100) continue;
      const auto* t = pixel(out, 25 + dx, 25 + dy);
      const auto* src = pixel(img, 75 + dx, 75 + dy);
      ASSERT_EQ(t[0], src[0]) << dx << "," << dy;
      ASSERT_EQ(t[1], src[1]);
      ASSERT_EQ(t[3], pixel(img, 25 + dx, 25 + dy)[3]);  // alpha stays
    }
  }
  EXPECT_EQ(pixel(out, 25, 40)[0], pixel(img, 25, 40)[0]);  // outside the disc
}

TEST(HealClone, HealMatchesTheTargetSurroundings) {
  // Left half one colour, right half another: healing from the right keeps the left colour.
  const ImageRgba8 img = make_image(100, 50, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = x < 50 ? 90 : 200;
    p[1] = x < 50 ? 60 : 30;
    p[2] = x < 50 ? 40 : 120;
  });
  HealCloneState s{true, {spot(HealMode::Heal, 0.2f, 0.5f, 0.8f, 0.5f, 0.1f)}};
  const ImageRgba8 out = apply_heal_clone(img, s).value();
  const auto* p = pixel(out, 20, 25);
  EXPECT_EQ(p[0], 90);
  EXPECT_EQ(p[1], 60);
  EXPECT_EQ(p[2], 40);
}

TEST(HealClone, SourceSearchAndSmallImagesStayInside) {
  // A lone source coordinate searches like a spot without one.
  const ImageRgba8 img = noisy_skin_image(80, 60);
  HealCloneState lone{true, {spot(HealMode::Heal, 0.5f, 0.5f, 0.1f, std::nullopt, 0.05f)}};
  HealCloneState searched{true,
                          {spot(HealMode::Heal, 0.5f, 0.5f, std::nullopt, std::nullopt, 0.05f)}};
  EXPECT_EQ(apply_heal_clone(img, lone).value(), apply_heal_clone(img, searched).value());
  // Tiny images where no candidate fits, or where even the clamp range is empty.
  for (std::uint32_t side : {1u, 3u, 7u, 12u}) {
    const ImageRgba8 small = noisy_skin_image(side, side);
    HealCloneState corner{
        true, {spot(HealMode::Heal, 0.0f, 1.0f, std::nullopt, std::nullopt, 0.2f, 0.5f)}};
    const ImageRgba8 out = apply_heal_clone(small, corner).value();
    EXPECT_EQ(out.width(), side);
    EXPECT_FALSE(alpha_differs(out, small));
  }
}

TEST(HealClone, LaterSpotsSeeEarlierOnes) {
  const ImageRgba8 img = make_image(100, 40, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x < 70 ? 50 : 220);
  });
  // Spot 1 paints (50, 20) with the bright area; spot 2 copies (50, 20) over (20, 20).
  HealCloneState s{true,
                   {spot(HealMode::Clone, 50 / 99.0f, 20 / 39.0f, 85 / 99.0f, 20 / 39.0f, 0.2f),
                    spot(HealMode::Clone, 20 / 99.0f, 20 / 39.0f, 50 / 99.0f, 20 / 39.0f, 0.2f)}};
  const ImageRgba8 out = apply_heal_clone(img, s).value();
  EXPECT_EQ(pixel(out, 20, 20)[0], 220);
}

TEST(HealClone, EachSpotCostsItsOwnAreaNotTheWholeImage) {
  // Thousands of small spots on a large photo: each spot works on its own disc only (copying the
  // whole image per spot took minutes here). A spot whose source overlaps its own target reads
  // the pixels as they were before that spot.
  const ImageRgba8 img = noisy_skin_image(4000, 3000);
  HealCloneState s{true, {}};
  for (int i = 0; i < 6000; ++i) {
    const float t = static_cast<float>(i) / 6000.0f;
    s.spots.push_back(spot(i % 2 ? HealMode::Heal : HealMode::Clone, t, 1.0f - t, t + 0.001f,
                           1.0f - t, 0.004f, 0.5f));
  }
  const ImageRgba8 out = apply_heal_clone(img, s).value();
  EXPECT_EQ(out.width(), 4000u);
  EXPECT_FALSE(alpha_differs(out, img));
  EXPECT_GT(changed_pixels(out, img), 0u);

  const ImageRgba8 ramp = make_image(100, 60, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 2);
  });
  // Source 10 px left of the target, radius 12 px: every target pixel takes the value from 10 px
  // to its left in the original, not one this spot has already replaced.
  HealCloneState shift{
      true, {spot(HealMode::Clone, 50 / 99.0f, 30 / 59.0f, 40 / 99.0f, 30 / 59.0f, 0.2f)}};
  const ImageRgba8 moved = apply_heal_clone(ramp, shift).value();
  EXPECT_EQ(pixel(moved, 50, 30)[0], 80);
  EXPECT_EQ(pixel(moved, 55, 30)[0], 90);
}

}  // namespace
}  // namespace zavren::retouch_brushes
