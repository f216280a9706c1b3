// Lightroom develop presets (".xmp" with `crs:` attributes or elements, ".lrtemplate" Lua tables)
// turned into one-click recipes.
//
// Neither format is parsed: the text is searched for a fixed list of develop setting names (the
// fifteen global sliders, the black-and-white switch and the 24 HSL values). A name matches only
// as a whole name, so `ShadowTint` is never read as `Tint`, and a value is taken only when it is
// one finite number. Everything else in the preset (curves, grading, masks, lens, crop, group) is
// ignored. The recipe is called by the preset's own title (`crs:Name`, the template's `title`),
// or after the file when the preset gives none.
//
// A Lightroom preset is partial by design: the recipe holds the values the file names (defaults
// elsewhere) and names those settings in its `changes`, so that applying it changes only them
// (recipes_engine::apply_recipe).
//
// Thread safety: pure functions.
#pragma once

#include <filesystem>
#include <string_view>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/recipes_engine/recipe.hpp"

namespace zavren::macros_xmp {

// The name used when a path has no usable file stem.
inline constexpr std::string_view kDefaultPresetName = "Imported Lightroom Preset";

// Builds the recipe from a file's text, named by the preset's title or else `file_name`, trimmed,
// in all three languages. Never fails: a text without recognised settings gives a recipe that
// changes nothing.
recipes_engine::OneClickRecipe import_lightroom_preset(std::string_view text,
                                                       std::string_view file_name);

// Reads the file (any extension) as UTF-8; the file's stem names a preset without a title. An
// unreadable file or one that is not UTF-8 is Io "Failed reading preset <path>: <reason>".
Result<recipes_engine::OneClickRecipe, contracts::EngineError> import_lightroom_preset_file(
    const std::filesystem::path& path);

}  // namespace zavren::macros_xmp
