#include "zavren/macros_xmp/lightroom_preset.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "text_file.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/raw_io/photo_import.hpp"

namespace zavren::macros_xmp {

namespace {

using contracts::HslBand;
using contracts::HslMixer;
using contracts::PreviewAdjustments;

using FieldRef = float& (*)(PreviewAdjustments&);

// One recognised setting: its Lightroom name, the older name read when the first gives nothing,
// the field it fills and the range it is clamped to.
struct Setting {
  std::string_view name;
  std::string_view fallback;
  FieldRef field;
  float lo;
  float hi;
  bool kelvin = false;  // an absolute white balance above 1500 K becomes a warmth offset
};

template <float PreviewAdjustments::*Member>
float& slider(PreviewAdjustments& a) {
  return a.*Member;
}

template <HslBand HslMixer::*Band, float HslBand::*Kind>
float& hsl(PreviewAdjustments& a) {
  return (a.hsl.*Band).*Kind;
}

constexpr float kS = 100.0f;

template <HslBand HslMixer::*Band>
constexpr std::array<Setting, 3> hsl_rows(std::string_view hue, std::string_view saturation,
                                          std::string_view luminance) {
  return {Setting{hue, {}, &hsl<Band, &HslBand::hue>, -kS, kS},
          Setting{saturation, {}, &hsl<Band, &HslBand::saturation>, -kS, kS},
          Setting{luminance, {}, &hsl<Band, &HslBand::luminance>, -kS, kS}};
}

constexpr std::array<Setting, 15> kSliders = {{
    {"Exposure2012", "Exposure", &slider<&PreviewAdjustments::exposure>, -4.0f, 4.0f},
    {"Contrast2012", "Contrast", &slider<&PreviewAdjustments::contrast>, -kS, kS},
    {"Highlights2012", {}, &slider<&PreviewAdjustments::highlights>, -kS, kS},
    {"Shadows2012", {}, &slider<&PreviewAdjustments::shadows>, -kS, kS},
    {"Whites2012", {}, &slider<&PreviewAdjustments::whites>, -kS, kS},
    {"Blacks2012", {}, &slider<&PreviewAdjustments::blacks>, -kS, kS},
    {"Clarity2012", {}, &slider<&PreviewAdjustments::clarity>, -kS, kS},
    {"Texture", {}, &slider<&PreviewAdjustments::texture>, -kS, kS},
    {"Dehaze", {}, &slider<&PreviewAdjustments::dehaze>, -kS, kS},
    {"Vibrance", {}, &slider<&PreviewAdjustments::vibrance>, -kS, kS},
    {"Saturation", {}, &slider<&PreviewAdjustments::saturation>, -kS, kS},
    {"Temperature", "IncrementalTemperature", &slider<&PreviewAdjustments::warmth>, -kS, kS, true},
    {"Tint", "IncrementalTint", &slider<&PreviewAdjustments::tint>, -kS, kS},
    {"GrainAmount", {}, &slider<&PreviewAdjustments::grain>, 0.0f, kS},
    {"PostCropVignetteAmount", {}, &slider<&PreviewAdjustments::vignette>, -kS, kS},
}};

constexpr std::array<std::array<Setting, 3>, 8> kHslRows = {{
    hsl_rows<&HslMixer::red>("HueAdjustmentRed", "SaturationAdjustmentRed",
                             "LuminanceAdjustmentRed"),
    hsl_rows<&HslMixer::orange>("HueAdjustmentOrange", "SaturationAdjustmentOrange",
                                "LuminanceAdjustmentOrange"),
    hsl_rows<&HslMixer::yellow>("HueAdjustmentYellow", "SaturationAdjustmentYellow",
                                "LuminanceAdjustmentYellow"),
    hsl_rows<&HslMixer::green>("HueAdjustmentGreen", "SaturationAdjustmentGreen",
                               "LuminanceAdjustmentGreen"),
    hsl_rows<&HslMixer::aqua>("HueAdjustmentAqua", "SaturationAdjustmentAqua",
                              "LuminanceAdjustmentAqua"),
    hsl_rows<&HslMixer::blue>("HueAdjustmentBlue", "SaturationAdjustmentBlue",
                              "LuminanceAdjustmentBlue"),
    hsl_rows<&HslMixer::purple>("HueAdjustmentPurple", "SaturationAdjustmentPurple",
                                "LuminanceAdjustmentPurple"),
    hsl_rows<&HslMixer::magenta>("HueAdjustmentMagenta", "SaturationAdjustmentMagenta",
                                 "LuminanceAdjustmentMagenta"),
}};

constexpr std::string_view kGrayscale = "ConvertToGrayscale";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Where the value after the first whole-name occurrence of `prefix + name + suffix` begins; a
// name that only ends a longer name (`Tint` inside `ShadowTint`) is passed over.
std::optional<std::size_t> find_value(std::string_view text, std::string_view prefix,
                                      std::string_view name, std::string_view suffix) {
  std::string pattern;
  pattern.append(prefix).append(name).append(suffix);
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, at + 1)) {
    const bool whole = !prefix.empty() || at == 0 || !is_name_char(text[at - 1]);
    if (whole) return at + pattern.size();
  }
  return std::nullopt;
}

// The raw value texts of a setting in the forms Lightroom writes, in the order they are tried:
// the `crs:` attribute, the template entry, the attribute without prefix, the element.
std::vector<std::string_view> value_texts(std::string_view text, std::string_view name) {
  std::vector<std::string_view> values;
  auto quoted = [&](std::optional<std::size_t> start) {
    if (!start) return;
    const std::size_t end = text.find('"', *start);
    if (end != std::string_view::npos) values.push_back(text.substr(*start, end - *start));
  };
  quoted(find_value(text, "crs:", name, "=\""));
  if (auto start = find_value(text, "", name, " = ")) {
    const std::size_t end = text.find_first_of(",\r\n}", *start);
    values.push_back(text.substr(*start, end == std::string_view::npos ? end : end - *start));
  }
  quoted(find_value(text, "", name, "=\""));
  if (auto start = find_value(text, "<crs:", name, ">")) {
    const std::size_t end = text.find('<', *start);
    if (end != std::string_view::npos) values.push_back(text.substr(*start, end - *start));
  }
  return values;
}

// One finite number and nothing else ("+0.50", "-12", "1e-1"); "abc", "1.2.3", "inf" are not.
std::optional<float> finite_number(std::string_view value) {
  value = trim(value);
  if (value.size() > 1 && value.front() == '+' && value[1] != '-' && value[1] != '+') {
    value.remove_prefix(1);
  }
  float number = 0.0f;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, number);
  if (ec != std::errc() || ptr != end || !std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<float> read_number(std::string_view text, std::string_view name) {
  for (std::string_view value : value_texts(text, name)) {
    if (auto number = finite_number(value)) return number;
  }
  return std::nullopt;
}

std::optional<bool> read_switch(std::string_view text, std::string_view name) {
  for (std::string_view value : value_texts(text, name)) {
    value = trim(value);
    if (value == "True" || value == "true") return true;
    if (value == "False" || value == "false") return false;
  }
  return std::nullopt;
}

template <class Fn>
void for_each_setting(Fn&& fn) {
  for (const Setting& s : kSliders) fn(s);
  for (const auto& band : kHslRows) {
    for (const Setting& s : band) fn(s);
  }
}

recipes_engine::OneClickRecipe recipe_named(std::string_view name) {
  recipes_engine::OneClickRecipe recipe;
  recipe.id = "xmp-" + raw_io::new_uuid_v4();
  recipe.category = "imported_xmp";
  recipe.child_safe = true;
  recipe.requires_ai = false;
  recipe.tag = "LR .XMP";
  recipe.accent_gradient = "linear-gradient(135deg, #2a241b, #141414)";
  const std::string trimmed(trim(name));
  recipe.name = {trimmed, trimmed, trimmed};
  recipe.description = {"Imported from Adobe Lightroom (.xmp / .lrtemplate)",
                        "Importado desde Adobe Lightroom (.xmp / .lrtemplate)",
                        "Zaimportowano z Adobe Lightroom (.xmp / .lrtemplate)"};
  recipe.is_custom = true;
  return recipe;
}

std::string preset_name_of(const std::filesystem::path& path) {
  const std::string stem = path.filename().empty() ? std::string() : path.stem().string();
  if (stem.empty() || !contracts::is_valid_utf8(stem)) return std::string(kDefaultPresetName);
  return stem;
}

}  // namespace

LightroomPreset import_lightroom_preset(std::string_view text, std::string_view name) {
  LightroomPreset preset;
  preset.recipe = recipe_named(name);
  PreviewAdjustments adjustments;
  for_each_setting([&](const Setting& s) {
    std::optional<float> value = read_number(text, s.name);
    if (!value && !s.fallback.empty()) value = read_number(text, s.fallback);
    if (!value) return;
    float v = *value;
    if (s.kelvin && v > 1500.0f) v = (v + -5500.0f) / 35.0f;
    s.field(adjustments) = v < s.lo ? s.lo : (v > s.hi ? s.hi : v);
    preset.named_settings.push_back(s.name);
  });
  if (const std::optional<bool> grey = read_switch(text, kGrayscale)) {
    adjustments.black_and_white = *grey;
    preset.named_settings.push_back(kGrayscale);
  }
  preset.recipe.adjustments = adjustments.sanitized();
  return preset;
}

PreviewAdjustments LightroomPreset::applied_to(const PreviewAdjustments& current) const {
  PreviewAdjustments out = current;
  PreviewAdjustments from = recipe.adjustments;
  auto named = [&](std::string_view setting) {
    for (std::string_view n : named_settings) {
      if (n == setting) return true;
    }
    return false;
  };
  for_each_setting([&](const Setting& s) {
    if (named(s.name)) s.field(out) = s.field(from);
  });
  if (named(kGrayscale)) out.black_and_white = from.black_and_white;
  return out.sanitized();
}

Result<LightroomPreset, contracts::EngineError> import_lightroom_preset_file(
    const std::filesystem::path& path) {
  auto text = detail::read_utf8_file(path);
  if (!text) {
    return Err(
        contracts::EngineError::Io("Failed reading preset " + path.string() + ": " + text.error()));
  }
  return import_lightroom_preset(*text, preset_name_of(path));
}

}  // namespace zavren::macros_xmp
