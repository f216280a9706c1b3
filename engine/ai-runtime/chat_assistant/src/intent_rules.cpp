/*
 * Recognises simple requests in Spanish, English and Polish by looking for fixed phrases, without
 * asking a model. prepare_message trims and lowers the text, and the other functions compare bytes
 * against lower-case lists, so they need its output and not the raw message. Most lists match
 * anywhere in the text, which lets a stem cover its endings, while reset phrases must stand as
 * whole words. match_backdrop_command combines several lists into one action, and
 * drop_unrequested_crops filters a list of actions against the message.
 */
#include "zavren/chat_assistant/intent_rules.hpp"

#include <cstddef>

#include "zavren/contracts/filters_fx.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::chat_assistant {

namespace {

// N is deduced from the array, so a list can grow without a separate count. Matching ignores word
// boundaries; contains_word is the stricter form.
template <std::size_t N>
bool contains_any(std::string_view message, const std::string_view (&phrases)[N]) {
  for (std::string_view phrase : phrases) {
    if (message.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// Whether a code point continues a word: ASCII letters and digits, the Latin letters with
// diacritics (U+00C0..U+024F without × and ÷) and everything beyond that is not punctuation or
// a space. Latin-1 punctuation such as « » ¿ ¡ and the general punctuation block (dashes,
// quotation marks) separate words.
bool is_word_code_point(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  // The range from 0x80 to 0xBF separates words as a whole, including the signs ª and º.
  if (c < 0xC0) return false;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x206F) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  return true;
}

// The code point of the UTF-8 sequence that starts at `at` (a broken sequence counts as a
// letter, so it never makes a word boundary of its own).
char32_t code_point_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return lead;
  // The lead byte gives the length of the sequence. A continuation byte in this position gives 0
  // and, like a sequence cut off by the end of the text, yields 0xFFFD, which is_word_code_point
  // counts as a letter.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return 0xFFFD;
  // The shift leaves just the payload bits of the lead byte. For ó (C3 B3) the length is 2 and the
  // mask 0x1F, so c starts as 3, and adding 0x33 from the next byte gives 0xF3.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return c;
}

// Whether `phrase` occurs in `message` with no letter or digit right before or after it.
bool contains_word(std::string_view message, std::string_view phrase) {
  // A refused hit does not end the search, which resumes one byte later: in "preset reset" the hit
  // inside "preset" fails because of the p before it, and the second one succeeds.
  for (std::size_t at = message.find(phrase); at != std::string_view::npos;
       at = message.find(phrase, at + 1)) {
    const std::size_t end = at + phrase.size();
    bool starts = at == 0;
    if (!starts) {
      std::size_t previous = at - 1;  // back to the first byte of the code point before
      while (previous > 0 && (static_cast<unsigned char>(message[previous]) & 0xC0) == 0x80) {
        --previous;
      }
      starts = !is_word_code_point(code_point_at(message, previous));
    }
    // The comparison with the size has to come first, because code_point_at reads the byte at end.
    const bool ends = end == message.size() || !is_word_code_point(code_point_at(message, end));
    if (starts && ends) return true;
  }
  return false;
}

// Several entries are stems, so "cuadrad" covers both "cuadrado" and "cuadrada". Accented words
// need a plain spelling of their own, since nothing here strips accents.
constexpr std::string_view kCropWords[] = {"recort",   "crop",    "cuadrad", "1:1",      "4:5",
                                           "2:3",      "5:7",     "16:9",    "vertical", "apaisad",
                                           "panorám",  "panoram", "aspect",  "formato",  "kadruj",
                                           "przytnij", "proporcj"};

constexpr std::string_view kUndoPhrases[] = {"deshaz",       "deshacer", "vuelve atrás",
                                             "vuelve atras", "undo",     "revert",
                                             "cofnij",       "wróć",     "wroc"};

constexpr std::string_view kResetPhrases[] = {
    "reset",      "original", "empezar de nuevo", "borra todo",     "quita todos los cambios",
    "start over", "oryginał", "oryginal",         "zacznij od nowa"};

// The space after "hi" is part of the phrase and keeps it from matching inside words such as
// "white".
constexpr std::string_view kConversationPhrases[] = {
    "hola",         "buenas",          "hello",
    "hi ",          "cześć",           "czesc",
    "hej",          "qué puedes",      "que puedes",
    "what can you", "co potrafisz",    "analiza",
    "qué ves",      "que ves",         "qué mejorar",
    "que mejorar",  "opinión",         "opinion",
    "por qué",      "porque",          "cómo ves",
    "como ves",     "diagnóstico",     "diagnostico",
    "analyze",      "what do you see", "what would you improve",
    "critique",     "why is",          "przeanalizuj",
    "co widzisz",   "co poprawić",     "co poprawic",
    "dlaczego"};

constexpr std::string_view kGenerativePhrases[] = {"añade un ",
                                                   "añade una ",
                                                   "agrega un ",
                                                   "ponle un sombrero",
                                                   "ponle gafas",
                                                   "cambia la ropa",
                                                   "cámbiale la ropa",
                                                   "cambiale la ropa",
                                                   "vestido rojo",
                                                   "traje",
                                                   "dinosaur",
                                                   "dragón",
                                                   "dragon",
                                                   "perro",
                                                   "gato",
                                                   "coche",
                                                   "add a ",
                                                   "put a hat",
                                                   "change clothes",
                                                   "change outfit",
                                                   "dodaj ",
                                                   "zmień ubranie",
                                                   "zmien ubranie"};

// Any of these words makes match_backdrop_command decline, so a short entry here can switch off
// many direct commands.
constexpr std::string_view kEditingWords[] = {
    "luz",      "brillo",  "exposición", "exposicion", "contraste", "cálid",    "calid",
    "frí",      "fri",     "piel",       "ojos",       "dientes",   "bokeh",    "blanco y negro",
    "exposure", "warm",    "skin",       "eyes",       "teeth",     "contrast", "jasno",
    "ciepł",    "skór",    "oczy",       "zęby",       "parque",    "playa",    "túnel",
    "tunel",    "oficina", "park",       "beach",      "office"};
constexpr std::string_view kBackdropWords[] = {"fondo", "background", "backdrop", "tło",
                                               "tlo",   "tła",        "tla"};
constexpr std::string_view kPhotoWords[] = {"foto",    "imagen",  "photo",   "image",
                                            "picture", "zdjęcie", "zdjecie", "obraz"};
constexpr std::string_view kRemovalWords[] = {"quita",  "quitar",  "elimina", "eliminar", "borra",
                                              "borrar", "remove",  "clear",   "delete",   "usuń",
                                              "usun",   "wyczyść", "wyczysc"};
constexpr std::string_view kFlipWords[] = {
    "voltea", "espejo", "invertir horizontal", "flip", "mirror", "odbij", "lustrzan"};
constexpr std::string_view kRotateWords[] = {"gira",   "girar",    "rota",    "rotar",
                                             "vuelta", "rotate",   "turn",    "obróć",
                                             "obroc",  "przekręć", "przekrec"};
constexpr std::string_view kHalfTurnWords[] = {"180", "boca abajo", "upside"};
constexpr std::string_view kLeftWords[] = {"izquierda", "isquierda",   "left",
                                           "ccw",       "antihorario", "lewo"};

}  // namespace

std::string prepare_message(std::string_view message) {
  return support::to_lower_unicode(contracts::trim_white_space(message));
}

// Removes SetCrop actions unless the message itself speaks of cropping, a ratio or a format. The
// other actions stay in their order.
std::vector<ChatAction> drop_unrequested_crops(std::string_view message,
                                               std::vector<ChatAction> actions) {
  if (contains_any(message, kCropWords)) return actions;
  std::erase_if(actions, [](const ChatAction& a) { return std::holds_alternative<SetCrop>(a); });
  return actions;
}

bool is_undo_request(std::string_view message) {
  return contains_any(message, kUndoPhrases);
}

// Whole words are required because "reset" also sits inside "preset", and asking for a preset must
// not count as a reset.
bool is_reset_request(std::string_view message) {
  for (std::string_view phrase : kResetPhrases) {
    if (contains_word(message, phrase)) return true;
  }
  return false;
}

bool is_conversation_request(std::string_view message) {
  return contains_any(message, kConversationPhrases);
}

bool is_generative_request(std::string_view message) {
  return contains_any(message, kGenerativePhrases);
}

// Returns an action only for a plain remove, flip or rotate command; nullopt means these rules do
// not decide. "gira el fondo a la izquierda" has a backdrop word, a rotation word and a left word,
// so it gives RotateBackdrop with -90.
std::optional<ChatAction> match_backdrop_command(std::string_view message) {
  // A message that also mentions light, skin, a place or the like asks for more than one of these
  // commands can do, so it is left undecided even if it names the backdrop.
  if (contains_any(message, kEditingWords)) return std::nullopt;
  const bool backdrop = contains_any(message, kBackdropWords);
  const bool photo = contains_any(message, kPhotoWords);
  // Removal is tested before flipping and rotation, so it wins if several are named. A removal
  // word without a backdrop word skips the flip test but can still reach the rotation rules.
  if (contains_any(message, kRemovalWords)) {
    if (backdrop) return RemoveBackdrop{};
  } else if (backdrop && contains_any(message, kFlipWords)) {
    return FlipBackdrop{};
  }
  if (!contains_any(message, kRotateWords)) return std::nullopt;
  std::int32_t rotation = 90;
  // The half turn comes before the left words, so "180 left" gives 180. A rotation with neither
  // keeps the default of 90.
  if (contains_any(message, kHalfTurnWords)) {
    rotation = 180;
  } else if (contains_any(message, kLeftWords) || message.find("-90") != std::string_view::npos) {
    rotation = -90;
  }
  // The backdrop wins when both are named, as in "rotate the background of the photo".
  if (backdrop) return RotateBackdrop{rotation};
  if (photo) return RotateImage{rotation};
  // With no target named, a stated angle is enough to mean the photo: "gira 90" gives RotateImage
  // with 90, while "gira a la izquierda" stays undecided.
  if (message.find("90") != std::string_view::npos ||
      message.find("180") != std::string_view::npos) {
    return RotateImage{rotation};
  }
  return std::nullopt;
}

}  // namespace zavren::chat_assistant
