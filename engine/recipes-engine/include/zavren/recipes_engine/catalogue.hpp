// The recipe catalogue: the built-in recipes followed by the photographer's custom recipes, one
// "<id>.recipe.json" file each in the recipes folder that every call is handed.
//
// Nothing is cached: every listing reads the built-in documents and the folder again. Custom
// ids are "custom-" followed by a slug of the name made only of ASCII letters, digits and "-",
// and deletion accepts only ids of that form, so a recipe id can never name a file outside the
// folder. Files are written under a temporary name and renamed over the old one, so a failed
// save never leaves a half-written recipe.
//
// Thread safety: no state and no locks; calls may run at the same time (the folder is all they
// share).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/recipes_engine/recipe.hpp"

namespace zavren::recipes_engine {

// The built-in recipes, then every readable "*.json" recipe document directly in `folder`
// sorted by English name (byte order, stable). Never fails: a missing folder counts as empty
// and unreadable files are left out silently. Adjustments come back sanitized.
std::vector<OneClickRecipe> list_all_recipes(const std::filesystem::path& folder);

// The id a custom recipe saved under `trimmed_name` gets: "custom-" and the slug of the name
// (lower-cased; every character other than an ASCII letter or digit becomes "-"; end dashes
// removed; at most 48 characters; "custom-recipe" when nothing remains).
std::string custom_recipe_id(std::string_view trimmed_name);

// Creates the folder, builds the custom recipe (name trimmed, adjustments sanitized with colour
// match and crop reset) and writes "<id>.recipe.json", replacing a recipe of the same id: the
// photographer saving under a name again.
Result<OneClickRecipe, contracts::EngineError> save_custom_recipe(
    const std::filesystem::path& folder, std::string_view name, std::string category,
    bool child_safe, const contracts::PreviewAdjustments& adjustments);

// Saves an imported recipe (a Lightroom preset) as a new custom recipe of its category, flag,
// settings and `changes`, and never in place of another: when a recipe of the catalogue already
// has the name, or a custom recipe file the id, the name becomes "<name> (2)", "<name> (3)", ...
// The saved recipe carries the name it got. InvalidParameter "Recipe name cannot be empty" for a
// blank name; Storage errors as for save_custom_recipe.
Result<OneClickRecipe, contracts::EngineError> save_imported_recipe(
    const std::filesystem::path& folder, const OneClickRecipe& imported);

// Removes "<id>.recipe.json" from the folder: true when a file was removed, false when there
// was none. Ids that do not begin with "custom-" and ids holding anything but ASCII lower-case
// letters, digits and "-" after it are refused with InvalidParameter.
Result<bool, contracts::EngineError> delete_custom_recipe(const std::filesystem::path& folder,
                                                          std::string_view recipe_id);

}  // namespace zavren::recipes_engine
