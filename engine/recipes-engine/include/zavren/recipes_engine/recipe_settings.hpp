// Applying a recipe to a photo's settings, the one way every road that applies a recipe takes
// (the recipe list, batch synchronisation, the preset import), and the settings a recipe can
// change one by one.
//
// A complete recipe gives the photo its settings; a recipe that names its settings (`changes`,
// an imported Lightroom preset) changes only those and leaves the photo's others as they are.
// The settings that can be named are the fifteen global sliders, the black-and-white switch and
// the 24 values of the HSL mixer, by their names in the settings record: "exposure", "contrast",
// "highlights", "shadows", "whites", "blacks", "clarity", "texture", "dehaze", "vibrance",
// "saturation", "warmth", "tint", "grain", "vignette", "blackAndWhite", and
// "hsl.<band>.<hue|saturation|luminance>" with the bands red, orange, yellow, green, aqua, blue,
// purple and magenta.
//
// Thread safety: pure functions over constant tables.
#pragma once

#include <span>
#include <string_view>

#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/recipes_engine/recipe.hpp"

namespace zavren::recipes_engine {

// One setting a recipe can name: a number or the switch.
struct RecipeSetting {
  std::string_view key;
  float& (*number)(contracts::PreviewAdjustments&) = nullptr;
  bool& (*flag)(contracts::PreviewAdjustments&) = nullptr;
};

// Every setting a recipe can name, sliders first, then the switch, then the HSL values band by
// band.
std::span<const RecipeSetting> recipe_settings();

// The setting named `key`, or null.
const RecipeSetting* find_recipe_setting(std::string_view key);

// What applying `recipe` at `intensity` (bounded to 0..1) makes of a photo whose settings are
// `photo`. The recipe's settings are taken at that intensity (PreviewAdjustments::scaled). A
// recipe that names its settings changes only those; a complete one gives the photo all of its
// settings but keeps the work done on the photo itself: masks, dodge and burn, heal and clone,
// liquify, crop and the magic-erase strokes. The result is sanitized.
contracts::PreviewAdjustments apply_recipe(const OneClickRecipe& recipe,
                                           const contracts::PreviewAdjustments& photo,
                                           float intensity);

}  // namespace zavren::recipes_engine
