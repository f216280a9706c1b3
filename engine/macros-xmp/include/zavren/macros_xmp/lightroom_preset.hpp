// Lightroom develop presets (".xmp" with `crs:` attributes or elements, ".lrtemplate" Lua tables)
// turned into one-click recipes.
//
// Neither format is parsed: the text is searched for a fixed list of develop setting names (the
// fifteen global sliders, the black-and-white switch and the 24 HSL values). A name matches only
// as a whole name, so `ShadowTint` is never read as `Tint`, and a value is taken only when it is
// one finite number. Everything else in the preset (curves, grading, masks, lens, crop, title) is
// ignored; the recipe is named after the file.
//
// A Lightroom preset is partial by design: the recipe keeps complete settings (defaults where
// the preset is silent), and `LightroomPreset::applied_to` changes only what the file names.
//
// Thread safety: pure functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/recipes_engine/recipe.hpp"

namespace zavren::macros_xmp {

struct LightroomPreset {
  recipes_engine::OneClickRecipe recipe;
  // The settings the file names, by their first Lightroom name ("Exposure2012",
  // "ConvertToGrayscale", "HueAdjustmentRed", ...), in table order.
  std::vector<std::string_view> named_settings;

  // `current` with only the named settings taken from the recipe, sanitized.
  contracts::PreviewAdjustments applied_to(const contracts::PreviewAdjustments& current) const;
};

// The name used when a path has no usable file stem.
inline constexpr std::string_view kDefaultPresetName = "Imported Lightroom Preset";

// Builds the preset from a file's text; `name` is trimmed and becomes the recipe's name in all
// three languages. Never fails: a text without recognised settings gives the default settings.
LightroomPreset import_lightroom_preset(std::string_view text, std::string_view name);

// Reads the file (any extension) as UTF-8 and names the preset after its stem. An unreadable file
// or one that is not UTF-8 is Io "Failed reading preset <path>: <reason>".
Result<LightroomPreset, contracts::EngineError> import_lightroom_preset_file(
    const std::filesystem::path& path);

}  // namespace zavren::macros_xmp
