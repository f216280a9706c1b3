// The studio's built-in one-click recipes: 42 recipe documents compiled into the program for
// wedding, newborn, children, family, studio portrait and rescue photography.
//
// Every call reads the documents afresh and hands the caller its own list; a document that does
// not read is logged (error, target zavren_recipes) and left out, the rest keep their order.
//
// Thread safety: reads constant data only; callable from any thread, also at the same time.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "zavren/recipes_engine/recipe.hpp"

namespace zavren::recipes_engine {

// The built-in documents in the order of the set.
std::span<const std::string_view> builtin_recipe_documents();

// Reads each document with read_recipe_document and clamps its adjustments
// (PreviewAdjustments::sanitized); a document that fails is logged and skipped.
std::vector<OneClickRecipe> recipes_from_documents(std::span<const std::string_view> documents);

// recipes_from_documents(builtin_recipe_documents()).
std::vector<OneClickRecipe> builtin_recipes();

}  // namespace zavren::recipes_engine
