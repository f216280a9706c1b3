/*
 * Holds the assistant's ready-made replies in English, Spanish and Polish and builds the finished
 * sentences from them. A reply function picks the wording for the language, then either copies it
 * or hands it with its values to fill_slots, which replaces {} markers from left to right. Lists
 * of edits are first flattened with join. The photo descriptions use the same three text helpers,
 * so a change in how these behave shows up there too. The tables are constants, and no state is
 * kept between calls.
 */
#include "zavren/chat_assistant/reply_texts.hpp"

#include <initializer_list>

namespace zavren::chat_assistant {

namespace {

// The tables below are initialized by position, so the field order matters. Within one table each
// language needs the same {} slots in the same order, because the functions pass a single list of
// values.
struct Texts {
  std::string_view english;
  std::string_view spanish;
  std::string_view polish;
};

// The slot takes a signed angle such as +90; the degree sign is part of the text.
constexpr Texts kQuickRotateBackdrop = {
    "Done! I rotated only the backdrop ({}°) while keeping the subject upright and cleanly "
    "harmonized. You can also use the quick rotate buttons right below the image.",
    "¡Listo! He girado únicamente el fondo ({}°) manteniendo al sujeto intacto y armonizado. "
    "También puedes usar los botones de giro rápido debajo de la foto.",
    "Gotowe! Obróciłem samo tło ({}°), zachowując postać bez zmian i dopasowując krawędzie. Możesz "
    "też użyć przycisków obrotu pod zdjęciem."};

constexpr Texts kQuickFlipBackdrop = {
    "Done! I flipped the backdrop horizontally while keeping the subject intact.",
    "¡Listo! He volteado horizontalmente el fondo manteniendo al sujeto en su orientación "
    "original.",
    "Gotowe! Odbiłem samo tło w poziomie, zostawiając postać w oryginalnej orientacji."};

constexpr Texts kQuickRotateImage = {
    "Done! I rotated the entire photo ({}°) losslessly.",
    "¡Listo! He girado la foto completa ({}°) sin pérdida de calidad.",
    "Gotowe! Obróciłem całe zdjęcie ({}°) bezstratnie."};

constexpr Texts kQuickRemoveBackdrop = {
    "Done — I removed the replacement backdrop layer so your original background is visible again.",
    "Listo, he quitado la capa de fondo de reemplazo para volver al fondo original de tu foto.",
    "Gotowe — usunąłem warstwę podmienionego tła i przywróciłem oryginalne tło zdjęcia."};

// Quotes sample requests for the user to type, so a change to the phrases the assistant
// understands may need a change here.
constexpr Texts kQuickNoBackdrop = {
    "To be honest, there is no active replacement backdrop layer right now to rotate or flip. "
    "First tell me which backdrop to apply (e.g. \"put me in a sunlit park\" or choose your own "
    "backdrop photo), or say \"rotate the photo 90 degrees left\" to rotate the whole image.",
    "Siendo sincero contigo: ahora mismo no hay ninguna capa de fondo de reemplazo activa para "
    "girar o voltear. Si quieres, primero dime qué fondo poner (por ejemplo «ponme en un parque» o "
    "elige tu foto de fondo) o dime «gira la foto 90 grados a la izquierda» si prefieres rotar "
    "toda la imagen.",
    "Szczerze mówiąc: obecnie nie ma aktywnej warstwy wymienionego tła do obrócenia lub odbicia. "
    "Najpierw dodaj nowe tło (np. «zmień tło na park» lub wybierz własne) albo napisz «obróć "
    "zdjęcie 90 stopni w lewo», jeśli chcesz obrócić całe zdjęcie."};

// Covers the same situation as kQuickNoBackdrop in fewer words. When the facts in one of them
// change, the other needs the same change.
constexpr Texts kModelNoBackdrop = {
    "To be honest, there is no active replacement backdrop layer to rotate or flip right now. Add "
    "a backdrop first (or pick your own photo below), or ask me to rotate the entire photo.",
    "Siendo sincero contigo: ahora mismo no hay ninguna capa de fondo de reemplazo activa para "
    "girar o voltear. Primero dime qué fondo quieres montar (o elige una foto de fondo abajo) o "
    "dime «gira la foto 90 grados» para rotar la imagen completa.",
    "Szczerze mówiąc: nie ma aktywnej warstwy wymienionego tła do obrócenia. Najpierw dodaj nowe "
    "tło albo poproś o obrót całego zdjęcia."};

constexpr Texts kReset = {
    "Done — I restored your photo back to its untouched original state. Tell me how you'd like to "
    "start fresh.",
    "Listo, he devuelto tu foto exactamente a su estado original sin ediciones. Dime desde dónde "
    "quieres empezar ahora.",
    "Gotowe — przywróciłem zdjęcie do czystego oryginału bez żadnych zmian. Napisz, od czego "
    "chcesz teraz zacząć."};

constexpr Texts kUndo = {
    "I undid the last step on the timeline. What would you like to try instead?",
    "He deshecho el último cambio en la línea de tiempo. ¿Qué ajuste prefieres probar ahora?",
    "Cofnąłem ostatni krok na osi czasu. Jaki efekt chcesz teraz wypróbować?"};

// Lists what can be done without the add-on, so it has to stay in step with the tools on offer.
constexpr Texts kGenerativeAddOn = {
    "To be completely honest with you: generating brand-new objects or swapping outfits requires "
    "the optional Local Vulkan Diffusion pack (under Layers → Gen AI). Right now without "
    "downloading anything extra, I can still fix lighting & color, retouch skin/eyes/teeth, erase "
    "unwanted objects via LaMa AI, or swap & harmonize backgrounds. Would you like to open Gen AI "
    "or polish light, skin, or backdrop?",
    "Siendo totalmente sincero contigo: crear objetos nuevos o cambiar ropa desde cero requiere el "
    "paquete opcional de Difusión Local Vulkan (en la pestaña Capas → Gen IA). Ahora mismo, sin "
    "descargar nada extra, sí puedo mejorar luz/color, retocar retrato y ojos, limpiar objetos con "
    "LaMa IA o cambiar el fondo completo armonizando la iluminación. ¿Quieres que abra Gen IA o "
    "prefieres trabajar luz, piel o fondo?",
    "Szczerze mówiąc: generowanie zupełnie nowych obiektów lub zmiana ubrań wymaga opcjonalnego "
    "pakietu Lokalnej Dyfuzji Vulkan (zakładka Warstwy → Gen AI). Bez instalowania niczego "
    "dodatkowo mogę już teraz idealnie poprawić światło i kolor, wyretuszować portret, usunąć "
    "przeszkadzające obiekty przez LaMa AI albo wymienić tło z harmonizacją światła. Chcesz "
    "otworzyć Gen AI czy dopracować portret/tło?"};

// Slots: photo name, then the list of applied steps.
constexpr Texts kEnhancement = {
    "I inspected the pixels and subjects in \"{}\" and applied a balanced studio enhancement: {}. "
    "Every step is non-destructive on your timeline. Would you like to tweak the mood, add soft 3D "
    "bokeh, or try a backdrop?",
    "He analizado los píxeles y rostros de «{}» y he aplicado una mejora completa equilibrada: {}. "
    "Todo queda en tu línea de tiempo por si quieres ajustar o quitar algún paso. ¿Quieres que "
    "pruebe también algún fondo o un look más cálido/cinematográfico?",
    "Przeanalizowałem światło, kolor i twarze na «{}» i zastosowałem wyważoną poprawę studyjną: "
    "{}. Każdy krok jest na osi czasu — możesz go wyłączyć lub cofnąć. Chcesz dopracować tło albo "
    "nadać cieplejszy klimat?"};

// The slot takes the scene id, shown in parentheses.
constexpr Texts kScene = {
    "Done! I isolated the subject via BiRefNet AI, composited the scene ({}) on a non-destructive "
    "layer, and harmonized lighting, hair-edge spill, rim-light wrap, and optical DOF. Want to use "
    "your own backdrop photo instead? Click the button below!",
    "¡Hecho! He recortado al sujeto con BiRefNet IA, montado la escena ({}) en una capa no "
    "destructiva y armonizado la luz, bordes del cabello, luz envolvente (rim-light) y profundidad "
    "óptica. Si tienes tu propia foto de fondo, pulsa el botón de abajo y la integro igual de "
    "bien.",
    "Gotowe! Wyciąłem postać przez BiRefNet AI, dodałem scenę ({}) jako niedestrukcyjną warstwę "
    "oraz dopasowałem oświetlenie, krawędzie włosów, światło kontrowe i głębię ostrości. Jeśli "
    "masz własne zdjęcie tła, kliknij przycisk poniżej — wkomponuję je równie naturalnie."};

// The second slot stands right after the period with no space. Left empty, it keeps the normal
// spacing; when filled, the note supplies its own space.
constexpr Texts kApplied = {
    "Done! I applied: {}.{} How does it look — would you like me to dial it up, tone it down, or "
    "adjust anything else?",
    "¡Listo! He aplicado: {}.{} ¿Te gusta cómo queda o ajustamos un poco más la intensidad?",
    "Gotowe! Zastosowałem: {}.{} Jak Ci się podoba efekt — zostawiamy czy dopracujemy moc?"};

// Goes into the second slot of kApplied. The leading space must stay, or the note would run into
// the period before it.
constexpr Texts kGlassesNote = {
    " (Note: I enabled glasses glare removal, though pixel inspection didn't flag a severe "
    "blown-white lens hotspot — if it's subtle, you can fine-tune it under Portrait → Eyes & "
    "Glasses).",
    " (Nota: he activado el reductor de reflejos, aunque en el escaneo de píxeles no detecté un "
    "brillo blanco quemado fuerte en las lentes; si ves un reflejo sutil, puedes afinarlo en "
    "Retrato → Ojos y Gafas).",
    " (Uwaga: włączyłem usuwanie odblasków, ale skan nie wykrył bardzo mocnego białego przepalenia "
    "na szkłach — jeśli odblask jest subtelny, możesz go doprecyzować w zakładce Portret)."};

// The slot sits inside quotation marks, so the words of kFallbackPhotoWord appear quoted just as a
// file name does.
constexpr Texts kNotSure = {
    "I hear you, though with the instant built-in brain I'm not completely sure which exact edit "
    "you want on \"{}\". Try asking things like \"improve everything automatically\", \"brighter "
    "and warmer\", \"smooth skin & whiten teeth\", \"put me in a sunlit park\", or \"analyze my "
    "photo\". For completely freeform human conversation, click above to install the local offline "
    "Qwen2.5 LLM on your GPU.",
    "Te he leído, pero con el motor rápido integrado todavía no estoy seguro de qué ajuste exacto "
    "quieres aplicar a «{}». Puedes pedirme cosas como «mejora lo que creas conveniente», «más luz "
    "y más cálida», «suaviza la piel y blanquea dientes», «ponme en un parque» o «analiza mi "
    "foto». Si quieres conversar libremente de cualquier tema como hablas con Gemini, instala "
    "arriba en 1 clic el modelo local Qwen2.5 (100% offline en tu GPU).",
    "Przeczytałem Twoją wiadomość, ale w szybkim trybie podstawowym nie jestem jeszcze pewien, "
    "jaki dokładnie efekt zastosować do «{}». Możesz napisać np. «popraw wszystko według uznania», "
    "«rozjaśnij i ociepl», «wygładź skórę i wybiel zęby», «zmień tło na park» albo «przeanalizuj "
    "zdjęcie». Aby rozmawiać całkowicie swobodnie, zainstaluj u góry 1 kliknięciem lokalny model "
    "Qwen2.5 (100% offline na GPU)."};

// Takes the place of a photo name in kNotSure. The Polish word is in the genitive because it
// follows "do" there; another sentence could need another form.
constexpr Texts kFallbackPhotoWord = {"your photo", "tu foto", "zdjęcia"};

// Passes the fields in the order that pick_language_text expects, Spanish, Polish, English, and
// not in the order in which Texts declares them.
std::string_view pick(std::string_view language, const Texts& texts) {
  return pick_language_text(language, texts.spanish, texts.polish, texts.english);
}

// to_string writes the minus itself, so only zero and positive values get a sign added: 90 gives
// +90, -90 stays -90, and 0 gives +0.
std::string signed_degrees(std::int32_t degrees) {
  return (degrees < 0 ? "" : "+") + std::to_string(degrees);
}

}  // namespace

// Walks the pattern once, copying it and swapping each {} for the next value. Slots without a
// value stay in the text and surplus values are dropped: "{} of {}" with the single value "a"
// gives "a of {}". Inserted values are not scanned again, so a photo named "{}" can't use up the
// value meant for the next slot.
std::string fill_slots(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t at = 0; at < pattern.size();) {
    // The end check has to come first, because next is dereferenced in the branch. compare
    // shortens its range at the end of the pattern, so a lone { in last place doesn't match and is
    // copied as text.
    if (next != values.end() && pattern.compare(at, 2, "{}") == 0) {
      out.append(*next++);
      at += 2;
    } else {
      // Copying single bytes keeps UTF-8 letters whole, since no byte of a multi-byte character
      // equals { or }.
      out.push_back(pattern[at++]);
    }
  }
  return out;
}

// The separator goes before each item except the first, so there is none at either end. No items
// give an empty string. An empty item keeps its separators: "a", "" and "b" with ", " give "a, ,
// b".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.append(separator);
    out.append(items[i]);
  }
  return out;
}

// The three texts have the same type, so the compiler can't notice a swapped order; callers must
// pass Spanish, Polish, English. The result is one of the views passed in and is valid only as
// long as its text. The tables that use it here point to string literals, which last for the whole
// run.
std::string_view pick_language_text(std::string_view language, std::string_view spanish,
                                    std::string_view polish, std::string_view english) {
  // The match is exact and case-sensitive: "ES", "es-ES" and an empty code all fall through to
  // English.
  if (language == "es") return spanish;
  if (language == "pl") return polish;
  return english;
}

// A delta of -90 puts "(-90°)" into the sentence.
std::string quick_rotate_backdrop_text(std::string_view language, std::int32_t delta_deg) {
  return fill_slots(pick(language, kQuickRotateBackdrop), {signed_degrees(delta_deg)});
}

// Returns a string of its own and not a view, as do the other replies without slots, so callers
// handle all replies alike.
std::string quick_flip_backdrop_text(std::string_view language) {
  return std::string(pick(language, kQuickFlipBackdrop));
}

std::string quick_rotate_image_text(std::string_view language, std::int32_t delta_deg) {
  return fill_slots(pick(language, kQuickRotateImage), {signed_degrees(delta_deg)});
}

std::string quick_remove_backdrop_text(std::string_view language) {
  return std::string(pick(language, kQuickRemoveBackdrop));
}

std::string quick_no_backdrop_text(std::string_view language) {
  return std::string(pick(language, kQuickNoBackdrop));
}

std::string model_no_backdrop_text(std::string_view language) {
  return std::string(pick(language, kModelNoBackdrop));
}

std::string reset_text(std::string_view language) {
  return std::string(pick(language, kReset));
}

std::string undo_text(std::string_view language) {
  return std::string(pick(language, kUndo));
}

std::string generative_add_on_text(std::string_view language) {
  return std::string(pick(language, kGenerativeAddOn));
}

// The steps are joined with commas because they run on inside a sentence. The wording has no
// variant for an empty list, so pass at least one step.
std::string enhancement_text(std::string_view language, std::string_view photo_name,
                             const std::vector<std::string>& applied) {
  return fill_slots(pick(language, kEnhancement), {photo_name, join(applied, ", ")});
}

// The id appears in the reply exactly as passed, for example park_spring, in all three languages.
std::string scene_text(std::string_view language, std::string_view scene_id) {
  return fill_slots(pick(language, kScene), {scene_id});
}

std::string applied_text(std::string_view language, const std::vector<std::string>& labels,
                         bool glasses_note) {
  // Without the note an empty view must still be passed, or fill_slots would leave the second {}
  // visible in the reply.
  const std::string_view note = glasses_note ? pick(language, kGlassesNote) : std::string_view();
  return fill_slots(pick(language, kApplied), {join(labels, " · "), note});
}

// Only a missing name brings in the fallback word, in the same language as the sentence. A name
// that is present but empty is used as it is and leaves empty quotation marks.
std::string not_sure_text(std::string_view language, std::optional<std::string_view> photo_name) {
  return fill_slots(pick(language, kNotSure),
                    {photo_name.value_or(pick(language, kFallbackPhotoWord))});
}

}  // namespace zavren::chat_assistant
