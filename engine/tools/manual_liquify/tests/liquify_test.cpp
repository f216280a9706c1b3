#include "zavren/manual_liquify/liquify.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::manual_liquify {
namespace {

using contracts::FreezeStroke;
using contracts::ImageRgba8;
using contracts::LiquifyStroke;
using contracts::LiquifyToolMode;
using contracts::ManualLiquifyState;
using namespace tool_common::testing;

LiquifyStroke liq(LiquifyToolMode mode, std::vector<std::array<float, 2>> pts, float radius = 0.2f,
                  float strength = 100.0f) {
  LiquifyStroke s;
  s.mode = mode;
  s.points = std::move(pts);
  s.radius = radius;
  s.strength = strength;
  return s;
}

FreezeStroke freeze(std::vector<std::array<float, 2>> pts, float radius, bool thaw = false) {
  FreezeStroke f;
  f.points = std::move(pts);
  f.radius = radius;
  f.thaw = thaw;
  return f;
}

float max_abs(const std::vector<float>& v) {
  float m = 0.0f;
  for (float x : v) m = std::max(m, std::fabs(x));
  return m;
}

TEST(Liquify, GridSizes) {
  struct Case {
    std::uint32_t w, h, gw, gh;
  };
  const Case cases[] = {{4000, 3000, 192, 144}, {3000, 4000, 192, 192}, {100, 50, 100, 50},
                        {10, 10, 16, 16},       {1, 1000, 16, 192},     {5000, 1, 192, 16}};
  for (const Case& c : cases) {
    std::uint32_t gw = 0, gh = 0;
    liquify_grid_size(c.w, c.h, gw, gh);
    EXPECT_EQ(gw, c.gw) << c.w << "x" << c.h;
    EXPECT_EQ(gh, c.gh) << c.w << "x" << c.h;
  }
}

TEST(Liquify, NothingToDoGivesACopy) {
  const ImageRgba8 img = noisy_skin_image(40, 30);
  struct Case {
    bool enabled;
    bool overlay;
    std::vector<LiquifyStroke> strokes;
    std::vector<FreezeStroke> freezes;
  };
  const Case cases[] = {
      {false, false, {liq(LiquifyToolMode::Pucker, {{0.5f, 0.5f}})}, {}},
      {true, false, {}, {freeze({{0.5f, 0.5f}}, 0.2f)}},
      {true, false, {liq(LiquifyToolMode::Push, {})}, {}},              // no points
      {true, false, {liq(LiquifyToolMode::Push, {{0.5f, 0.5f}})}, {}},  // one-point push
      {true, false, {liq(LiquifyToolMode::Push, {{0.5f, 0.5f}, {0.5f, 0.5f}})}, {}},
  };
  for (const Case& c : cases) {
    ManualLiquifyState s;
    s.enabled = c.enabled;
    s.show_freeze_overlay = c.overlay;
    s.strokes = c.strokes;
    s.freeze_strokes = c.freezes;
    EXPECT_EQ(apply_liquify(img, s).value(), img);
  }
  ManualLiquifyState any;
  any.strokes = {liq(LiquifyToolMode::Bloat, {{0.5f, 0.5f}})};
  EXPECT_EQ(apply_liquify(ImageRgba8{}, any).value(), ImageRgba8{});
}

TEST(Liquify, FreezeOverlayTintsOnly) {
  const ImageRgba8 grey = flat_image(50, 50, 100, 100, 100, 60);
  ManualLiquifyState s;
  s.enabled = false;
  s.show_freeze_overlay = true;
  s.freeze_strokes = {freeze({{0.5f, 0.5f}}, 0.35f), freeze({{0.5f, 0.5f}}, 0.35f)};
  const ImageRgba8 out = apply_liquify(grey, s).value();
  const std::uint8_t* centre = out.data().data() + (25 * 50 + 25) * 4;
  // Fully frozen: 55 % colour + 45 % tint.
  EXPECT_EQ(centre[0], tool_common::round_byte(100 * 0.55f + 48 * 0.45f));
  EXPECT_EQ(centre[1], tool_common::round_byte(100 * 0.55f + 188 * 0.45f));
  EXPECT_EQ(centre[3], 60);
  EXPECT_EQ(out.data()[0], 100);  // far corner: unprotected

  // A thaw over the same place removes the protection.
  s.freeze_strokes.push_back(freeze({{0.5f, 0.5f}}, 0.35f, true));
  const LiquifyField f = build_liquify_field(s.sanitized(), 50, 50, false);
  EXPECT_FLOAT_EQ(f.sample(f.freeze, 0.5f, 0.5f), 0.0f);
}

TEST(Liquify, FrozenCellsResistWarpsButNotReconstruct) {
  ManualLiquifyState s;
  s.freeze_strokes = {freeze({{0.5f, 0.5f}}, 0.35f), freeze({{0.5f, 0.5f}}, 0.35f)};
  s.strokes = {liq(LiquifyToolMode::Pucker, {{0.45f, 0.5f}}, 0.3f)};
  LiquifyField f = build_liquify_field(s.sanitized(), 64, 64, true);
  const std::size_t centre = std::size_t{32} * f.gw + 32;
  ASSERT_FLOAT_EQ(f.freeze[centre], 1.0f);
  EXPECT_FLOAT_EQ(f.dx[centre], 0.0f);

  // Reconstruct scales displacement down even where frozen; its order matters.
  ManualLiquifyState r;
  r.strokes = {liq(LiquifyToolMode::Pucker, {{0.5f, 0.5f}}, 0.3f),
               liq(LiquifyToolMode::Reconstruct, {{0.5f, 0.5f}}, 0.3f)};
  const LiquifyField undone = build_liquify_field(r.sanitized(), 64, 64, true);
  ManualLiquifyState only;
  only.strokes = {r.strokes[0]};
  const LiquifyField done = build_liquify_field(only.sanitized(), 64, 64, true);
  EXPECT_LT(max_abs(undone.dx), max_abs(done.dx));
  std::swap(r.strokes[0], r.strokes[1]);
  const LiquifyField before = build_liquify_field(r.sanitized(), 64, 64, true);
  EXPECT_EQ(before.dx, done.dx);
}

TEST(Liquify, DisplacementStaysBoundedAndStrokePointsStayPut) {
  ManualLiquifyState s;
  for (int i = 0; i < 40; ++i) {
    s.strokes.push_back(liq(LiquifyToolMode::Push, {{0.2f, 0.5f}, {0.8f, 0.5f}}, 0.35f));
    s.strokes.push_back(liq(LiquifyToolMode::Pucker, {{0.3f, 0.3f}}, 0.35f));
  }
  const LiquifyField f = build_liquify_field(s.sanitized(), 300, 200, true);
  EXPECT_LE(max_abs(f.dx), 0.35f);
  EXPECT_LE(max_abs(f.dy), 0.35f);
  EXPECT_GT(max_abs(f.dx), 0.1f);

  // Bloat leaves the cell on its point untouched.
  ManualLiquifyState b;
  b.strokes = {liq(LiquifyToolMode::Bloat, {{0.5f, 0.5f}}, 0.3f)};
  const LiquifyField bf = build_liquify_field(b.sanitized(), 33, 33, true);  // 33 × 33 cells
  const std::size_t centre = std::size_t{16} * bf.gw + 16;
  EXPECT_FLOAT_EQ(bf.dx[centre], 0.0f);
  EXPECT_LT(bf.dx[centre + 2], 0.0f);  // right of the point: samples nearer it (magnifies)
}

TEST(Liquify, PushMovesContentAlongTheStroke) {
  // A vertical bright bar at x = 0.3 pushed right towards 0.5.
  const ImageRgba8 bar = make_image(101, 61, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = (x >= 28 && x <= 32) ? 250 : 20;
  });
  ManualLiquifyState s;
  s.strokes = {liq(LiquifyToolMode::Push, {{0.3f, 0.5f}, {0.5f, 0.5f}}, 0.2f)};
  const ImageRgba8 out = apply_liquify(bar, s).value();
  const std::uint8_t* moved = out.data().data() + (30 * 101 + 40) * 4;
  EXPECT_GT(moved[0], 100);
  support::set_parallel_enabled(false);
  EXPECT_EQ(apply_liquify(bar, s).value(), out);
  support::set_parallel_enabled(true);
}

TEST(Liquify, LongPathsCostTheCellsTheyTouch) {
  // A freeze path and a push path of many long zig-zag segments with the smallest brush. The
  // freeze path is walked without storing its points (it came to millions of points, each
  // checked against every cell), and a push step copies back only the rows it changed (it
  // copied the whole grid per step).
  std::vector<std::array<float, 2>> zig;
  for (int i = 0; i < 4000; ++i) {
    zig.push_back({0.05f + 0.9f * static_cast<float>(i) / 4000.0f, i % 2 ? 0.02f : 0.98f});
  }
  ManualLiquifyState s;
  s.freeze_strokes = {freeze(zig, 0.01f)};
  s.strokes = {liq(LiquifyToolMode::Push, zig, 0.01f)};
  const LiquifyField frozen = build_liquify_field(s.sanitized(), 400, 400, true);
  EXPECT_FLOAT_EQ(frozen.sample(frozen.freeze, 0.5f, 0.5f), 1.0f);
  EXPECT_FLOAT_EQ(frozen.sample(frozen.freeze, 0.01f, 0.5f), 0.0f);
  EXPECT_LT(max_abs(frozen.dx), 0.0001f);  // every pushed cell is frozen

  // A held pen: a million repeats of one point freeze what the point alone freezes.
  ManualLiquifyState one;
  one.freeze_strokes = {freeze({{0.3f, 0.4f}, {0.35f, 0.4f}}, 0.35f)};
  ManualLiquifyState held;
  held.freeze_strokes = {freeze(std::vector<std::array<float, 2>>(1'000'000, {0.3f, 0.4f}), 0.35f)};
  held.freeze_strokes[0].points.push_back({0.35f, 0.4f});
  EXPECT_EQ(build_liquify_field(held.sanitized(), 400, 300, false).freeze,
            build_liquify_field(one.sanitized(), 400, 300, false).freeze);

  s.freeze_strokes.clear();
  const LiquifyField pushed = build_liquify_field(s.sanitized(), 400, 400, true);
  EXPECT_GT(max_abs(pushed.dy), 0.0f);
  EXPECT_LE(max_abs(pushed.dy), 0.35f);
}

TEST(Liquify, DenselySampledStrokesCostTheirLength) {
  // A million distinct points along one line, pushed and frozen with the largest brushes: close
  // to what the line's two ends give (the dense push moves in steps of at most its sub-step
  // spacing, the two-point one in 24 equal steps).
  std::vector<std::array<float, 2>> dense;
  for (int i = 0; i <= 1'000'000; ++i) {
    const float t = static_cast<float>(i) / 1'000'000.0f;
    dense.push_back({0.3f + 0.4f * t, 0.5f + 0.1f * t});
  }
  const std::vector<std::array<float, 2>> ends = {dense.front(), dense.back()};
  ManualLiquifyState a;
  a.strokes = {liq(LiquifyToolMode::Push, ends, 0.35f)};
  a.freeze_strokes = {freeze(ends, 0.35f, false)};
  a.freeze_strokes[0].points = {{0.1f, 0.1f}, {0.2f, 0.1f}};
  ManualLiquifyState b = a;
  b.strokes[0].points = dense;
  b.freeze_strokes[0].points.clear();
  for (int i = 0; i <= 1'000'000; ++i) {
    b.freeze_strokes[0].points.push_back(
        {0.1f + 0.1f * static_cast<float>(i) / 1'000'000.0f, 0.1f});
  }
  const LiquifyField fa = build_liquify_field(a.sanitized(), 400, 300, true);
  const LiquifyField fb = build_liquify_field(b.sanitized(), 400, 300, true);
  const float peak = max_abs(fa.dx);
  ASSERT_GT(peak, 0.05f);
  for (std::size_t c = 0; c < fa.dx.size(); ++c) {
    ASSERT_NEAR(fb.dx[c], fa.dx[c], 0.1f * peak) << c;
    ASSERT_NEAR(fb.dy[c], fa.dy[c], 0.1f * peak) << c;
    ASSERT_NEAR(fb.freeze[c], fa.freeze[c], 0.05f) << c;
  }
}

}  // namespace
}  // namespace zavren::manual_liquify
