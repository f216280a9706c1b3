/*
 * Tests the effect table, its search, the renderer for single layers, the stack that joins a look
 * with effect layers, and the JSON listing. Small synthetic pictures go in, and most renderer
 * checks compare whole outputs byte for byte, either with the source or with a second render that
 * must agree. A test usually takes a preset by id, turns it into a layer with preview_layer,
 * changes one field of the layer or the render spec, and calls render_fx_layer. The stack tests
 * build their expected pictures from the same single-layer calls, so they check order and skipping
 * and not the drawing itself. The switch for parallel work is global state, so a test that turns
 * it off has to turn it on again.
 */
#include "zavren/filters_fx/effects.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "zavren/filters_fx/looks.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::filters_fx {
namespace {

using contracts::ActiveEffectLayer;
using contracts::FiltersFxSettings;
using contracts::ImageRgba8;

// Every tone, colour and alpha, so that every kind has something to do.
ImageRgba8 gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // The divisor is held at 1 or more because a picture one pixel wide would otherwise divide
      // by zero. With w = 64, x = 63 gives 63 × 255 / 63 = 255, so the ramp reaches both ends.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1u));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1u));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
      // Alpha varies from pixel to pixel, so a renderer that reset it to one value would fail the
      // alpha comparisons. On 64 × 40 it runs from 0 to 63 + 39 = 102.
      p[3] = static_cast<std::uint8_t>((x + y) % 256);
    }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

// Fills all four channels with v first, then overwrites each fourth byte, so the picture is an
// opaque grey.
ImageRgba8 flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4, v);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

// The reference points into the preset table and not at a copy, so a test that wants to alter the
// render spec copies it first.
const FxPreset& preset(std::string_view id) {
  const FxPreset* p = find_fx_preset(id);
  EXPECT_NE(p, nullptr) << id;
  return *p;
}

// The result holds one byte per pixel in row order, so comparing two of them also compares the
// pixel counts.
std::vector<std::uint8_t> alpha_of(const ImageRgba8& img) {
  std::vector<std::uint8_t> a;
  for (std::size_t i = 3; i < img.data().size(); i += 4) a.push_back(img.data()[i]);
  return a;
}

TEST(FxTable, HoldsTheHundredAndTwentyPresetsInTableOrder) {
  const auto presets = fx_presets();
  // The size is asserted and not just expected, because front() and back() below need a table that
  // is not empty.
  ASSERT_EQ(presets.size(), 120u);
  const FxPreset& first = presets.front();
  EXPECT_EQ(first.id, "fx_sun_rays_tl");
  EXPECT_EQ(first.category, "sun_rays");
  EXPECT_EQ(first.swatch_a, (Rgb8{0xff, 0xe0, 0x8e}));
  EXPECT_EQ(first.default_angle_deg, 35.0f);
  EXPECT_EQ(first.default_seed, 11u);
  EXPECT_EQ(first.name.en, "Sun Rays (Top Left)");
  const FxPreset& last = presets.back();
  EXPECT_EQ(last.id, "fx_magazine_frame");
  EXPECT_EQ(last.category, "frames_vintage");
  EXPECT_EQ(last.render.kind, 23);
  EXPECT_EQ(last.render.variant, 4);
  EXPECT_EQ(last.default_seed, 773u);

  const FxPreset& blinds = preset("fx_window_blinds_gobo");
  EXPECT_EQ(blinds.render.kind, 1);
  EXPECT_EQ(blinds.render.variant, 0);
  EXPECT_FALSE(blinds.has_position);
  EXPECT_TRUE(blinds.has_angle);
  const FxPreset& dust = preset("fx_golden_dust");
  EXPECT_EQ(dust.render.kind, 11);
  EXPECT_EQ(dust.render.variant, 4);
  EXPECT_EQ(dust.render.count, 95u);
  EXPECT_EQ(preset("fx_autumn_leaves").tags, preset("fx_rain_soft").tags);
  EXPECT_EQ(preset("fx_vignette_heart").name.es, "Viñeta Corazón");
}

TEST(FxTable, KeepsItsInvariants) {
  std::set<std::string> ids;
  std::uint32_t last_seed = 0, with_position = 0, with_angle = 0;
  // Trial division up to the square root. For 11 it tries 2 and 3, then stops as 4 × 4 is above
  // 11. For 0 and 1 the loop never runs, and the final n > 1 turns them down.
  auto is_prime = [](std::uint32_t n) {
    for (std::uint32_t d = 2; d * d <= n; ++d)
      if (n % d == 0) return false;
    return n > 1;
  };
  std::size_t max_particles = 0;
  for (const FxPreset& p : fx_presets()) {
    EXPECT_TRUE(ids.insert(p.id).second) << p.id;
    EXPECT_EQ(p.id.rfind("fx_", 0), 0u) << p.id;
    // Strictly rising seeds also rule out duplicates, and starting from 0 rules out a zero seed. A
    // preset inserted in the middle therefore needs a prime between the seeds of its neighbours.
    EXPECT_GT(p.default_seed, last_seed) << p.id;
    EXPECT_TRUE(is_prime(p.default_seed)) << p.id;
    last_seed = p.default_seed;
    EXPECT_GE(p.default_intensity, 58.0f) << p.id;
    EXPECT_LE(p.default_intensity, 100.0f) << p.id;
    EXPECT_LT(p.render.kind, kFxRenderKindCount) << p.id;
    // The flags add as 0 or 1, which gives the totals compared after the loop. Adding a preset or
    // switching one of its flags means updating those totals.
    with_position += p.has_position;
    with_angle += p.has_angle;
    // The listing values are the render's.
    EXPECT_EQ(p.swatch_a, p.render.color_a) << p.id;
    EXPECT_EQ(p.swatch_b, p.render.color_b) << p.id;
    EXPECT_EQ(p.default_intensity, p.render.default_intensity) << p.id;
    EXPECT_EQ(p.default_pos_x, p.render.default_pos_x) << p.id;
    EXPECT_EQ(p.default_pos_y, p.render.default_pos_y) << p.id;
    EXPECT_EQ(p.default_scale, p.render.default_scale) << p.id;
    EXPECT_EQ(p.default_angle_deg, p.render.default_angle_deg) << p.id;
    EXPECT_EQ(p.default_seed, p.render.default_seed) << p.id;
    EXPECT_EQ(p.has_position, p.render.has_position) << p.id;
    EXPECT_EQ(p.has_angle, p.render.has_angle) << p.id;
    if (p.render.kind == static_cast<std::uint8_t>(FxRenderKind::Particles))
      max_particles = std::max<std::size_t>(max_particles, p.render.count);
    if (p.render.kind == static_cast<std::uint8_t>(FxRenderKind::LightLeak)) {
      EXPECT_TRUE(p.has_position) << p.id;
    }
    // The flag catches a category that is not in the category list. Without it the tag comparison
    // would simply never run for such a preset, and the test would pass.
    bool found = false;
    for (const FxCategory& c : fx_categories())
      if (c.id == p.category) {
        found = true;
        EXPECT_EQ(p.tags, c.keywords) << p.id;
      }
    EXPECT_TRUE(found) << p.id;
  }
  EXPECT_EQ(with_position, 64u);
  EXPECT_EQ(with_angle, 57u);
  // The largest particle count in the table stays under the limit of 120 that the clamping test
  // checks on fx_bokeh_gold, so no preset's count is cut from above.
  EXPECT_EQ(max_particles, 95u);
  EXPECT_EQ(fx_categories().size(), 8u);
}

TEST(FxTable, LooksUpByExactIdOnly) {
  // Compares addresses, so the lookup must return the table's own entry and not an equal copy.
  EXPECT_EQ(find_fx_preset("fx_sun_rays_tl"), &fx_presets().front());
  EXPECT_EQ(find_fx_preset("FX_SUN_RAYS_TL"), nullptr);
  EXPECT_EQ(find_fx_preset(" fx_sun_rays_tl"), nullptr);
  EXPECT_EQ(find_fx_preset("sunset_golden_hour"), nullptr);
  // The two tables are kept apart in both directions: an effect id finds no look, and a look id
  // finds no effect.
  EXPECT_EQ(find_look_preset("fx_sun_rays_tl"), nullptr);
  EXPECT_EQ(find_fx_preset(""), nullptr);
}

TEST(FxSearch, ResolvesNamesInEveryLanguage) {
  struct Case {
    const char* query;
    const char* expected;  // nullptr: none
  };
  // Unlike the exact lookup, search ignores surrounding blanks and case. The first table entry
  // does not simply win: "sun rays" gives the top right preset although the top left one opens the
  // table. A query of blanks alone finds nothing.
  const Case cases[] = {
      {"   ", nullptr},
      {"  FX_RAIN_SOFT ", "fx_rain_soft"},
      {"Sun Rays (Top Left)", "fx_sun_rays_tl"},
      {"sun rays", "fx_sun_rays_tr"},
      {"rain", "fx_rain_neon_storm"},
      {"polaroid", "fx_frame_polaroid"},
      {"Corazón", "fx_vignette_heart"},
      {"xyz", nullptr},
      {"a b", "fx_frame_gallery_white"},
  };
  for (const Case& c : cases) {
    const FxPreset* got = search_fx(c.query);
    if (!c.expected) {
      EXPECT_EQ(got, nullptr) << c.query;
    } else {
      // Asserted so that a failed search ends the test here and got->id below never reads through
      // a null pointer.
      ASSERT_NE(got, nullptr) << c.query;
      EXPECT_EQ(got->id, c.expected) << c.query;
    }
  }
}

TEST(FxRenderer, SkipsDisabledWeakAndEmptyLayers) {
  const ImageRgba8 src = gradient(17, 9);
  const FxRenderSpec& render = preset("fx_bokeh_gold").render;
  ActiveEffectLayer layer = preview_layer(preset("fx_bokeh_gold"));
  layer.enabled = false;
  EXPECT_EQ(render_fx_layer(src, render, layer), src);
  // Enabled again before the intensity drops, so that only the weak intensity can explain the
  // unchanged picture in the next check.
  layer.enabled = true;
  layer.intensity = 0.4f;
  EXPECT_EQ(render_fx_layer(src, render, layer), src);
  EXPECT_EQ(render_fx_layer(ImageRgba8{}, render, preview_layer(preset("fx_bokeh_gold"))),
            ImageRgba8{});
  // A kind byte past the table draws nothing.
  FxRenderSpec unknown = render;
  unknown.kind = 200;
  EXPECT_EQ(render_fx_layer(src, unknown, preview_layer(preset("fx_bokeh_gold"))), src);
}

TEST(FxRenderer, IntensityAboveAHundredActsAsAHundred) {
  const ImageRgba8 src = gradient(31, 21);
  const FxPreset& p = preset("fx_sun_rays_center");
  ActiveEffectLayer full = preview_layer(p), over = preview_layer(p);
  full.intensity = 100.0f;
  over.intensity = 250.0f;
  EXPECT_EQ(render_fx_layer(src, p.render, over), render_fx_layer(src, p.render, full));
}

// Every preset on small pictures: the size and alpha are the source's, the same bytes twice and
// on one thread, something changes on the gradient, and non-finite numbers render as their
// sanitized values.
TEST(FxRenderer, EveryPresetKeepsSizeAndAlphaAndIsDeterministic) {
  const ImageRgba8 src = gradient(64, 40);
  const std::vector<std::uint8_t> alpha = alpha_of(src);
  for (const FxPreset& p : fx_presets()) {
    const ActiveEffectLayer layer = preview_layer(p);
    const ImageRgba8 out = render_fx_layer(src, p.render, layer);
    ASSERT_EQ(out.width(), src.width()) << p.id;
    ASSERT_EQ(out.height(), src.height()) << p.id;
    EXPECT_EQ(alpha_of(out), alpha) << p.id;
    EXPECT_NE(out, src) << p.id;
    EXPECT_EQ(render_fx_layer(src, p.render, layer), out) << p.id;
    // Set back to true straight after the render, before the result is compared. If it stayed off,
    // the following presets would be rendered on one thread in both runs and the comparison would
    // show nothing.
    support::set_parallel_enabled(false);
    const ImageRgba8 one = render_fx_layer(src, p.render, layer);
    support::set_parallel_enabled(true);
    EXPECT_EQ(one, out) << p.id;
    // Sides of one pixel are where a position computed by dividing by size minus one has a zero
    // divisor. The height needs no check of its own, since equal widths and equally long alpha
    // lists imply it.
    for (const ImageRgba8& tiny : {gradient(1, 1), gradient(2, 1), gradient(1, 3)}) {
      const ImageRgba8 t = render_fx_layer(tiny, p.render, layer);
      EXPECT_EQ(t.width(), tiny.width()) << p.id;
      EXPECT_EQ(alpha_of(t), alpha_of(tiny)) << p.id;
    }
  }
}

TEST(FxRenderer, NonFiniteLayerNumbersRenderAsTheirSanitizedValues) {
  const ImageRgba8 src = gradient(48, 30);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const FxPreset& p : fx_presets()) {
    // Intensity keeps the preset's value here, at least 58 by the table's invariants, so the layer
    // is really drawn and the five broken numbers can have an effect.
    ActiveEffectLayer bad = preview_layer(p);
    bad.pos_x = nan;
    bad.pos_y = inf;
    bad.scale = -inf;
    bad.angle_deg = nan;
    bad.warmth = inf;
    // The renderer receives the raw layer on one side and the sanitized one on the other. They
    // agree only if it does the same replacement itself.
    ActiveEffectLayer fixed = bad.sanitized();
    EXPECT_EQ(render_fx_layer(src, p.render, bad), render_fx_layer(src, p.render, fixed)) << p.id;
    // NaN intensity is tried apart from the other fields: it must act as the default of a fresh
    // layer, not as the preset's own default and not as zero.
    ActiveEffectLayer nan_intensity = preview_layer(p);
    nan_intensity.intensity = nan;
    ActiveEffectLayer default_intensity = preview_layer(p);
    default_intensity.intensity = ActiveEffectLayer{}.intensity;
    EXPECT_EQ(render_fx_layer(src, p.render, nan_intensity),
              render_fx_layer(src, p.render, default_intensity))
        << p.id;
  }
}

// Values a kind clamps or ignores give the same bytes as their bound.
TEST(FxRenderer, ClampedCountsSeedsAndVariantsDrawAlike) {
  const ImageRgba8 src = gradient(48, 32);
  struct Case {
    const char* id;
    std::uint32_t count_a, count_b;  // counts that must draw alike
    std::uint32_t seed_a, seed_b;    // seeds that must draw alike
    std::uint8_t variant_a, variant_b;
  };
  // The rays row passes this preset's own count on both sides, so only its seed and variant
  // differ. Seeds 0 and 360 must agree, as 360 mod 360 = 0.
  const FxPreset& rays = preset("fx_sun_rays_tl");
  const Case cases[] = {
      {"fx_starburst_6", 0, 4, 5, 5, 0, 1},     // counts below 4 draw four spikes
      {"fx_snow_gentle", 10, 50, 5, 5, 0, 1},   // at least 50 flakes, variants alike
      {"fx_bokeh_gold", 0, 12, 5, 5, 0, 9},     // at least 12 particles; 9 draws discs
      {"fx_bokeh_gold", 500, 120, 5, 5, 0, 0},  // at most 120
      {"fx_leak_red_35mm", 1, 2, 5, 5, 0, 0},   // at least two blobs
      {"fx_leak_red_35mm", 9, 5, 5, 5, 0, 0},   // at most five
      {"fx_orton_dream", 0, 2, 5, 5, 0, 0},     // the glow radius counts at least 2
      {"fx_sun_rays_tl", rays.render.count, rays.render.count, 0, 360, 0, 7},  // seed mod 360
      {"fx_prism_rainbow_left", 5, 5, 5, 5, 0, 1},
      {"fx_anamorphic_blue", 1, 1, 5, 5, 0, 2},
  };
  for (const Case& c : cases) {
    const FxPreset& p = preset(c.id);
    // Count and variant belong to the render spec and the seed to the layer, so both are built in
    // pairs from one preset. All other values are equal, and a difference in the output can come
    // only from the columns of the case.
    FxRenderSpec a = p.render, b = p.render;
    a.count = c.count_a, b.count = c.count_b;
    a.variant = c.variant_a, b.variant = c.variant_b;
    ActiveEffectLayer la = preview_layer(p), lb = preview_layer(p);
    la.seed = c.seed_a, lb.seed = c.seed_b;
    EXPECT_EQ(render_fx_layer(src, a, la), render_fx_layer(src, b, lb)) << c.id << " " << c.count_a;
  }
}

TEST(FxRenderer, SeedMovesTheRandomKinds) {
  const ImageRgba8 src = gradient(64, 40);
  for (const char* id : {"fx_bokeh_gold", "fx_snow_gentle", "fx_lightning_storm",
                         "fx_vintage_scratches", "fx_leak_red_35mm"}) {
    const FxPreset& p = preset(id);
    ActiveEffectLayer a = preview_layer(p), b = preview_layer(p);
    // The smallest possible step, so that neighbouring seeds must already give different pictures.
    b.seed = a.seed + 1;
    EXPECT_NE(render_fx_layer(src, p.render, a), render_fx_layer(src, p.render, b)) << id;
  }
}

TEST(FxRenderer, LightKindsNeverDarken) {
  const ImageRgba8 src = gradient(40, 30);
  for (const char* id : {"fx_sun_rays_tl", "fx_orton_dream", "fx_bokeh_gold", "fx_rain_cinema",
                         "fx_starburst_6", "fx_anamorphic_blue", "fx_lens_chain_hex"}) {
    const FxPreset& p = preset(id);
    const ImageRgba8 out = render_fx_layer(src, p.render, preview_layer(p));
    // Runs over all four channels. Alpha passes because it is kept, and a colour byte may stay
    // equal, as a channel already at 255 has to.
    for (std::size_t i = 0; i < out.data().size(); ++i)
      ASSERT_GE(out.data()[i], src.data()[i]) << id << " byte " << i;
  }
}

TEST(FxRenderer, WorkedValuesOfSingleKinds) {
  // The sun rays at their anchor: M = 1.66 k, screened with colour A'.
  {
    // A single pixel has position 0 on both axes, which is where the layer puts the anchor. Black
    // underneath means that screening returns the light's own colour.
    const ImageRgba8 black = flat(1, 1, 0);
    FxRenderSpec render = preset("fx_sun_rays_tl").render;
    ActiveEffectLayer layer;
    layer.intensity = 50.0f;
    layer.pos_x = 0.0f;
    layer.pos_y = 0.0f;
    layer.warmth = 0.0f;
    const ImageRgba8 out = render_fx_layer(black, render, layer);
    // Intensity 50 gives k = 0.5 and m = 0.83. Red is 0.83 × 255 = 211.65, about 212, and blue is
    // 142 × 0.83 = 117.86, about 118. The tolerance of one byte leaves room for float rounding.
    const float m = 1.66f * 0.5f;
    EXPECT_NEAR(out.data()[0], std::round(std::min(1.0f, 1.0f * m) * 255), 1.0);
    EXPECT_NEAR(out.data()[2], std::round(0x8e / 255.0f * m * 255), 1.0);
  }
  // Soft glow of an all-black photo changes nothing.
  {
    const ImageRgba8 black = flat(20, 12, 0);
    const FxPreset& p = preset("fx_orton_dream");
    EXPECT_EQ(render_fx_layer(black, p.render, preview_layer(p)), black);
  }
  // At k = 1 the Polaroid border is exactly colour A' and the interior keeps its bytes.
  {
    const ImageRgba8 src = gradient(100, 100);
    const FxPreset& p = preset("fx_frame_polaroid");
    const ImageRgba8 out = render_fx_layer(src, p.render, preview_layer(p));
    EXPECT_EQ(out.data()[0], 0xf8);
    EXPECT_EQ(out.data()[1], 0xf4);
    EXPECT_EQ(out.data()[2], 0xec);
    // Byte offset of the pixel at column 50, row 50, which lies well inside the frame. The three
    // checks above read the top left corner, which is border.
    const std::size_t mid = (50 * 100 + 50) * 4;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out.data()[mid + c], src.data()[mid + c]);
  }
  // Motion blur with scale 0 has length 0: the source comes back.
  {
    const ImageRgba8 src = gradient(30, 20);
    const FxPreset& p = preset("fx_motion_blur_cine");
    ActiveEffectLayer layer = preview_layer(p);
    layer.scale = 0.0f;
    EXPECT_EQ(render_fx_layer(src, p.render, layer), src);
  }
  // The RGB split with strength × scale 0 keeps the colours and the alpha.
  {
    const ImageRgba8 src = gradient(30, 20);
    const FxPreset& p = preset("fx_rgb_split");
    ActiveEffectLayer layer = preview_layer(p);
    layer.scale = 0.0f;
    EXPECT_EQ(render_fx_layer(src, p.render, layer), src);
  }
  // Water mirror: the rows above the horizon keep their bytes.
  {
    const ImageRgba8 src = gradient(30, 41);
    const FxPreset& p = preset("fx_water_mirror_bottom");
    ActiveEffectLayer layer = preview_layer(p);
    layer.pos_y = 0.2f;  // horizon 0.35
    const ImageRgba8 out = render_fx_layer(src, p.render, layer);
    // With 41 rows, v is y / 40, so row 13 lies at 0.325 and row 14 exactly at 0.35. Fourteen rows
    // of 30 pixels make 1680 bytes.
    const std::size_t above = 14 * 30 * 4;  // rows 0..13 lie above v = 0.35
    EXPECT_TRUE(std::equal(src.data().begin(), src.data().begin() + above, out.data().begin()));
    // Guards against passing with nothing drawn: as the rows above are equal, the difference must
    // lie at or below the horizon.
    EXPECT_NE(out, src);
  }
  // Pixel art maps a colour on a sixth to itself.
  {
    const ImageRgba8 grey = flat(9, 9, 51);  // 51 = 255 / 5, not on a sixth; 170 = 4/6 is
    const ImageRgba8 on_sixth = flat(9, 9, 170);
    const FxPreset& p = preset("fx_retro_pixel_art");
    ActiveEffectLayer layer = preview_layer(p);
    // Full intensity, so the expected byte is the reduced colour alone. For 170 the steps are 170
    // / 255 × 6 = 4 and back to 170. For 51 they are 1.2, rounded to 1, then 255 / 6 = 42.5,
    // rounded up to 43.
    layer.intensity = 100.0f;
    EXPECT_EQ(render_fx_layer(on_sixth, p.render, layer), on_sixth);
    EXPECT_EQ(render_fx_layer(grey, p.render, layer).data()[0], 43);  // round(51/255 × 6) / 6
  }
}

TEST(FilterStack, LooksFirstThenLayersInOrderAndUnknownIdsSkipped) {
  const ImageRgba8 src = gradient(40, 24);
  FiltersFxSettings none;
  EXPECT_EQ(apply_filter_stack(src, none), src);

  const FxPreset& bokeh = preset("fx_bokeh_gold");
  ActiveEffectLayer layer = preview_layer(bokeh);
  layer.uid = "fx-1";
  FiltersFxSettings only_fx;
  // An unknown look must be passed over without stopping the effects that follow it.
  only_fx.filter.filter_id = "no_such_look";
  only_fx.effects = {layer};
  EXPECT_EQ(apply_filter_stack(src, only_fx), render_fx_layer(src, bokeh.render, layer));

  // Two layers of one effect with different seeds: both drawn, the second over the first.
  ActiveEffectLayer second = layer;
  // A different seed makes the two layers draw differently, so the nested calls below pin the
  // order and show that a repeated effect id is not merged.
  second.seed = layer.seed + 10;
  FiltersFxSettings two;
  two.effects = {layer, second};
  EXPECT_EQ(apply_filter_stack(src, two),
            render_fx_layer(render_fx_layer(src, bokeh.render, layer), bokeh.render, second));

  // A disabled layer, a blank id and an id with blanks are skipped, also at intensity 100.
  ActiveEffectLayer off = layer, blank = layer, padded = layer;
  off.enabled = false;
  // All three get full intensity, so none of them can be skipped for being too weak. The stack
  // looks ids up exactly, so the padded id fails here although search would accept it.
  off.intensity = blank.intensity = padded.intensity = 100.0f;
  blank.effect_id = "  ";
  padded.effect_id = " fx_bokeh_gold";
  FiltersFxSettings skipped;
  skipped.effects = {off, blank, padded};
  EXPECT_EQ(apply_filter_stack(src, skipped), src);

  // The look runs before the effects.
  FiltersFxSettings both;
  both.filter.filter_id = "sunset_golden_hour";
  // The same 60 is passed to apply_look below, so the stack must use the intensity from the
  // settings and not the look's own default.
  both.filter.intensity = 60.0f;
  both.effects = {layer};
  const LookPreset* look = find_look_preset("sunset_golden_hour");
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(apply_filter_stack(src, both),
            render_fx_layer(apply_look(src, look->params, 60.0f), bokeh.render, layer));
}

TEST(FilterStack, PreviewsFindOnlyTheirOwnTable) {
  const ImageRgba8 src = gradient(24, 16);
  const std::optional<ImageRgba8> fx = render_fx_preview(src, "fx_bokeh_gold");
  // Asserted because *fx is read further down, and an empty optional must not be dereferenced.
  ASSERT_TRUE(fx);
  const FxPreset& p = preset("fx_bokeh_gold");
  const ActiveEffectLayer layer = preview_layer(p);
  EXPECT_EQ(layer.intensity, 76.0f);
  EXPECT_EQ(layer.seed, 401u);
  EXPECT_EQ(layer.warmth, 0.0f);
  EXPECT_EQ(layer.uid, "preview");
  EXPECT_EQ(*fx, render_fx_layer(src, p.render, layer));
  EXPECT_FALSE(render_fx_preview(src, "sunset_golden_hour"));
  EXPECT_FALSE(render_look_preview(src, "fx_bokeh_gold"));
}

TEST(CatalogListing, ListsTheEffectsWithTheirDefaults) {
  const std::string json = catalog_listing_json();
  EXPECT_NE(json.find("\"effects\":[{\"id\":\"fx_sun_rays_tl\",\"category\":\"sun_rays\""),
            std::string::npos);
  // The same colour as the first preset's swatch in the table test: 0xff, 0xe0, 0x8e written as
  // decimal numbers.
  EXPECT_NE(json.find("\"swatchA\":[255,224,142]"), std::string::npos);
  EXPECT_NE(json.find("\"defaultSeed\":11,\"hasPosition\":true,\"hasAngle\":true"),
            std::string::npos);
  std::size_t effects = 0;
  // The search text includes the fx_ prefix that the table test requires of effect ids, so ids
  // without it are not counted. Going on from at + 1 steps past the current match, otherwise the
  // loop would find it again without end.
  for (std::size_t at = json.find("\"id\":\"fx_"); at != std::string::npos;
       at = json.find("\"id\":\"fx_", at + 1))
    ++effects;
  EXPECT_EQ(effects, 120u);
}

}  // namespace
}  // namespace zavren::filters_fx
