#include "zavren/recipes_engine/recipe.hpp"

#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts::json {

template struct RecordIo<recipes_engine::LocalizedText>;
template struct RecordIo<recipes_engine::OneClickRecipe>;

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
