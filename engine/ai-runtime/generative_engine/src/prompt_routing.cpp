/*
 * Turns a free-text prompt into an edit route with its mode, and into a full scene description for
 * background generation, by plain keyword search. Both paths lower-case the prompt first and look
 * for fixed Spanish, English and Polish fragments. Routing stops at the first list that matches,
 * while scene building gathers every scene that matches. When nothing matches, routing falls back
 * to the deterministic edit and the scene prompt wraps the user's own words.
 */
#include "zavren/generative_engine/prompt_routing.hpp"

#include <array>
#include <span>
#include <vector>

#include "zavren/support/unicode_text.hpp"

namespace zavren::generative_engine {

namespace {

using Words = std::span<const std::string_view>;

// Matches substrings, not whole words, so a stem such as "jard" finds "jardín". A trailing space
// in an entry counts: "añade " needs something after the verb. Entries must be lower case, since
// the text already is.
bool contains_any(const std::string& text, Words words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

constexpr std::string_view kRemoval[] = {
    "borra a ",           "borra la persona",   "borra el coche", "borra el cable",
    "quita a la persona", "quita el cable",     "elimina a ",     "elimina el objeto",
    "remove person",      "remove photobomber", "erase object",   "remove wire",
    "usuń osobę",         "usuń obiekt",        "wymaż"};
constexpr std::string_view kOutpaint[] = {
    "extiende la foto", "amplía el encuadre", "expande generativ", "outpaint",
    "extend frame",     "expand canvas",      "rozszerz kadr"};
constexpr std::string_view kFill[] = {"añade ",       "agrega ",      "cambia la chaqueta",
                                      "cámbiale la ", "ponle un ",    "ponle una ",
                                      "add flowers",  "add snow",     "replace jacket",
                                      "change shirt", "dodaj kwiaty", "zmień kurtkę",
                                      "genera ",      "generate ",    "wygeneruj "};
constexpr std::string_view kRestore[] = {"restaura la foto", "foto antigua", "super resolución",
                                         "restore old", "odnów zdjęcie"};

struct Scene {
  std::vector<std::string_view> triggers;
  std::string_view description;
};

// Row order sets the order of the descriptions in a combined prompt. Spellings with and without an
// accent are listed separately because the search compares bytes.
const std::array<Scene, 8>& scenes() {
  static const std::array<Scene, 8> table = {{
      {{"tunel", "túnel", "tunnel"},
       "moody urban concrete tunnel at night, glowing warm sodium ceiling lights, subtle mist, wet "
       "asphalt light reflections"},
      {{"parque", "park", "jard"},
       "lush sunlit green city park, dappled golden sunlight through trees, soft creamy foliage "
       "bokeh"},
      {{"otoñ", "otono", "autumn", "jesie"},
       "golden autumn park pathway, warm amber and maple leaves, soft golden hour backlight"},
      {{"bosque", "forest", "las"},
       "enchanted sunlit forest clearing, soft golden volumetric sunbeams through tall pines"},
      {{"playa", "beach", "mar", "plaza"},
       "cinematic golden sunset beach ocean horizon, warm glowing sky, gentle waves"},
      {{"noche", "night", "neon", "neón", "calle"},
       "cinematic european street at night, glowing bokeh city lights, atmospheric wet "
       "reflections"},
      {{"oficina", "office", "biuro"},
       "modern luxury glass architecture office interior, soft daylight, clean depth of field"},
      {{"estudio", "studio"},
       "luxury fine art portrait photography studio canvas backdrop, soft directional key "
       "lighting"},
  }};
  return table;
}

std::string scene_template(const std::string& joined) {
  return "photorealistic background environment, " + joined +
         ", empty background scene with no people, shot on 85mm f/1.8 lens, natural optical depth "
         "of field, cinematic studio photography, 8k";
}

// Unicode White_Space code points, as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Removes one whole code point per call. No entry is a prefix of another, so the order of the
// table does not matter, and substr shortens itself when the text is smaller than the entry.
bool strip_front(std::string_view& s) {
  for (std::string_view w : kWhiteSpace) {
    if (s.substr(0, w.size()) == w) {
      s.remove_prefix(w.size());
      return true;
    }
  }
  return false;
}

bool strip_back(std::string_view& s) {
  for (std::string_view w : kWhiteSpace) {
    // The size test has to come first: with a text shorter than the entry the subtraction would
    // wrap and substr would throw. Each entry starts with an ASCII or lead byte, so in valid UTF-8
    // it cannot match the tail of another character.
    if (s.size() >= w.size() && s.substr(s.size() - w.size()) == w) {
      s.remove_suffix(w.size());
      return true;
    }
  }
  return false;
}

}  // namespace

// Each successful strip removes at least one byte, so both loops end; text made only of spaces
// becomes empty. The result points into the caller's buffer and must not outlive it.
std::string_view trim_unicode_space(std::string_view text) {
  while (strip_front(text)) {
  }
  while (strip_back(text)) {
  }
  return text;
}

// The order of the tests decides mixed prompts. "Restaura la foto y añade color" fits both the
// fill and the restore list and becomes GenerativeFill, because fill is tested first.
PromptRouting classify_prompt(std::string_view prompt) {
  const std::string lower = support::to_lower_unicode(prompt);
  if (contains_any(lower, kRemoval)) {
    return {PromptRoute::GenerativePixelSynthesis, GenerativeMode::GenerativeRemove};
  }
  if (contains_any(lower, kOutpaint)) {
    return {PromptRoute::GenerativePixelSynthesis, GenerativeMode::GenerativeOutpaint};
  }
  if (contains_any(lower, kFill)) {
    return {PromptRoute::GenerativePixelSynthesis, GenerativeMode::GenerativeFill};
  }
  if (contains_any(lower, kRestore)) {
    return {PromptRoute::GenerativePixelSynthesis, GenerativeMode::IdentityFaceRestore};
  }
  // GenerativeFill appears here too, so callers have to read the route, not the mode alone, to
  // tell a deterministic edit from a fill.
  return {PromptRoute::DeterministicPhotoEdit, GenerativeMode::GenerativeFill};
}

// "Parque de noche" matches the park and the night rows, and their descriptions are joined by a
// comma in table order. A scene is added once however many of its triggers occur.
std::string build_scene_prompt(std::string_view prompt) {
  const std::string lower = support::to_lower_unicode(prompt);
  std::string joined;
  for (const Scene& scene : scenes()) {
    if (!contains_any(lower, scene.triggers)) continue;
    if (!joined.empty()) joined += ", ";
    joined += scene.description;
  }
  if (!joined.empty()) return scene_template(joined);
  // Takes the original prompt instead of the lower-cased copy, so names keep their capitals.
  const std::string_view trimmed = trim_unicode_space(prompt);
  if (!trimmed.empty()) {
    return "photorealistic background environment of " + std::string(trimmed) +
           ", empty background scene without people, shot on 85mm f/1.8 lens, natural bokeh, "
           "ultra sharp photography, realistic lighting";
  }
  // Reached only when the prompt is empty or all white space.
  return scene_template(
      "luxury editorial photography studio environment, soft natural light, creamy bokeh");
}

}  // namespace zavren::generative_engine
