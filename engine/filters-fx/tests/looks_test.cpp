/*
 * Tests the look table, the look renderer, the filter stack, the name search and the JSON listing
 * against each other. Small synthetic pictures go through apply_look, and the results are compared
 * with hand-set pixels, with the source, or with a second render, byte for byte. The table tests
 * establish facts that later tests lean on, such as mono weights being present on exactly the "bw"
 * looks. The threading test flips a process-wide switch and has to leave it on for the tests that
 * follow.
 */
#include "zavren/filters_fx/looks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "zavren/support/parallel.hpp"

namespace zavren::filters_fx {
namespace {

using contracts::ImageRgba8;

// A picture of one flat colour, mid grey and opaque unless told otherwise. A size of 0 gives an
// empty buffer, so the fill loop does not run.
ImageRgba8 image(std::uint32_t w, std::uint32_t h, Rgb8 c = {100, 100, 100}, std::uint8_t a = 255) {
  // Widening w first makes the whole product std::size_t, so it is not computed in 32 bits.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4)
    px[i] = c[0], px[i + 1] = c[1], px[i + 2] = c[2], px[i + 3] = a;
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

// A picture with every tone, colour and alpha, so that each step of a look has something to do.
ImageRgba8 gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // The ramp runs from 0 at the left edge to 255 at the right, rounded down: at w = 33, x = 16
      // gives 16 * 255 / 32 = 127. It divides by w - 1, and the next line by h - 1, so both sides
      // must be at least 2.
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
      // Alpha starts at 0 in the top-left corner and grows along the diagonals, so fully
      // transparent pixels are covered too. It wraps to 0 where x + y reaches 256.
      p[3] = static_cast<std::uint8_t>((x + y) % 256);
    }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

Rgb8 pixel(const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &img.data()[(std::size_t{y} * img.width() + x) * 4];
  return {p[0], p[1], p[2]};
}

// Leaves the alpha byte as it was.
void set_pixel(ImageRgba8& img, std::uint32_t x, std::uint32_t y, Rgb8 c) {
  std::uint8_t* p = &img.pixels()[(std::size_t{y} * img.width() + x) * 4];
  p[0] = c[0], p[1] = c[1], p[2] = c[2];
}

// Returns a reference into the look table, not a copy. The id must be one that the table holds.
const LookParams& params(std::string_view id) {
  const LookPreset* look = find_look_preset(id);
  EXPECT_NE(look, nullptr) << id;
  return look->params;
}

TEST(LookTable, HoldsTheLooksInListingOrderWithTheirCategoryWords) {
  const auto looks = look_presets();
  ASSERT_EQ(looks.size(), 160u);
  EXPECT_EQ(looks.front().id, "sunset_golden_hour");
  EXPECT_EQ(looks.back().id, "ret_glitch_pop");
  // The order matters: entry i is compared with look_categories()[i], and the looks must come
  // grouped in this same sequence.
  const std::vector<std::pair<std::string_view, std::string_view>> prefixes = {
      {"sunset", "sunset_"}, {"vibrant", "vib_"},     {"sunlight", "sun_"},
      {"cinema", "cine_"},   {"portrait", "port_"},   {"moody", "moody_"},
      {"bw", "bw_"},         {"nature_food", "nat_"}, {"retro_social", "ret_"}};
  ASSERT_EQ(look_categories().size(), prefixes.size());
  std::set<std::string> ids;
  // Moves forward and never back. If a "vibrant" look followed a "cinema" one, the scan would
  // start at 3, find no match and stop at 9, which the assertion below reports as out of order.
  std::size_t category = 0;
  int mono = 0, toned = 0, glow = 0;
  for (const LookPreset& look : looks) {
    while (category < prefixes.size() && look.category != prefixes[category].first) ++category;
    ASSERT_LT(category, prefixes.size()) << look.id << " is out of category order";
    EXPECT_TRUE(look.id.starts_with(prefixes[category].second)) << look.id;
    EXPECT_EQ(look.tags, look_categories()[category].keywords) << look.id;
    EXPECT_EQ(look.default_intensity, 85.0f);
    EXPECT_TRUE(ids.insert(look.id).second) << look.id << " twice";
    EXPECT_EQ(look.params.mono_weights.has_value(), look.category == "bw") << look.id;
    // A bool adds 0 or 1, so these three sums count the looks that have each optional part.
    mono += look.params.mono_weights.has_value();
    toned += look.params.toning.has_value();
    glow += look.params.glow.has_value();
    // Toning is allowed only on top of a mono conversion, so the toned looks are a subset of the
    // mono ones: 16 mono less 7 toned leaves 9 that must come out grey.
    EXPECT_FALSE(look.params.toning && !look.params.mono_weights) << look.id;
  }
  EXPECT_EQ(mono, 16);
  EXPECT_EQ(toned, 7);
  EXPECT_EQ(glow, 26);
  EXPECT_EQ(look_categories()[0].keywords, "atardecer sunset golden sol naranja rosa zachód");
}

TEST(LookTable, KeepsAccentsAndFindsOnlyExactIds) {
  EXPECT_EQ(find_look_preset("sunset_golden_hour")->name.pl, "Złoty Zachód");
  EXPECT_EQ(find_look_preset("sunset_golden_hour")->name.es, "Atardecer Dorado");
  // The lookup neither folds case nor trims, unlike search_look, which accepts both variations.
  EXPECT_EQ(find_look_preset("SUNSET_GOLDEN_HOUR"), nullptr);
  EXPECT_EQ(find_look_preset(" sunset_golden_hour"), nullptr);
  EXPECT_EQ(find_look_preset(""), nullptr);
  // Two ids share one Polish name, so a name alone does not identify a look; the search test fixes
  // which of them wins.
  EXPECT_EQ(find_look_preset("sunset_beach_gold")->name.pl, "Złota Plaża");
  EXPECT_EQ(find_look_preset("sun_golden_beach")->name.pl, "Złota Plaża");
}

TEST(LookTable, TheExactRowsCarryTheirValues) {
  const LookParams& gold = params("sunset_golden_hour");
  EXPECT_FLOAT_EQ(gold.temperature, 0.42f);
  EXPECT_FLOAT_EQ(gold.split_strength, 0.3f);
  // Split colours are held as fractions of 255, here about 0.227, while glow and toning colours
  // stay as bytes.
  EXPECT_FLOAT_EQ(gold.split_shadow[0], 58.0f / 255.0f);
  ASSERT_TRUE(gold.glow);
  EXPECT_EQ(gold.glow->color, (Rgb8{0xFF, 0xA8, 0x4C}));
  const LookParams& silk = params("port_silk_skin");
  EXPECT_EQ(silk.split_strength, 0.0f);
  // With a split strength of 0 the colour rests at the neutral middle, 0.5 in each channel.
  EXPECT_EQ(silk.split_shadow, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  const LookParams& sepia = params("bw_classic_sepia");
  ASSERT_TRUE(sepia.toning);
  EXPECT_EQ(sepia.toning->shadow, (Rgb8{0x2A, 0x1A, 0x10}));
}

// Every black-and-white look without toning turns a colourful picture grey; the weights of each
// sum to 1.
TEST(LookTable, BlackAndWhiteLooksAreGrey) {
  const ImageRgba8 src = gradient(33, 21);
  for (const LookPreset& look : look_presets()) {
    if (look.category != "bw") continue;
    const ImageRgba8 out = apply_look(src, look.params, 100.0f);
    const auto& w = *look.params.mono_weights;
    EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-6f) << look.id;
    // Toned looks leave here, after their weights were checked, because toning puts colour back:
    // the sepia look turns grey 128 into {159, 139, 115}.
    if (look.params.toning) continue;
    for (std::size_t i = 0; i < out.data().size(); i += 4) {
      ASSERT_EQ(out.data()[i], out.data()[i + 1]) << look.id;
      ASSERT_EQ(out.data()[i], out.data()[i + 2]) << look.id;
    }
  }
}

TEST(LookTable, SunsetLooksAreWarm) {
  for (const LookPreset& look : look_presets()) {
    if (look.category == "sunset") {
      EXPECT_GT(look.params.temperature, 0.2f) << look.id;
    }
  }
}

// One worked pixel: a size by size grey picture gets `in` at (x, y), and the look at `strength`
// must turn exactly that pixel into `out`.
struct Worked {
  const char* look;
  std::uint32_t size, x, y;
  float strength;
  Rgb8 in, out;
};

TEST(ApplyLook, GivesTheWorkedResults) {
  // In a 101-pixel square, (50, 50) is the exact centre, since (101 - 1) / 2 = 50. The second row
  // takes the same input off centre and at full strength, which pins a result that differs from
  // the first.
  const Worked cases[] = {
      {"sunset_golden_hour", 101, 50, 50, 85.0f, {200, 150, 100}, {239, 163, 90}},
      {"sunset_golden_hour", 101, 20, 12, 100.0f, {200, 150, 100}, {227, 161, 89}},
      {"cine_teal_orange", 101, 50, 50, 100.0f, {30, 60, 90}, {8, 72, 108}},
      {"cine_teal_orange", 101, 50, 50, 100.0f, {230, 200, 170}, {254, 205, 132}},
      {"nat_alpine", 101, 50, 50, 100.0f, {60, 140, 70}, {44, 162, 62}},
      {"nat_alpine", 101, 50, 50, 100.0f, {70, 120, 200}, {58, 124, 247}},
      {"port_silk_skin", 101, 50, 50, 100.0f, {220, 170, 140}, {253, 181, 142}},
      {"vib_color_pop", 101, 50, 50, 100.0f, {220, 170, 140}, {255, 181, 126}},
      {"bw_classic_sepia", 11, 3, 4, 100.0f, {128, 128, 128}, {159, 139, 115}},
  };
  for (const Worked& c : cases) {
    ImageRgba8 src = image(c.size, c.size);
    set_pixel(src, c.x, c.y, c.in);
    const ImageRgba8 out = apply_look(src, params(c.look), c.strength);
    EXPECT_EQ(pixel(out, c.x, c.y), c.out) << c.look << " at " << c.strength;
  }
}

TEST(ApplyLook, StrengthOutOfRangeOrNotANumberIsBroughtIntoRange) {
  const ImageRgba8 src = gradient(17, 9);
  const LookParams& look = params("cine_teal_orange");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN and minus infinity count as no strength, and so does 0.4, which is above zero but too
  // small to apply the look. The source must come back unchanged, alpha included.
  for (float s : {0.0f, 0.4f, -20.0f, nan, -inf}) EXPECT_EQ(apply_look(src, look, s), src) << s;
  EXPECT_EQ(apply_look(src, look, 250.0f), apply_look(src, look, 100.0f));
  EXPECT_EQ(apply_look(src, look, inf), apply_look(src, look, 100.0f));
  // Without this, the two comparisons above would also pass for a look that did nothing.
  EXPECT_NE(apply_look(src, look, 100.0f), src);
}

TEST(ApplyLook, KeepsAlphaAndEmptyPicturesAndIsNeutralWithoutAmounts) {
  const ImageRgba8 src = gradient(19, 7);
  for (const LookPreset& look : look_presets()) {
    const ImageRgba8 out = apply_look(src, look.params, 100.0f);
    // Starts at 3 and steps by 4, so it visits just the alpha bytes.
    for (std::size_t i = 3; i < out.data().size(); i += 4)
      ASSERT_EQ(out.data()[i], src.data()[i]) << look.id;
  }
  // Default parameters are neutral even at full strength: no stage may shift a byte through
  // rounding.
  EXPECT_EQ(apply_look(src, LookParams{}, 100.0f), src);
  EXPECT_TRUE(apply_look(ImageRgba8{}, params("bw_classic_sepia"), 100.0f).empty());
  // One pixel: the glow and the vignette are measured from the top-left corner, and nothing
  // divides by zero.
  const ImageRgba8 dot = apply_look(image(1, 1), params("sunset_golden_hour"), 100.0f);
  EXPECT_EQ(dot.width(), 1u);
}

TEST(ApplyLook, SameBytesOnOneThreadAndOnMany) {
  const ImageRgba8 src = gradient(257, 301);
  for (std::string_view id : {"sunset_golden_hour", "bw_classic_sepia", "ret_vhs_1995"}) {
    support::set_parallel_enabled(true);
    const ImageRgba8 parallel = apply_look(src, params(id), 77.0f);
    support::set_parallel_enabled(false);
    const ImageRgba8 serial = apply_look(src, params(id), 77.0f);
    // The switch is global, so parallel work goes back on before the comparison and later tests
    // run as usual.
    support::set_parallel_enabled(true);
    EXPECT_EQ(parallel, serial) << id;
  }
}

TEST(FilterStack, AppliesTheChosenLookOnlyWhenActive) {
  const ImageRgba8 src = gradient(23, 11);
  contracts::FiltersFxSettings fx;
  EXPECT_EQ(apply_filter_stack(src, fx), src);
  fx.filter.filter_id = "cine_teal_orange";
  // The threshold itself is excluded: a strength has to be above 0.5 to count.
  fx.filter.intensity = 0.5f;  // at the threshold: not active
  EXPECT_EQ(apply_filter_stack(src, fx), src);
  fx.filter.intensity = 60.0f;
  EXPECT_EQ(apply_filter_stack(src, fx), apply_look(src, params("cine_teal_orange"), 60.0f));
  // An unknown id leaves the picture alone instead of failing. The second one is a real id with a
  // leading space, which shows that the stack does not trim.
  for (const char* unknown : {"no_such_look", " cine_teal_orange"}) {
    fx.filter.filter_id = unknown;
    EXPECT_EQ(apply_filter_stack(src, fx), src) << unknown;
  }
  // Clears the look so that the unknown effect is the sole entry left; it too must be passed over
  // without changing the picture.
  fx.filter.filter_id.reset();
  fx.effects.push_back({.uid = "a", .effect_id = "fx_not_here", .intensity = 100.0f});
  EXPECT_EQ(apply_filter_stack(src, fx), src);
}

TEST(FilterStack, LookPreviewRendersAtTheDefaultIntensity) {
  const ImageRgba8 src = gradient(12, 12);
  EXPECT_EQ(render_look_preview(src, "bw_leica_mono"),
            apply_look(src, params("bw_leica_mono"), 85.0f));
  // An effect id is not a look, so the preview has no value.
  EXPECT_FALSE(render_look_preview(src, "fx_sun_rays_tl"));
}

TEST(LookSearch, ResolvesIdsNamesAndWordsInThreeLanguages) {
  const std::pair<const char*, const char*> cases[] = {
      {"  SUNSET_GOLDEN_HOUR ", "sunset_golden_hour"},  // the id, trimmed and lower-cased
      {"golden sunset", "sunset_golden_hour"},          // the English name as a whole
      {"ATARDECER DORADO", "sunset_golden_hour"},       // the Spanish name
      {"Złota Plaża", "sun_golden_beach"},              // two looks share it: the later one
      {"złoty zachód", "sunset_golden_hour"},           // Polish, lower-cased
      {"leica", "bw_leica_mono"},                       // a word of a name and of the id
      {"sepia!", "bw_classic_sepia"},                   // punctuation cuts words
  };
  for (const auto& [query, id] : cases) {
    const LookPreset* found = search_look(query);
    ASSERT_NE(found, nullptr) << query;
    EXPECT_EQ(found->id, id) << query;
  }
  // Blank queries find nothing rather than matching every look.
  for (const char* none : {"", "   ", "xyz", "zz"}) EXPECT_EQ(search_look(none), nullptr) << none;
}

TEST(CatalogListing, ListsEveryLookInTableOrderBeforeTheEffects) {
  const std::string listing = catalog_listing_json();
  // Pins the key order, the unescaped accented letters and the 85.0 number format, not just the
  // values.
  EXPECT_TRUE(listing.starts_with(
      R"({"filters":[{"id":"sunset_golden_hour","category":"sunset","name":{"en":"Golden Sunset",)"
      R"("es":"Atardecer Dorado","pl":"Złoty Zachód"},"tags":"atardecer sunset golden sol naranja )"
      R"(rosa zachód","swatchA":[255,166,72],"swatchB":[84,42,68],"defaultIntensity":85.0})"))
      << listing.substr(0, 300);
  // Cuts the listing where the effects array begins, so that effect ids stay out of the count
  // below.
  const std::string looks = listing.substr(0, listing.find(R"(],"effects":[)"));
  EXPECT_TRUE(looks.ends_with(R"("defaultIntensity":85.0})"));
  std::size_t entries = 0;
  for (std::size_t at = looks.find("\"id\""); at != std::string::npos;
       at = looks.find("\"id\"", at + 1))
    ++entries;
  // The search includes the quotes, so it counts `"id"` keys and not the letters inside other
  // words: one for each look in the table.
  EXPECT_EQ(entries, 160u);
}

}  // namespace
}  // namespace zavren::filters_fx
