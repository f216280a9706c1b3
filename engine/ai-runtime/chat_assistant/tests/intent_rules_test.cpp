/*
 * Checks the phrase rules that recognise a user's intent in Spanish, English and Polish without
 * asking a model. Messages pass through prepare_message first, since the rules expect trimmed,
 * lower-case text. Yes-or-no rules share expect_rule, the crop filter works on a list of actions
 * the model proposed, and match_backdrop_command turns a message directly into an action or into
 * nothing. The negative rows matter as much as the positive ones, because a false match would
 * change the photo unasked.
 */
#include "zavren/chat_assistant/intent_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavren::chat_assistant {
namespace {

// Several tests below fill this table with a message as the user types it and the verdict wanted
// after preparation.
struct Case {
  const char* message;
  bool expected;
};

// Each message goes through the same preparation the chat turn gives it.
void expect_rule(bool (*rule)(std::string_view), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Preparation happens here, so the tables can hold raw messages such as "WRÓĆ". A rule called
    // with unprepared text could miss capitals.
    EXPECT_EQ(rule(prepare_message(c.message)), c.expected) << c.message;
  }
}

TEST(IntentRules, PrepareTrimsAndLowerCasesAccentedCapitals) {
  // Á and Ł take two bytes each in UTF-8, so lower-casing single ASCII letters would leave them
  // unchanged. The trailing tab is trimmed like the blanks.
  EXPECT_EQ(prepare_message("  QUITA EL FONDO Á Ł\t"), "quita el fondo á ł");
}

TEST(IntentRules, UndoPhrasesInThreeLanguages) {
  // Accents are optional, since people often type without them: "vuelve atras" and "wroc" match
  // like their accented forms. "vuelve" alone is not enough, because it only says to return and
  // not to what.
  expect_rule(is_undo_request, {{"Deshaz eso", true},
                                {"quiero deshacer", true},
                                {"vuelve atrás por favor", true},
                                {"vuelve atras", true},
                                {"Undo that", true},
                                {"revert the last change", true},
                                {"Cofnij", true},
                                {"WRÓĆ", true},
                                {"wroc prosze", true},
                                {"make it brighter", false},
                                {"vuelve", false}});
}

TEST(IntentRules, ResetPhrasesMatchWholeWordsOnly) {
  expect_rule(is_reset_request, {{"reset", true},
                                 {"Reset everything!", true},
                                 {"make it like the original", true},
                                 {"vuelve al original.", true},
                                 {"vuelve al «original»", true},
                                 {"¿original?", true},
                                 {"oryginał—proszę", true},
                                 {"oryginałem", false},
                                 {"przywróć oryginalne kolory", false},
                                 {"quiero empezar de nuevo", true},
                                 {"borra todo", true},
                                 {"quita todos los cambios", true},
                                 {"let's start over", true},
                                 {"przywróć oryginał", true},
                                 {"oryginal", true},
                                 {"zacznij od nowa", true},
                                 // A phrase inside a longer word never wipes the edits.
                                 {"Apply a preset", false},
                                 {"it was originally warmer", false},
                                 {"resetting", false},
                                 {"unoriginal look", false},
                                 {"borra todos los granos", false},
                                 {"make it brighter", false}});
}

TEST(IntentRules, ConversationPhrases) {
  // These phrases ask for talk and not for an edit. They may stand anywhere in the message, as
  // "ves" questions do behind an inverted question mark, and the Spanish and Polish ones are
  // listed with and without accents.
  expect_rule(is_conversation_request,
              {{"hola", true},
               {"buenas tardes", true},
               {"Hello!", true},
               {"hi there", true},
               {"hi", false},  // trimmed: the trailing space of "hi " is gone
               {"cześć", true},
               {"czesc", true},
               {"hej", true},
               {"¿Qué puedes hacer?", true},
               {"que puedes hacer", true},
               {"what can you do", true},
               {"co potrafisz", true},
               {"analiza la foto", true},
               {"¿qué ves?", true},
               {"que ves", true},
               {"¿qué mejorar?", true},
               {"que mejorar", true},
               {"tu opinión", true},
               {"your opinion", true},
               {"¿por qué está oscura?", true},
               {"porque", true},
               {"¿cómo ves la piel?", true},
               {"como ves", true},
               {"diagnóstico", true},
               {"diagnostico", true},
               {"analyze this", true},
               {"what do you see", true},
               {"what would you improve", true},
               {"critique it", true},
               {"why is it dark", true},
               {"przeanalizuj", true},
               {"co widzisz", true},
               {"co poprawić", true},
               {"co poprawic", true},
               {"dlaczego", true},
               {"make it warmer", false}});
}

TEST(IntentRules, GenerativePhrases) {
  // A verb of adding is not enough by itself. "añade una corona" asks for a new object, but "añade
  // corona" lacks the article and does not match; likewise "add a balloon" matches and "add
  // contrast" stays an ordinary edit. Some nouns, such as "un perro" or "a dragon", match with no
  // verb at all.
  expect_rule(
      is_generative_request,
      {{"Añade una corona", true}, {"añade un sombrero", true}, {"añade corona", false},
       {"agrega un globo", true},  {"ponle un sombrero", true}, {"ponle gafas", true},
       {"cambia la ropa", true},   {"cámbiale la ropa", true},  {"cambiale la ropa", true},
       {"un vestido rojo", true},  {"ponle traje", true},       {"a dinosaur behind her", true},
       {"un dragón", true},        {"a dragon", true},          {"un perro", true},
       {"un gato", true},          {"un coche", true},          {"add a balloon", true},
       {"add contrast", false},    {"put a hat on him", true},  {"change clothes", true},
       {"change outfit", true},    {"dodaj kapelusz", true},    {"dodaj", false},
       {"zmień ubranie", true},    {"zmien ubranie", true},     {"make it brighter", false}});
}

TEST(IntentRules, CropsSurviveOnlyWhenAskedFor) {
  // The crop sits between two other actions, so the test also shows that removing it leaves its
  // neighbours in place and in order.
  const std::vector<ChatAction> answer = {AutoDoctor{}, SetCrop{"4:5"}, UndoLast{}};
  const std::vector<ChatAction> without = {AutoDoctor{}, UndoLast{}};
  // A ratio, a shape or a cropping verb in any of the three languages is enough to keep the crop.
  // The ratio in the message need not equal the proposed one: "16:9" still keeps the 4:5 crop.
  for (const char* asked : {"crop to 4:5", "make it a panorama", "recorta", "cuadrada", "1:1",
                            "2:3", "5:7", "16:9", "vertical", "apaisada", "panorámica",
                            "aspect ratio", "formato", "kadruj", "przytnij", "proporcje"}) {
    EXPECT_EQ(drop_unrequested_crops(prepare_message(asked), answer), answer) << asked;
  }
  // With no crop word in the message, the proposed crop goes and the other two actions remain.
  EXPECT_EQ(drop_unrequested_crops(prepare_message("make it brighter"), answer), without);
}

// An empty expectation means that the message is no backdrop or rotation command, not that it is
// an error.
struct BackdropCase {
  const char* message;
  std::optional<ChatAction> expected;
};

TEST(IntentRules, BackdropAndRotationCommands) {
  // A rotation without a direction is a quarter turn clockwise, 90; left or "antihorario" gives
  // -90, and upside down gives 180. The word for the backdrop selects RotateBackdrop over
  // RotateImage. "rotate 90" works without naming a target because the angle is explicit, while
  // "turn left" names neither and is ignored. Flipping exists here for the backdrop alone, so
  // "flip the photo" gives nothing.
  const std::vector<BackdropCase> cases = {
      {"Quita el fondo", RemoveBackdrop{}},
      {"quita el brillo del fondo", std::nullopt},  // an editing word wins
      {"Remove the background", RemoveBackdrop{}},
      {"remove it", std::nullopt},
      {"usuń tło", RemoveBackdrop{}},
      {"wyczysc tlo", RemoveBackdrop{}},
      {"delete the backdrop", RemoveBackdrop{}},
      {"Voltea el fondo", FlipBackdrop{}},
      {"mirror the backdrop", FlipBackdrop{}},
      {"odbij tło", FlipBackdrop{}},
      {"flip the photo", std::nullopt},
      {"Gira el fondo a la izquierda", RotateBackdrop{-90}},
      {"rotate the background upside down", RotateBackdrop{180}},
      {"obróć tło", RotateBackdrop{90}},
      {"przekręć tło w lewo", RotateBackdrop{-90}},
      {"gira el fondo boca abajo", RotateBackdrop{180}},
      {"rotate the background -90", RotateBackdrop{-90}},
      {"Rotate the photo left", RotateImage{-90}},
      {"rotate the photo right", RotateImage{90}},
      {"gira la imagen antihorario", RotateImage{-90}},
      {"obroc zdjecie", RotateImage{90}},
      {"rotate 180", RotateImage{180}},
      {"rotate 90", RotateImage{90}},
      {"turn left", std::nullopt},
      {"Rotate the image in the park", std::nullopt},
      {"remove and rotate the photo", RotateImage{90}},  // removal without a backdrop goes on
      {"make it warmer", std::nullopt},
  };
  for (const BackdropCase& c : cases) {
    // The comparison covers the angle as well as the kind, so a turn to the wrong side fails too.
    EXPECT_EQ(match_backdrop_command(prepare_message(c.message)), c.expected) << c.message;
  }
}

}  // namespace
}  // namespace zavren::chat_assistant
