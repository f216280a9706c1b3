/*
 * Sorts a free-text request into one of three answers: a named scene, a general wish to enhance
 * the photo, or neither. The text is normalised once, and the same copy is then searched for
 * portrait words, scene words and enhance phrases, in that order. A scene beats a general enhance
 * wish, and the portrait flag travels only with a scene.
 */
#include "zavren/prompt_assistant/scene_request.hpp"

#include "parse_context.hpp"

namespace zavren::prompt_assistant {

namespace {

using detail::has;
using detail::has_word;

// "las " is the Polish forest and also the Spanish article ("sube las sombras"): it names the
// forest only beside a Polish background or scene word.
bool names_forest(std::string_view n) {
  // These words are clear enough to count alone; only "las " needs the second test below.
  if (has_word(n, {"bosque", "forest", "woodland", "w lesie"})) return true;
  return has_word(n, {"las "}) && has_word(n, {"tlo", "tle", "tla", "jakby"});
}

// The first match wins, so narrow scenes stand before wide ones: "autumn park" also holds "park"
// and would become park_spring if the park test came first. Returns a string literal, which
// outlives the searched text, or nullptr when no scene is named.
const char* scene_of(std::string_view n) {
  if (has_word(n, {"tunel", "tunnel"})) return "night_tunnel";
  if (has_word(n, {"neon", "calle de noche", "lluvia de noche", "cyberpunk", "rainy street",
                   "night street", "nocna ulica", "ulica w nocy"})) {
    return "neon_street";
  }
  if (has_word(n, {"parque de otono", "otono", "autumn park", "autumn", "jesien"})) {
    return "park_autumn";
  }
  if (names_forest(n)) return "forest_rays";
  if (has_word(n, {"parque", "park", "jardin", "garden", "ogrod"})) return "park_spring";
  // Words like "plaza" or "ocean" may just describe the photo, so beach, and office below, also
  // need a word that speaks of a background or setting.
  if (has_word(n, {"playa", "mar ", "oceano", "beach", "ocean", "plaza", "nad morzem"}) &&
      has(n, {"fondo", "como si", "en la", "en el", "background", "backdrop", "tlo", "jakby"})) {
    return "beach_sunset";
  }
  if (has_word(n, {"oficina", "office", "linkedin", "corporativ", "biuro"}) &&
      has(n, {"fondo", "como si", "en una", "en la", "background", "tlo"})) {
    return "office_glass";
  }
  if (has_word(n, {"navidad", "christmas", "swieta", "choink"})) return "christmas_lights";
  // "de noche" alone chooses nothing, but with "fondo" it gives city_night. "calle de noche" has
  // already left as neon_street.
  if (has_word(n, {"ciudad de noche", "city night", "miasto w nocy", "de noche"}) &&
      has(n,
          {"fondo", "como si", "estuviera", "estubiera", "background", "tlo", "scene", "escena"})) {
    return "city_night";
  }
  // A wish for a new backdrop that names no scene. A colour or "original" cancels it: "cambia el
  // fondo" gives custom_ask, "cambia el fondo a negro" falls through to nullptr.
  if (has_word(n, {"ponme un fondo", "pon un fondo", "cambia el fondo", "cambia fondo",
                   "cambiale el fondo", "otro fondo", "nuevo fondo", "replace background",
                   "change background", "new backdrop", "zmien tlo", "nowe tlo", "podmien tlo"}) &&
      !has(n, {"negro",    "blanco",  "gris",   "crema",    "carbon", "azul",  "rojo",
               "verde",    "rosa",    "morado", "original", "black",  "white", "grey",
               "gray",     "blue",    "red",    "green",    "czarn",  "bial",  "szar",
               "niebiesk", "czerwon", "zielon", "oryginaln"})) {
    return "custom_ask";
  }
  return nullptr;
}

}  // namespace

SceneRequest classify_scene_request(std::string_view request) {
  // The word lists are written in lower case without accents ("otono", "tlo"), so they must be
  // compared with the normalised text, not with `request`.
  const std::string n = normalize_prompt_text(request);
  const bool polish =
      has(n, {"mejora", "piel", "rostro", "cara", "retrato", "ojos", "todo", "perfect", "skin",
              "face", "portrait", "enhance", "skore", "twarz", "portret", "popraw"});
  if (const char* scene = scene_of(n)) return SceneAnswer{scene, polish};
  if (has(n, {"mejora todo",
              "mejora lo que creas",
              "lo que creas conveniente",
              "lo que veas",
              "arregla todo",
              "arreglala toda",
              "arregla lo que",
              "editala tu",
              "edita todo",
              "auto mejora",
              "mejora automaticamente",
              "haz lo que creas",
              "improve everything",
              "enhance everything",
              "fix everything",
              "auto enhance",
              "whatever looks best",
              "make it look pro",
              "popraw wszystko",
              "ulepsz wszystko",
              "zrob co trzeba",
              "popraw wedlug uznania",
              "automatycznie popraw"})) {
    return AutoEnhance{};
  }
  return NoSceneRequest{};
}

}  // namespace zavren::prompt_assistant
