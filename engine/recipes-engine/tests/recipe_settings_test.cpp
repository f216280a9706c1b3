#include "zavren/recipes_engine/recipe_settings.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zavren::recipes_engine {
namespace {

using contracts::PreviewAdjustments;

// A photo with work of its own and settings a recipe may or may not name.
PreviewAdjustments edited_photo() {
  PreviewAdjustments photo;
  photo.exposure = 0.8f;
  photo.clarity = 25;
  photo.vibrance = 12;
  photo.saturation = -10;
  photo.vignette = 5;
  photo.hsl.blue.luminance = 20;
  photo.black_and_white = true;
  photo.optics.crop_w = 0.5f;
  photo.dodge_burn.strokes.push_back(contracts::DodgeBurnStroke{});
  photo.dodge_burn.strokes.back().points = {{0.5f, 0.5f}};
  return photo;
}

TEST(RecipeSettings, EveryNameIsFoundAndFillsItsOwnField) {
  std::set<std::string> keys;
  for (const RecipeSetting& s : recipe_settings()) {
    EXPECT_TRUE(keys.insert(std::string(s.key)).second) << s.key;
    EXPECT_EQ(find_recipe_setting(s.key), &s);
    EXPECT_NE(s.number == nullptr, s.flag == nullptr) << s.key;
  }
  EXPECT_EQ(keys.size(), 40u);
  EXPECT_EQ(find_recipe_setting("hsl.blue"), nullptr);
  EXPECT_EQ(find_recipe_setting("Exposure2012"), nullptr);
  // Each number is a field of its own: setting them all to distinct values changes 39 fields.
  PreviewAdjustments a;
  float v = 1;
  for (const RecipeSetting& s : recipe_settings()) {
    if (s.number) s.number(a) = v++;
  }
  EXPECT_EQ(a.exposure, 1);
  EXPECT_EQ(a.vignette, 15);
  EXPECT_EQ(a.hsl.red.hue, 16);
  EXPECT_EQ(a.hsl.magenta.luminance, 39);
}

// An imported "Dark Vignette" names only the vignette: applied after Exposure +0.8 it keeps the
// exposure and every other setting of the photo, at full strength and weakened.
TEST(RecipeSettings, ARecipeThatNamesItsSettingsChangesOnlyThose) {
  OneClickRecipe vignette;
  vignette.adjustments.vignette = -45;
  vignette.adjustments.exposure = 2;  // not named: never applied
  vignette.changes = std::vector<std::string>{"vignette", "blackAndWhite"};
  const PreviewAdjustments photo = edited_photo();

  PreviewAdjustments expected = photo;
  expected.vignette = -45;
  expected.black_and_white = false;
  EXPECT_EQ(apply_recipe(vignette, photo, 1.0f), expected.sanitized());
  expected.vignette = -22.5f;
  EXPECT_EQ(apply_recipe(vignette, photo, 0.5f), expected.sanitized());

  vignette.changes = std::vector<std::string>{};
  EXPECT_EQ(apply_recipe(vignette, photo, 1.0f), photo.sanitized());
}

// A complete recipe gives all of its settings and keeps what was done on the photo itself.
TEST(RecipeSettings, ACompleteRecipeKeepsOnlyThePhotosOwnWork) {
  OneClickRecipe look;
  look.adjustments.contrast = 30;
  look.adjustments.optics.crop_w = 0.9f;
  const PreviewAdjustments photo = edited_photo();
  const PreviewAdjustments out = apply_recipe(look, photo, 1.0f);
  EXPECT_EQ(out.contrast, 30);
  EXPECT_EQ(out.exposure, 0);
  EXPECT_FALSE(out.black_and_white);
  EXPECT_EQ(out.optics.crop_w, 0.5f);
  EXPECT_EQ(out.dodge_burn.strokes.size(), 1u);
  EXPECT_EQ(apply_recipe(look, photo, 0.5f).contrast, 15);
}

}  // namespace
}  // namespace zavren::recipes_engine
