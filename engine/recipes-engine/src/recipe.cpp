/*
 * Reads a recipe from JSON text and writes one back, and holds the check of version and setting
 * names for a recipe record.
 */
#include "zavren/recipes_engine/recipe.hpp"

#include "zavren/contracts/json/codec.hpp"
#include "zavren/recipes_engine/recipe_json.hpp"
#include "zavren/recipes_engine/recipe_settings.hpp"

namespace zavren::contracts::json {

template struct RecordIo<recipes_engine::LocalizedText>;
template struct RecordIo<recipes_engine::OneClickRecipe>;

// Returned text refuses the recipe and says why; no value accepts it, possibly with its version
// raised.
std::optional<std::string> RecordJson<recipes_engine::OneClickRecipe>::admit(R& recipe) {
  if (recipe.version == 1) {
    // Written before a recipe could name its settings: complete, whatever else it holds.
    if (recipe.changes) return "a version 1 recipe names no settings";
    // Raised in the record itself, so an old recipe passes the version check below.
    recipe.version = recipes_engine::kRecipeVersion;
  }
  if (recipe.version != recipes_engine::kRecipeVersion) {
    return "recipe version " + std::to_string(recipe.version) + " is not one this studio reads";
  }
  if (recipe.changes) {
    // One unknown name refuses the whole recipe. An empty list passes, and such a recipe changes
    // nothing it could name.
    for (const std::string& key : *recipe.changes) {
      if (recipes_engine::find_recipe_setting(key) == nullptr) {
        return "unknown recipe setting `" + key + "`";
      }
    }
  }
  return std::nullopt;
}

}  // namespace zavren::contracts::json

namespace zavren::recipes_engine {

namespace json = contracts::json;

json::JsonResult<OneClickRecipe> read_recipe_document(std::string_view text) {
  return json::read_json_text<OneClickRecipe>(text);
}

std::string write_recipe_document(const OneClickRecipe& recipe) {
  return json::to_json_text_pretty(recipe);
}

}  // namespace zavren::recipes_engine
