// A one-click recipe: a named, categorised, complete set of develop settings applied to a photo
// in one step, and the recipe document that stores one.
//
// Built-in and custom recipes are the same record. A document is one JSON value (object or
// positional array) with nothing but whitespace around it; keys match exactly, unknown keys such
// as "$schema" are skipped, a key given twice fails, and `id`, `category`, `name`, `description`
// and `adjustments` are required while the flags and the two card texts default to false and
// empty. The writer always writes all ten members in order and never a "$schema".
//
// Thread safety: plain values and pure functions.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "zavren/contracts/json/error.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/recipes_engine/localized_text.hpp"

namespace zavren::recipes_engine {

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
  bool operator==(const OneClickRecipe&) const = default;
};

// Reads one whole recipe document: one recipe value, then nothing but whitespace.
contracts::json::JsonResult<OneClickRecipe> read_recipe_document(std::string_view text);

// The recipe as a pretty document (two-space indent, no line break after the closing brace), the
// form custom recipe files are written in.
std::string write_recipe_document(const OneClickRecipe& recipe);

}  // namespace zavren::recipes_engine

namespace zavren::contracts::json {

template <>
struct RecordJson<recipes_engine::OneClickRecipe> {
  using R = recipes_engine::OneClickRecipe;
  static constexpr std::string_view name = "OneClickRecipe";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::id>("id", Presence::Required),
      field<&R::category>("category", Presence::Required),
      field<&R::child_safe>("childSafe"),
      field<&R::requires_ai>("requiresAi"),
      field<&R::tag>("tag"),
      field<&R::accent_gradient>("accentGradient"),
      field<&R::name>("name", Presence::Required),
      field<&R::description>("description", Presence::Required),
      field<&R::adjustments>("adjustments", Presence::Required),
      field<&R::is_custom>("isCustom"),
  };
};

// Compiled once, in recipe.cpp.
extern template struct RecordIo<recipes_engine::OneClickRecipe>;

}  // namespace zavren::contracts::json
