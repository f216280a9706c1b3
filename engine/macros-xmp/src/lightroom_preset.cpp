/*
 * Builds a recipe by searching the preset text once per known setting instead of parsing it. Each
 * row of kSettings is looked up through read_number, which tries the value forms that value_texts
 * collects; the number is converted if needed, clamped and written to the adjustments, and its key
 * is added to the recipe's changes. The title is found separately, XMP forms before template
 * forms, and falls back to the name passed in. The file variant only adds reading the text and
 * deriving that name from the path.
 */
#include "zavren/macros_xmp/lightroom_preset.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "text_file.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/recipes_engine/recipe_settings.hpp"

namespace zavren::macros_xmp {

namespace {

using contracts::PreviewAdjustments;

// One recognised setting: its Lightroom name, the older name read when the first gives nothing,
// the recipe setting it fills and the range it is clamped to.
struct Setting {
  std::string_view name;
  // Empty when there is no older name; the second search is then skipped.
  std::string_view fallback;
  // Used both to find the field to write and as the entry in the recipe's changes, so it must be a
  // key that find_recipe_setting knows as a number.
  std::string_view key;
  float lo;
  float hi;
  bool kelvin = false;  // an absolute white balance above 1500 K becomes a warmth offset
};

constexpr float kS = 100.0f;

// HSL rows have a single Lightroom name and share the range -100 to 100.
constexpr Setting hsl_row(std::string_view name, std::string_view key) {
  return Setting{name, {}, key, -kS, kS};
}

// Row order is also the order of the keys in the recipe's changes. The size is fixed at 39,
// fifteen sliders and eight colours with three values each, so adding a row means raising it.
constexpr std::array<Setting, 39> kSettings = {{
    {"Exposure2012", "Exposure", "exposure", -4.0f, 4.0f},
    {"Contrast2012", "Contrast", "contrast", -kS, kS},
    {"Highlights2012", {}, "highlights", -kS, kS},
    {"Shadows2012", {}, "shadows", -kS, kS},
    {"Whites2012", {}, "whites", -kS, kS},
    {"Blacks2012", {}, "blacks", -kS, kS},
    {"Clarity2012", {}, "clarity", -kS, kS},
    {"Texture", {}, "texture", -kS, kS},
    {"Dehaze", {}, "dehaze", -kS, kS},
    {"Vibrance", {}, "vibrance", -kS, kS},
    {"Saturation", {}, "saturation", -kS, kS},
    {"Temperature", "IncrementalTemperature", "warmth", -kS, kS, true},
    {"Tint", "IncrementalTint", "tint", -kS, kS},
    {"GrainAmount", {}, "grain", 0.0f, kS},
    {"PostCropVignetteAmount", {}, "vignette", -kS, kS},
    hsl_row("HueAdjustmentRed", "hsl.red.hue"),
    hsl_row("SaturationAdjustmentRed", "hsl.red.saturation"),
    hsl_row("LuminanceAdjustmentRed", "hsl.red.luminance"),
    hsl_row("HueAdjustmentOrange", "hsl.orange.hue"),
    hsl_row("SaturationAdjustmentOrange", "hsl.orange.saturation"),
    hsl_row("LuminanceAdjustmentOrange", "hsl.orange.luminance"),
    hsl_row("HueAdjustmentYellow", "hsl.yellow.hue"),
    hsl_row("SaturationAdjustmentYellow", "hsl.yellow.saturation"),
    hsl_row("LuminanceAdjustmentYellow", "hsl.yellow.luminance"),
    hsl_row("HueAdjustmentGreen", "hsl.green.hue"),
    hsl_row("SaturationAdjustmentGreen", "hsl.green.saturation"),
    hsl_row("LuminanceAdjustmentGreen", "hsl.green.luminance"),
    hsl_row("HueAdjustmentAqua", "hsl.aqua.hue"),
    hsl_row("SaturationAdjustmentAqua", "hsl.aqua.saturation"),
    hsl_row("LuminanceAdjustmentAqua", "hsl.aqua.luminance"),
    hsl_row("HueAdjustmentBlue", "hsl.blue.hue"),
    hsl_row("SaturationAdjustmentBlue", "hsl.blue.saturation"),
    hsl_row("LuminanceAdjustmentBlue", "hsl.blue.luminance"),
    hsl_row("HueAdjustmentPurple", "hsl.purple.hue"),
    hsl_row("SaturationAdjustmentPurple", "hsl.purple.saturation"),
    hsl_row("LuminanceAdjustmentPurple", "hsl.purple.luminance"),
    hsl_row("HueAdjustmentMagenta", "hsl.magenta.hue"),
    hsl_row("SaturationAdjustmentMagenta", "hsl.magenta.saturation"),
    hsl_row("LuminanceAdjustmentMagenta", "hsl.magenta.luminance"),
}};

constexpr std::string_view kGrayscale = "ConvertToGrayscale";

// Decides what counts as part of a longer name. The colon is not included, so a search without
// prefix also finds the name inside "crs:Tint".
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
    // A prefix such as "crs:" already marks where the name begins, so only a search without prefix
    // checks the character before it. In "ShadowTint = 5" the "w" before "Tint" rejects the match
    // and the search goes on one character later.
    const bool whole = !prefix.empty() || at == 0 || !is_name_char(text[at - 1]);
    if (whole) return at + pattern.size();
  }
  return std::nullopt;
}

// The raw value texts of a setting in the forms Lightroom writes, in the order they are tried:
// the `crs:` attribute, the template entry, the attribute without prefix, the element.
std::vector<std::string_view> value_texts(std::string_view text, std::string_view name) {
  // The values are views into the text, so they are valid only as long as the text is.
  std::vector<std::string_view> values;
  // Adds the text up to the closing quote; a missing name or an unclosed quote adds nothing, and
  // the next form is still tried.
  auto quoted = [&](std::optional<std::size_t> start) {
    if (!start) return;
    const std::size_t end = text.find('"', *start);
    if (end != std::string_view::npos) values.push_back(text.substr(*start, end - *start));
  };
  quoted(find_value(text, "crs:", name, "=\""));
  if (auto start = find_value(text, "", name, " = ")) {
    // A template value ends at a comma, a line end or the table's closing brace, whichever comes
    // first, or at the end of the text: "Tint = 5," gives "5".
    const std::size_t end = text.find_first_of(",\r\n}", *start);
    values.push_back(text.substr(*start, end == std::string_view::npos ? end : end - *start));
  }
  quoted(find_value(text, "", name, "=\""));
  // Matches only an element tag without attributes, since ">" must follow the name directly.
  if (auto start = find_value(text, "<crs:", name, ">")) {
    const std::size_t end = text.find('<', *start);
    if (end != std::string_view::npos) values.push_back(text.substr(*start, end - *start));
  }
  return values;
}

// One finite number and nothing else ("+0.50", "-12", "1e-1"); "abc", "1.2.3", "inf" are not.
std::optional<float> finite_number(std::string_view value) {
  value = trim(value);
  // std::from_chars accepts a minus but no leading plus, so one plus is removed first. With a
  // second sign after it the plus stays, and "+-5" is rejected instead of being read as -5.
  if (value.size() > 1 && value.front() == '+' && value[1] != '-' && value[1] != '+') {
    value.remove_prefix(1);
  }
  float number = 0.0f;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, number);
  // The whole text must be used up, which rejects "1.2.3" after "1.2". std::from_chars does parse
  // "inf" and "nan", so the finite check is needed too; it also keeps NaN away from the clamp in
  // the import.
  if (ec != std::errc() || ptr != end || !std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<float> read_number(std::string_view text, std::string_view name) {
  for (std::string_view value : value_texts(text, name)) {
    // A form whose value is not a number does not end the search; the next form is tried.
    if (auto number = finite_number(value)) return number;
  }
  return std::nullopt;
}

// Takes only "True", "true", "False" and "false". Other spellings count as no value, so the switch
// then stays out of the recipe's changes.
std::optional<bool> read_switch(std::string_view text, std::string_view name) {
  for (std::string_view value : value_texts(text, name)) {
    value = trim(value);
    if (value == "True" || value == "true") return true;
    if (value == "False" || value == "false") return false;
  }
  return std::nullopt;
}

// XML text with its entities resolved: the five named ones and numeric character references;
// anything else stays as written.
std::string xml_text(std::string_view raw) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string out;
  // One pass, and resolved characters are not looked at again: "&amp;lt;" becomes "&lt;", not "<".
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out.push_back(raw[i++]);
      continue;
    }
    const std::string_view rest = raw.substr(i);
    bool resolved = false;
    for (const auto& [entity, c] : kNamed) {
      if (rest.starts_with(entity)) {
        out.push_back(c);
        i += entity.size();
        resolved = true;
        break;
      }
    }
    const std::size_t semicolon = rest.find(';');
    if (!resolved && rest.starts_with("&#") && semicolon != std::string_view::npos) {
      const bool hex = rest.size() > 2 && (rest[2] == 'x' || rest[2] == 'X');
      // The digits lie between "&#" or "&#x" and the semicolon: "&#65;" and "&#x41;" both give
      // "A". An empty run such as "&#;" fails the checks below and stays as written.
      const std::string_view digits = rest.substr(hex ? 3 : 2, semicolon - (hex ? 3 : 2));
      std::uint32_t cp = 0;
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // Zero, surrogates and values above 0x10FFFF are refused, because the result must be text
      // that can be encoded as valid UTF-8.
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && cp > 0 &&
          cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        contracts::append_utf8(out, static_cast<char32_t>(cp));
        i += semicolon + 1;
        resolved = true;
      }
    }
    // Copies just the "&"; the characters after it are then handled as ordinary text.
    if (!resolved) out.push_back(raw[i++]);
  }
  return out;
}

// The contents of the Lua string whose opening quote is at `open`, its escapes resolved, or none
// when it does not end.
std::optional<std::string> lua_string(std::string_view text, std::size_t open) {
  if (open >= text.size() || text[open] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return out;
    if (c == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      // Only "n" and "t" have a special meaning here; after any other backslash the next character
      // is taken literally, which covers \" and \\.
      out.push_back(e == 'n' ? '\n' : (e == 't' ? '\t' : e));
      continue;
    }
    // An unescaped line break means the string was never closed, so the rest of the file is not
    // swallowed as a title.
    if (c == '\n') return std::nullopt;
    out.push_back(c);
  }
  return std::nullopt;
}

// The title an XMP preset gives itself: the element <crs:Name> (its default-language entry, else
// its first, else its text) or the attribute crs:Name.
std::optional<std::string> xmp_title(std::string_view text) {
  constexpr std::string_view kOpen = "<crs:Name>", kClose = "</crs:Name>";
  if (const std::size_t open = text.find(kOpen); open != std::string_view::npos) {
    const std::size_t from = open + kOpen.size();
    const std::size_t close = text.find(kClose, from);
    if (close != std::string_view::npos) {
      std::string_view body = text.substr(from, close - from);
      std::size_t li = body.find("<rdf:li");
      if (const std::size_t fallback = body.find("x-default"); fallback != std::string_view::npos) {
        // "x-default" stands inside the tag of its entry, so the search goes back to the "<rdf:li"
        // that opens it. Without it, li still points at the first entry.
        li = body.rfind("<rdf:li", fallback);
      }
      if (li != std::string_view::npos) {
        const std::size_t start = body.find('>', li);
        const std::size_t end = body.find("</rdf:li>", li);
        if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
          return std::nullopt;
        }
        body = body.substr(start + 1, end - start - 1);
      }
      // Markup left in the body means it is not plain text, so the attribute form below is tried
      // instead.
      if (body.find('<') == std::string_view::npos) return xml_text(body);
    }
  }
  if (auto start = find_value(text, "crs:", "Name", "=\"")) {
    const std::size_t end = text.find('"', *start);
    if (end != std::string_view::npos) return xml_text(text.substr(*start, end - *start));
  }
  return std::nullopt;
}

// The title a legacy template gives itself: its `title` entry (a plain string, or a localisable
// ZSTR "$$$/key=Title"), else its `internalName`.
std::optional<std::string> template_title(std::string_view text) {
  for (std::string_view entry : {std::string_view("title"), std::string_view("internalName")}) {
    auto start = find_value(text, "", entry, " = ");
    if (!start) continue;
    std::size_t open = *start;
    // Skips the five characters of "ZSTR " so that open lands on the quote that lua_string
    // requires.
    if (text.substr(open).starts_with("ZSTR ")) open += 5;
    std::optional<std::string> title = lua_string(text, open);
    if (!title) continue;
    if (title->starts_with("$$$/")) {
      const std::size_t equals = title->find('=');
      // "$$$/Presets/Soft=Soft Look" gives "Soft Look". A key without "=" holds no readable title,
      // so internalName is tried next.
      if (equals == std::string::npos) continue;
      title = title->substr(equals + 1);
    }
    return title;
  }
  return std::nullopt;
}

// The preset's own title, when it gives one that is not blank.
std::optional<std::string> preset_title(std::string_view text) {
  // The XMP reader goes first. A title that is blank or not valid UTF-8 counts as none, and the
  // template reader gets its turn.
  for (auto read : {&xmp_title, &template_title}) {
    const std::optional<std::string> title = read(text);
    if (!title) continue;
    const std::string_view trimmed = trim(*title);
    if (!trimmed.empty() && contracts::is_valid_utf8(trimmed)) return std::string(trimmed);
  }
  return std::nullopt;
}

recipes_engine::OneClickRecipe recipe_named(std::string_view name) {
  recipes_engine::OneClickRecipe recipe;
  // A new id is made on every call, so importing the same preset twice gives two separate recipes.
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
  // The stem goes into the recipe's name, which must be UTF-8, so a stem in another encoding is
  // replaced by the default name.
  if (stem.empty() || !contracts::is_valid_utf8(stem)) return std::string(kDefaultPresetName);
  return stem;
}

}  // namespace

recipes_engine::OneClickRecipe import_lightroom_preset(std::string_view text,
                                                       std::string_view file_name) {
  const std::optional<std::string> title = preset_title(text);
  recipes_engine::OneClickRecipe recipe = recipe_named(title ? *title : file_name);
  PreviewAdjustments adjustments;
  std::vector<std::string> changes;
  for (const Setting& s : kSettings) {
    std::optional<float> value = read_number(text, s.name);
    // The older name is searched only when the current one gave no number in any form, so
    // Exposure2012 wins over Exposure when both are present.
    if (!value && !s.fallback.empty()) value = read_number(text, s.fallback);
    if (!value) continue;
    float v = *value;
    // Maps 5500 K to 0, with 35 K per unit: 6500 K gives about 28.6, and 2000 K gives -100.
    // Smaller numbers, such as an incremental temperature of 20, are already offsets and pass
    // unchanged.
    if (s.kelvin && v > 1500.0f) v = (v + -5500.0f) / 35.0f;
    // The look-up result is used directly, so every key in kSettings must exist among the recipe
    // settings. An Exposure2012 of 5 is stored as 4.
    recipes_engine::find_recipe_setting(s.key)->number(adjustments) =
        v < s.lo ? s.lo : (v > s.hi ? s.hi : v);
    // Recorded even when the value equals the default: a preset that says "Contrast2012" is 0 sets
    // contrast to 0 when applied, while one that omits it leaves the photo's contrast alone.
    changes.emplace_back(s.key);
  }
  if (const std::optional<bool> grey = read_switch(text, kGrayscale)) {
    adjustments.black_and_white = *grey;
    // Listed for False as well, so a preset can turn black and white off.
    changes.emplace_back("blackAndWhite");
  }
  recipe.adjustments = adjustments.sanitized();
  recipe.changes = std::move(changes);
  return recipe;
}

Result<recipes_engine::OneClickRecipe, contracts::EngineError> import_lightroom_preset_file(
    const std::filesystem::path& path) {
  auto text = detail::read_utf8_file(path);
  if (!text) {
    // The path is put in front of the reader's own reason, so the message tells which file failed.
    return Err(contracts::EngineError::Io("Failed reading preset " + path.string() + ": " +
                                          text.error().text()));
  }
  return import_lightroom_preset(*text, preset_name_of(path));
}

}  // namespace zavren::macros_xmp
