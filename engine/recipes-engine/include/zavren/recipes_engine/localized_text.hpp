// A display text in the studio's three languages, as recipes, looks and effects carry their names.
//
// All three members are required when read (object {"en","es","pl"} or an array of three
// strings); any string is accepted, the empty one included, and the interface falls back to `en`
// when its language's text is empty.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::recipes_engine {

struct LocalizedText {
  std::string en;
  std::string es;
  std::string pl;
  bool operator==(const LocalizedText&) const = default;
};

}  // namespace zavren::recipes_engine

namespace zavren::contracts::json {

template <>
struct RecordJson<recipes_engine::LocalizedText> {
  using R = recipes_engine::LocalizedText;
  static constexpr std::string_view name = "LocalizedText";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::en>("en", Presence::Required),
      field<&R::es>("es", Presence::Required),
      field<&R::pl>("pl", Presence::Required),
  };
};

// Compiled once, in recipe.cpp.
extern template struct RecordIo<recipes_engine::LocalizedText>;

}  // namespace zavren::contracts::json
