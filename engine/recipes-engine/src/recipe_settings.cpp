/*
 * Ties setting names to places in the adjustments record and uses that table to lay a recipe over
 * a photo. Each row holds a function that returns a reference into whichever record it is given,
 * so the same row reads from the recipe and writes to the result. The rows are joined into one
 * constant table at compile time, and apply_recipe looks the recipe's names up in it one by one.
 */
#include "zavren/recipes_engine/recipe_settings.hpp"

#include <algorithm>
#include <array>

namespace zavren::recipes_engine {

namespace {

using contracts::HslBand;
using contracts::HslMixer;
using contracts::PreviewAdjustments;

// The member is a template argument, so each slider gets a plain function of its own whose address
// fits RecipeSetting::number.
template <float PreviewAdjustments::*Member>
float& slider(PreviewAdjustments& a) {
  return a.*Member;
}

template <HslBand HslMixer::*Band, float HslBand::*Kind>
float& hsl(PreviewAdjustments& a) {
  return (a.hsl.*Band).*Kind;
}

bool& black_and_white(PreviewAdjustments& a) {
  return a.black_and_white;
}

// The names come in whole because a string_view owns no text: it must point at literals that
// outlive the table.
template <HslBand HslMixer::*Band>
constexpr std::array<RecipeSetting, 3> band(std::string_view hue, std::string_view saturation,
                                            std::string_view luminance) {
  return {RecipeSetting{hue, &hsl<Band, &HslBand::hue>},
          RecipeSetting{saturation, &hsl<Band, &HslBand::saturation>},
          RecipeSetting{luminance, &hsl<Band, &HslBand::luminance>}};
}

// Each row fills either `number` or `flag`. The switch passes null for `number` so that its
// function lands in `flag`.
constexpr std::array<RecipeSetting, 16> kGlobal = {{
    {"exposure", &slider<&PreviewAdjustments::exposure>},
    {"contrast", &slider<&PreviewAdjustments::contrast>},
    {"highlights", &slider<&PreviewAdjustments::highlights>},
    {"shadows", &slider<&PreviewAdjustments::shadows>},
    {"whites", &slider<&PreviewAdjustments::whites>},
    {"blacks", &slider<&PreviewAdjustments::blacks>},
    {"clarity", &slider<&PreviewAdjustments::clarity>},
    {"texture", &slider<&PreviewAdjustments::texture>},
    {"dehaze", &slider<&PreviewAdjustments::dehaze>},
    {"vibrance", &slider<&PreviewAdjustments::vibrance>},
    {"saturation", &slider<&PreviewAdjustments::saturation>},
    {"warmth", &slider<&PreviewAdjustments::warmth>},
    {"tint", &slider<&PreviewAdjustments::tint>},
    {"grain", &slider<&PreviewAdjustments::grain>},
    {"vignette", &slider<&PreviewAdjustments::vignette>},
    {"blackAndWhite", nullptr, &black_and_white},
}};

constexpr std::array<std::array<RecipeSetting, 3>, 8> kHsl = {{
    band<&HslMixer::red>("hsl.red.hue", "hsl.red.saturation", "hsl.red.luminance"),
    band<&HslMixer::orange>("hsl.orange.hue", "hsl.orange.saturation", "hsl.orange.luminance"),
    band<&HslMixer::yellow>("hsl.yellow.hue", "hsl.yellow.saturation", "hsl.yellow.luminance"),
    band<&HslMixer::green>("hsl.green.hue", "hsl.green.saturation", "hsl.green.luminance"),
    band<&HslMixer::aqua>("hsl.aqua.hue", "hsl.aqua.saturation", "hsl.aqua.luminance"),
    band<&HslMixer::blue>("hsl.blue.hue", "hsl.blue.saturation", "hsl.blue.luminance"),
    band<&HslMixer::purple>("hsl.purple.hue", "hsl.purple.saturation", "hsl.purple.luminance"),
    band<&HslMixer::magenta>("hsl.magenta.hue", "hsl.magenta.saturation", "hsl.magenta.luminance"),
}};

// 16 global rows and 3 for each of 8 bands make 40. `n` runs on through both loops, so a new row
// or band must also be counted in the array sizes above.
constexpr std::array<RecipeSetting, kGlobal.size() + 3 * kHsl.size()> all_settings() {
  std::array<RecipeSetting, kGlobal.size() + 3 * kHsl.size()> out{};
  std::size_t n = 0;
  for (const RecipeSetting& s : kGlobal) out[n++] = s;
  for (const auto& b : kHsl) {
    for (const RecipeSetting& s : b) out[n++] = s;
  }
  return out;
}

constexpr auto kSettings = all_settings();

// `from` is only read; it is not const because the accessors take a mutable record.
void copy_setting(const RecipeSetting& s, PreviewAdjustments& from, PreviewAdjustments& to) {
  if (s.number) s.number(to) = s.number(from);
  if (s.flag) s.flag(to) = s.flag(from);
}

}  // namespace

std::span<const RecipeSetting> recipe_settings() {
  return kSettings;
}

// Matches the exact spelling, case included. The pointer leads into the constant table, so it
// stays valid and nobody frees it.
const RecipeSetting* find_recipe_setting(std::string_view key) {
  const auto found = std::find_if(kSettings.begin(), kSettings.end(),
                                  [&](const RecipeSetting& s) { return s.key == key; });
  return found == kSettings.end() ? nullptr : &*found;
}

PreviewAdjustments apply_recipe(const OneClickRecipe& recipe, const PreviewAdjustments& photo,
                                float intensity) {
  PreviewAdjustments given = recipe.adjustments.scaled(intensity);
  if (recipe.changes) {
    PreviewAdjustments out = photo.clone_copy();
    for (const std::string& key : *recipe.changes) {
      // A name without a table row is passed over here, and a name listed twice copies the same
      // value twice.
      if (const RecipeSetting* s = find_recipe_setting(key)) copy_setting(*s, given, out);
    }
    return out.sanitized();
  }
  PreviewAdjustments out = given;
  out.manual_masks = photo.manual_masks;
  out.dodge_burn = photo.dodge_burn;
  out.heal_clone = photo.heal_clone;
  out.manual_liquify = photo.manual_liquify;
  out.optics = photo.optics;
  // Only the strokes come from the photo; the rest of `ai_scene` stays as the recipe gives it.
  out.ai_scene.magic_erase_strokes = photo.ai_scene.magic_erase_strokes;
  return out.sanitized();
}

}  // namespace zavren::recipes_engine
