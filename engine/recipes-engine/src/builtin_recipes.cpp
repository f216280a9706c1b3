/*
 * Turns the compiled-in recipe documents into a list of recipes, parsing each text in order and
 * bounding its adjustments, while a document that does not parse costs only itself and an error in
 * the log.
 */
#include "zavren/recipes_engine/builtin_recipes.hpp"

#include "builtin_documents.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::recipes_engine {

std::span<const std::string_view> builtin_recipe_documents() {
  return detail::kBuiltinDocuments;
}

std::vector<OneClickRecipe> recipes_from_documents(std::span<const std::string_view> documents) {
  std::vector<OneClickRecipe> recipes;
  recipes.reserve(documents.size());
  for (std::string_view document : documents) {
    auto read = read_recipe_document(document);
    if (!read) {
      support::logger(support::LogTarget::Recipes)
          .error("Built-in recipe parse error: {}", read.error().to_string());
      // The recipes after it move up one place, so an index in the result need not be the
      // document's index.
      continue;
    }
    OneClickRecipe recipe = std::move(*read);
    recipe.adjustments = recipe.adjustments.sanitized();
    recipes.push_back(std::move(recipe));
  }
  return recipes;
}

std::vector<OneClickRecipe> builtin_recipes() {
  return recipes_from_documents(builtin_recipe_documents());
}

}  // namespace zavren::recipes_engine
