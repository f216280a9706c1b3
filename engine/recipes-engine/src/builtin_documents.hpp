// The built-in recipe documents compiled into the library, in the order of the set (the table
// is generated at build time from the files under recipes/).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zavren::recipes_engine::detail {

inline constexpr std::size_t kBuiltinDocumentCount = ZAVREN_BUILTIN_RECIPE_COUNT;
extern const std::array<std::string_view, kBuiltinDocumentCount> kBuiltinDocuments;

}  // namespace zavren::recipes_engine::detail
