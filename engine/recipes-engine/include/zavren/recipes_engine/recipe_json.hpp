// The JSON form of the records of recipe.hpp: their member tables. Included by the files that
// read or write them and by the tables of records that hold them, not by the record header,
// so that the records stay cheap to include.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"
#include "zavren/recipes_engine/recipe.hpp"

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
      field<&R::changes>("changes"),
      field<&R::version>("version"),
  };
  // Brings a version 1 document to the current version and refuses later versions and unknown
  // setting names.
  static std::optional<std::string> admit(R& recipe);
};

// Compiled once, in recipe.cpp.
extern template struct RecordIo<recipes_engine::OneClickRecipe>;

}  // namespace zavren::contracts::json
