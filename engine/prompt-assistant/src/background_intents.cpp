// The background clause: at most one replacement backdrop, then the background modifiers
// (blur, colour pop, darker or brighter, warmer or cooler, smoother paper), all written into
// the scene record. The words that choose a replacement match whole words or stems only, so
// that a word which merely begins with one ("reduce" for "red") never replaces the background.
#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "parse_context.hpp"

namespace zavren::prompt_assistant::detail {

namespace {

using contracts::BgReplacePreset;

struct SolidColour {
  std::initializer_list<std::string_view> words;
  std::string_view name;
  std::array<std::uint8_t, 3> rgb;
};

const std::array<SolidColour, 12>& solid_colours() {
  static const std::array<SolidColour, 12> rows = {{
      {{"azul marino", "azul oscuro", "navy", "granatow"}, "Navy Blue", {18, 32, 64}},
      {{"azul cielo", "celeste", "sky blue", "blekit"}, "Sky Blue", {132, 184, 228}},
      {{"azul", "blue", "niebiesk"}, "Studio Blue", {38, 76, 138}},
      {{"burdeos", "vino", "burgundy", "bordow"}, "Burgundy", {92, 22, 34}},
      {{"rojo", "roja", "red", "czerwon"}, "Studio Red", {138, 28, 36}},
      {{"esmeralda", "emerald", "szmaragd"}, "Emerald", {20, 74, 54}},
      {{"verde", "green", "zielon"}, "Studio Green", {36, 92, 58}},
      {{"rosa", "rosado", "pink", "rozow"}, "Pastel Rose", {214, 166, 178}},
      {{"morado", "violeta", "lila", "purple", "violet", "fiolet"}, "Studio Purple", {74, 42, 108}},
      {{"amarillo", "yellow", "zolt"}, "Warm Mustard", {204, 164, 68}},
      {{"naranja", "terracota", "orange", "pomarancz"}, "Terracotta Orange", {176, 92, 52}},
      {{"marron", "cafe", "chocolate", "brown", "brazow"}, "Warm Espresso", {72, 48, 34}},
  }};
  return rows;
}

void replace_with(ParseState& s, BgReplacePreset preset, std::string label) {
  s.a.ai_scene.enabled = true;
  s.a.ai_scene.bg_replace_preset = preset;
  s.add_label(std::move(label));
  s.needs_ai = true;
}

void choose_backdrop(const Clause& c, ParseState& s) {
  const std::string_view t = c.text;
  if (has(t, {"original", "restaura", "quita el fondo", "sin reemplazo", "oryginaln"})) {
    s.a.ai_scene.bg_replace_preset = BgReplacePreset::None;
    s.add_label("Restore Original Background");
    return;
  }
  if (has_word(t, {"carbon", "grafito", "charcoal"})) {
    return replace_with(s, BgReplacePreset::StudioCarbon, "Background -> Studio Carbon");
  }
  const bool black_and_white = has(t, {"blanco y negro", "black and white", "czarno bial"});
  if (!black_and_white && has_word(t, {"negro", "negra", "black", "czarn"})) {
    return replace_with(s, BgReplacePreset::PureBlack, "Background -> Pure Studio Black (#000)");
  }
  if (!black_and_white && has_word(t, {"blanco", "blanca", "white", "bial"})) {
    return replace_with(s, BgReplacePreset::PureWhite, "Background -> Pure Studio White (#FFF)");
  }
  if (has_word(t, {"crema", "beige", "marfil", "cream", "ivory", "kremow"})) {
    return replace_with(s, BgReplacePreset::StudioWarmCream, "Background -> Studio Warm Cream");
  }
  if (has_word(t, {"gris", "gray", "grey", "szar"})) {
    return replace_with(s, BgReplacePreset::StudioMistyGrey, "Background -> Studio Misty Grey");
  }
  if (has_word(t, {"dorado", "atardecer", "golden", "sunset", "zlot"}) &&
      has(t, {"cambia", "pon", "reemplaz", "replace", "change", "bokeh", "zmien", "ustaw"})) {
    return replace_with(s, BgReplacePreset::GoldenBokeh, "Background -> Golden Bokeh Studio");
  }
  for (const SolidColour& row : solid_colours()) {
    if (!has_word(t, row.words)) continue;
    s.a.ai_scene.bg_replace_custom_rgb = row.rgb;
    return replace_with(s, BgReplacePreset::SolidColor,
                        fmt::format("Background -> Solid {}", row.name));
  }
}

void apply_modifiers(const Clause& c, ParseState& s) {
  const std::string_view t = c.text;
  contracts::AiSceneSettings& scene = s.a.ai_scene;
  if (has(t, {"desenfoc", "borros", "bokeh", "blur", "defocus", "suaviza", "rozmy"})) {
    scene.enabled = true;
    scene.bokeh_strength = c.negated ? std::max(0.0f, scene.bokeh_strength - 40.0f * c.k)
                                     : std::min(96.0f, scene.bokeh_strength + 65.0f * c.k);
    s.add_label(fmt::format("3D Optical Bokeh ({:.0f}%)", scene.bokeh_strength));
    s.needs_ai = true;
  }
  if (has(t, {"blanco y negro", "sin color", "desatur", "monocrom", "black and white", "bw",
              "czarno bial"})) {
    scene.enabled = true;
    scene.bg_saturation = -100.0f;
    s.add_label("Desaturate Background Only (Color Pop)");
    s.needs_ai = true;
  }
  if (has(t, {"oscur", "apaga", "darken", "darker", "przyciemn", "ciemn"}) &&
      scene.bg_replace_preset == BgReplacePreset::None) {
    scene.enabled = true;
    scene.bg_exposure = clamp_to(scene.bg_exposure - 0.65f * c.k, -2.0f, 2.0f);
    s.add_label("Darken Background Independently");
    s.needs_ai = true;
  } else if (has(t, {"aclara", "ilumina", "mas luz", "bright", "lighter", "rozjasn"})) {
    scene.enabled = true;
    scene.bg_exposure = clamp_to(scene.bg_exposure + 0.55f * c.k, -2.0f, 2.0f);
    s.add_label("Brighten Background Independently");
    s.needs_ai = true;
  }
  if (has(t, {"calid", "warm", "ciepl"})) {
    scene.enabled = true;
    scene.bg_warmth = clamp_to(scene.bg_warmth + 28.0f * c.k, -100.0f, 100.0f);
    s.add_label("Warm Background Tone");
    s.needs_ai = true;
  } else if (has(t, {"fri", "cool", "cold", "chlodn"})) {
    scene.enabled = true;
    scene.bg_warmth = clamp_to(scene.bg_warmth - 28.0f * c.k, -100.0f, 100.0f);
    s.add_label("Cool Background Tone");
    s.needs_ai = true;
  }
  if (has(t, {"alisa", "plancha", "arrugas", "smooth", "wrinkle", "wygladz"})) {
    scene.enabled = true;
    scene.bg_backdrop_smooth = std::min(100.0f, scene.bg_backdrop_smooth + 65.0f * c.k);
    s.add_label("Smooth Studio Paper Backdrop");
    s.needs_ai = true;
  }
}

}  // namespace

void apply_background_intents(const Clause& c, ParseState& s) {
  choose_backdrop(c, s);
  apply_modifiers(c, s);
}

}  // namespace zavren::prompt_assistant::detail
