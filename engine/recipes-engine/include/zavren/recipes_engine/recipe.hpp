// A one-click recipe: a named, categorised set of develop settings applied to a photo in one
// step, and the recipe document that stores one. Most recipes are complete (applying one gives
// the photo all of their settings); a recipe made from a Lightroom preset names the settings it
// changes (`changes`) and leaves the photo's others as they are (recipe_settings.hpp).
//
// Built-in and custom recipes are the same record. A document is one JSON value (object or
// positional array) with nothing but whitespace around it; keys match exactly, unknown keys such
// as "$schema" are skipped, a key given twice fails, and `id`, `category`, `name`, `description`
// and `adjustments` are required while the flags and the two card texts default to false and
// empty. The writer always writes all twelve members in order and never a "$schema".
//
// Versions of the document: version 1 documents (the ten members up to `isCustom`, no
// "version") are every recipe written before a recipe could name its settings; they read as
// complete recipes, as they always did, and in the current version. Version 2 adds "changes"
// (null for a complete recipe) and "version". A document of a later version is refused, and so
// is one that names a setting no recipe can change.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/error.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/recipes_engine/localized_text.hpp"

namespace zavren::recipes_engine {

inline constexpr std::uint32_t kRecipeVersion = 2;

struct OneClickRecipe {
  std::string id;
  // The group the interface lists the recipe in ("weddings", "newborn", ...); any string.
  std::string category;
  bool child_safe = false;
  // Carried unchanged; set by the document, never derived from the settings.
  bool requires_ai = false;
  // Short card label; may be empty.
  std::string tag;
  // A CSS background value painted behind the recipe's card; never parsed here.
  std::string accent_gradient;
  LocalizedText name;
  LocalizedText description;
  contracts::PreviewAdjustments adjustments;
  // True for a recipe the user saved; only those may be deleted.
  bool is_custom = false;
  // The settings the recipe changes, by their names in recipe_settings.hpp ("exposure",
  // "blackAndWhite", "hsl.red.hue", ...), or none for a complete recipe.
  std::optional<std::vector<std::string>> changes;
  // The document version; every recipe read or made is of the current one.
  std::uint32_t version = kRecipeVersion;
  bool operator==(const OneClickRecipe&) const = default;
};

// Reads one whole recipe document: one recipe value, then nothing but whitespace.
contracts::json::JsonResult<OneClickRecipe> read_recipe_document(std::string_view text);

// The recipe as a pretty document (two-space indent, no line break after the closing brace), the
// form custom recipe files are written in.
std::string write_recipe_document(const OneClickRecipe& recipe);

}  // namespace zavren::recipes_engine
