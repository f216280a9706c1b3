/*
 * Checks the assistant's ready-made replies in English, Spanish and Polish. Each text function
 * takes a language code, picks one of three wordings and puts the caller's values into it. Short
 * replies are compared whole, longer ones by their start, end or a telling fragment, so rewording
 * a reply means changing the matching expectation here.
 */
#include "zavren/chat_assistant/reply_texts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zavren::chat_assistant {
namespace {

TEST(ReplyTexts, LanguageCodesChooseTheText) {
  // Only the exact lower-case codes "es" and "pl" select a translation; regional forms, capitals,
  // unknown codes and an empty code give English.
  for (const char* english : {"en", "", "ES", "es-ES", "pl-PL", "de", "PL"}) {
    EXPECT_EQ(pick_language_text(english, "es", "pl", "en"), "en") << english;
  }
  EXPECT_EQ(pick_language_text("es", "es", "pl", "en"), "es");
  EXPECT_EQ(pick_language_text("pl", "es", "pl", "en"), "pl");
}

TEST(ReplyTexts, RotationsShowTheirSign) {
  // Positive angles need an explicit plus sign, so that 90 and -90 read as opposite turns.
  EXPECT_TRUE(quick_rotate_backdrop_text("en", -90).starts_with(
      "Done! I rotated only the backdrop (-90°) while keeping"));
  EXPECT_NE(quick_rotate_backdrop_text("es", 90).find("el fondo (+90°) manteniendo"),
            std::string::npos);
  EXPECT_EQ(quick_rotate_image_text("pl", 180),
            "Gotowe! Obróciłem całe zdjęcie (+180°) bezstratnie.");
  EXPECT_EQ(quick_rotate_image_text("en", -90),
            "Done! I rotated the entire photo (-90°) losslessly.");
}

TEST(ReplyTexts, NotSureNamesThePhotoOrTheFallbackWords) {
  // The braces in the file name would be taken for a placeholder if the finished text were
  // formatted a second time.
  const std::string named = not_sure_text("en", "Bride {}.cr2");
  EXPECT_NE(named.find("which exact edit you want on \"Bride {}.cr2\". Try asking"),
            std::string::npos);  // a value is never read as a template
  // With no photo name, each language puts its own words inside its own quotation marks.
  EXPECT_NE(not_sure_text("en", std::nullopt).find("want on \"your photo\"."), std::string::npos);
  EXPECT_NE(not_sure_text("es", std::nullopt).find("aplicar a «tu foto». Puedes"),
            std::string::npos);
  EXPECT_NE(not_sure_text("pl", std::nullopt).find("zastosować do «zdjęcia». Możesz"),
            std::string::npos);
}

TEST(ReplyTexts, AppliedTextWithAndWithoutTheGlassesNote) {
  // The applied changes are joined with " · ", whereas the enhancement text below uses commas.
  EXPECT_EQ(applied_text("en", {"Exposure +0.3", "Warmth +12"}, false),
            "Done! I applied: Exposure +0.3 · Warmth +12. How does it look — would you like me "
            "to dial it up, tone it down, or adjust anything else?");
  // The note about glasses stands between the list of changes and the closing question, so both
  // ends are checked.
  const std::string with_note = applied_text("es", {"Reflejos"}, true);
  EXPECT_TRUE(with_note.starts_with("¡Listo! He aplicado: Reflejos. (Nota: he activado"));
  EXPECT_TRUE(
      with_note.ends_with("Retrato → Ojos y Gafas). ¿Te gusta cómo queda o ajustamos "
                          "un poco más la intensidad?"));
}

TEST(ReplyTexts, TemplatesTakeTheirValues) {
  EXPECT_EQ(enhancement_text("en", "Family.jpg", {"Exposure", "Skin"}),
            "I inspected the pixels and subjects in \"Family.jpg\" and applied a balanced studio "
            "enhancement: Exposure, Skin. Every step is non-destructive on your timeline. Would "
            "you like to tweak the mood, add soft 3D bokeh, or try a backdrop?");
  // An empty list leaves nothing between the colon and the full stop; the sentence around it stays
  // intact.
  EXPECT_NE(enhancement_text("pl", "a.jpg", {})
                .find("na «a.jpg» i zastosowałem wyważoną poprawę "
                      "studyjną: . Każdy"),
            std::string::npos);
  // The scene id appears as given, untranslated.
  EXPECT_NE(scene_text("es", "beach_sunset").find("montado la escena (beach_sunset) en una capa"),
            std::string::npos);
}

// These replies take no values, so the language code alone decides the text.
TEST(ReplyTexts, FixedTextsInEachLanguage) {
  EXPECT_EQ(undo_text("en"),
            "I undid the last step on the timeline. What would you like to try instead?");
  EXPECT_EQ(undo_text("pl"),
            "Cofnąłem ostatni krok na osi czasu. Jaki efekt chcesz teraz wypróbować?");
  EXPECT_TRUE(reset_text("es").starts_with("Listo, he devuelto tu foto exactamente"));
  EXPECT_TRUE(quick_flip_backdrop_text("pl").starts_with("Gotowe! Odbiłem samo tło"));
  EXPECT_TRUE(quick_remove_backdrop_text("en").starts_with("Done — I removed the replacement"));
  EXPECT_NE(quick_no_backdrop_text("en").find("(e.g. \"put me in a sunlit park\" or"),
            std::string::npos);
  EXPECT_NE(quick_no_backdrop_text("es").find("«gira la foto 90 grados a la izquierda»"),
            std::string::npos);
  EXPECT_TRUE(model_no_backdrop_text("pl").ends_with("albo poproś o obrót całego zdjęcia."));
  EXPECT_NE(generative_add_on_text("es").find("(en la pestaña Capas → Gen IA)"), std::string::npos);
}

}  // namespace
}  // namespace zavren::chat_assistant
