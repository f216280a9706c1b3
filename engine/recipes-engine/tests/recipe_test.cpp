/*
 * Checks how one-click recipe documents in JSON are read and written. The tests build a text by
 * splicing members into a minimal object or an array, pass it to read_recipe_document, and compare
 * the resulting recipe or a fragment of the error message. Round trips go through
 * write_recipe_document and back, and expect an equal recipe. The version tests cover documents
 * without a version, which come back in the current one, and versions or setting names the reader
 * refuses.
 */
#include "zavren/recipes_engine/recipe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zavren::recipes_engine {
namespace {

// Complete JSON by itself, so it can be spliced in as an object member's value or as an element of
// the positional array.
constexpr std::string_view kText = R"({"en":"","es":"","pl":""})";

// The smallest object the reader accepts: the five required members, nothing else.
std::string minimal_object() {
  // Tests edit this text by position: index 1 lies just before the first member, and the last
  // character is the outer closing brace. Whitespace at either end would break those splices.
  return std::string(R"({"id":"a","category":"c","name":)") + std::string(kText) +
         R"(,"description":)" + std::string(kText) + R"(,"adjustments":{}})";
}

// A successful read gives "(read)", which contains none of the expected fragments, so a document
// that should be refused but is accepted fails its case and shows why.
std::string error_of(std::string_view text) {
  auto read = read_recipe_document(text);
  return read ? std::string("(read)") : read.error().message;
}

// The name holds escaped quotes and non-ASCII letters so that a round trip exercises both, and
// 0.25 is exact in binary, so equality after reading back is a fair check.
OneClickRecipe sample() {
  OneClickRecipe r;
  r.id = "wedding-editorial";
  r.category = "weddings";
  r.child_safe = true;
  r.requires_ai = false;
  r.tag = "Editorial";
  r.accent_gradient = "radial-gradient(circle at 60% 30%, #7a5c38, #241c14 68%, #0a0908 100%)";
  r.name = {"Editorial \"Gold\"", "Editorial dorado", "Edytorialny złoty"};
  r.description = {"Warm.", "Cálido.", "Ciepły."};
  r.adjustments.exposure = 0.25f;
  r.is_custom = true;
  return r;
}

TEST(RecipeDocument, MinimalObjectTakesTheDefaults) {
  auto read = read_recipe_document(minimal_object());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->child_safe);
  EXPECT_FALSE(read->requires_ai);
  EXPECT_FALSE(read->is_custom);
  EXPECT_EQ(read->tag, "");
  EXPECT_EQ(read->accent_gradient, "");
  EXPECT_EQ(read->adjustments, contracts::PreviewAdjustments{});
}

TEST(RecipeDocument, SchemaKeyIsSkippedWhateverItHolds) {
  const OneClickRecipe base = *read_recipe_document(minimal_object());
  for (std::string_view schema : {R"("zavren-recipe-v2")", R"(7)", R"({"x":[1,2]})"}) {
    std::string doc = minimal_object();
    // Index 1 is just after the opening brace; the trailing comma joins the new key to the id
    // member that follows.
    doc.insert(1, std::string(R"("$schema":)") + std::string(schema) + ",");
    auto read = read_recipe_document(doc);
    ASSERT_TRUE(read) << schema << ": " << read.error().message;
    EXPECT_EQ(*read, base);
  }
  // A repeated $schema is accepted, whereas a repeated tag is a duplicate field error in
  // ReadingFailures.
  std::string twice = minimal_object();
  twice.insert(1, R"("$schema":"a","$schema":"b",)");
  EXPECT_TRUE(read_recipe_document(twice));
}

TEST(RecipeDocument, ReadingFailures) {
  const std::string m = minimal_object();
  const std::string body = m.substr(1);  // the members and the closing brace
  struct Case {
    std::string text;
    std::string error_part;
  };
  // The Id case cuts body at category, so the real id is gone and the differently cased key does
  // not stand in for it. The three-element array reports length 6 because elements 3 to 5
  // (requiresAi, tag, accentGradient) have defaults, and the first one that must be present is
  // name, at index 6.
  const Case cases[] = {
      {R"({"tag":null,)" + body, "invalid type: null"},
      {R"({"childSafe":1,)" + body, "invalid type"},
      {R"({"childSafe":"true",)" + body, "invalid type"},
      {R"({"Id":"x",)" + body.substr(body.find(R"("category")")), "missing field `id`"},
      {R"({"tag":"x","tag":"x",)" + body, "duplicate field `tag`"},
      {R"({"id":"a","name":{"en":"","es":"","pl":""},"adjustments":{}})",
       "missing field `category`"},
      {R"({"id":"a","category":"c","name":{"en":"","es":""},"description":{"en":"","es":"","pl":""},"adjustments":{}})",
       "missing field `pl`"},
      {R"(["a","c",true])", "invalid length 6, expected struct OneClickRecipe with 12 elements"},
      {R"([])", "invalid length 0, expected struct OneClickRecipe with 12 elements"},
      {R"("a recipe")", "struct OneClickRecipe"},
      {m + m, "trailing characters"},
      {m + ",", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(error_of(c.text).find(c.error_part), std::string::npos)
        << c.text << "\n  got: " << error_of(c.text);
  }
}

TEST(RecipeDocument, PositionalForms) {
  const std::string t(kText);
  // Nine elements run from id to adjustments; isCustom, changes and version are left to their
  // defaults.
  const std::string nine = R"(["a","c",true,false,"tag","grad",)" + t + "," + t + ",{}]";
  auto read = read_recipe_document(nine);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->child_safe);
  EXPECT_FALSE(read->is_custom);
  EXPECT_EQ(read->tag, "tag");

  // Dropping the closing bracket and appending adds element ten, isCustom.
  const std::string ten = nine.substr(0, nine.size() - 1) + ",true]";
  ASSERT_TRUE(read_recipe_document(ten));
  EXPECT_TRUE(read_recipe_document(ten)->is_custom);
  // The eleventh position is changes, which takes a list of names, so true is refused there.
  EXPECT_FALSE(read_recipe_document(ten.substr(0, ten.size() - 1) + ",true]"));
  const std::string twelve = ten.substr(0, ten.size() - 1) + R"(,["vignette"],2])";
  ASSERT_TRUE(read_recipe_document(twelve));
  EXPECT_EQ(read_recipe_document(twelve)->changes, std::vector<std::string>{"vignette"});

  // A text given as an array of three strings reads like the object with the same strings.
  auto by_array = read_recipe_document(R"({"id":"a","category":"c","name":["x","y","z"],)"
                                       R"("description":["","",""],"adjustments":{}})");
  ASSERT_TRUE(by_array) << by_array.error().message;
  EXPECT_EQ(by_array->name, (LocalizedText{"x", "y", "z"}));
  // All three strings are needed: with one given, the reader stops at index 1 and reports that as
  // the length.
  EXPECT_NE(error_of(R"({"id":"a","category":"c","name":["x"],"description":["","",""],)"
                     R"("adjustments":{}})")
                .find("invalid length 1, expected struct LocalizedText with 3 elements"),
            std::string::npos);
}

TEST(RecipeDocument, WrittenFormHoldsEveryMemberAndReadsBack) {
  OneClickRecipe plain = *read_recipe_document(minimal_object());
  const std::string written = write_recipe_document(plain);
  EXPECT_EQ(written.find("$schema"), std::string::npos);
  EXPECT_NE(written.find("\"isCustom\": false"), std::string::npos);
  EXPECT_NE(written.find("\"tag\": \"\""), std::string::npos);
  EXPECT_EQ(written.front(), '{');
  EXPECT_EQ(written.back(), '}');

  const OneClickRecipe full = sample();
  const std::string text = write_recipe_document(full);
  EXPECT_NE(text.find("Edytorialny złoty"), std::string::npos);  // written unescaped
  // Whitespace after the closing brace is allowed, unlike the comma or second object in
  // ReadingFailures.
  auto back = read_recipe_document(text + "\n");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, full);
  // Member order of the written object.
  std::size_t last = 0;
  // Each key must first appear after the one before it. Starting from 0 works even for id, since
  // the opening brace takes index 0.
  for (std::string_view key : {"\"id\"", "\"category\"", "\"childSafe\"", "\"requiresAi\"",
                               "\"tag\"", "\"accentGradient\"", "\"name\"", "\"description\"",
                               "\"adjustments\"", "\"isCustom\"", "\"changes\"", "\"version\""}) {
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
}

// A custom recipe file as the studio wrote them before recipes could name their settings: the ten
// members, no version.
constexpr std::string_view kVersion1File = R"doc({
  "id": "custom-soft-portrait",
  "category": "studio",
  "childSafe": false,
  "requiresAi": false,
  "tag": "Custom",
  "accentGradient": "radial-gradient(circle at 55% 30%, #86683a, #241d14 68%, #0a0908 100%)",
  "name": {
    "en": "Soft Portrait",
    "es": "Soft Portrait",
    "pl": "Soft Portrait"
  },
  "description": {
    "en": "Custom 1-Click studio recipe saved by photographer.",
    "es": "Receta personalizada de 1 Clic guardada en tu biblioteca.",
    "pl": "Własna receptura 1-Klik zapisana w Twojej bibliotece."
  },
  "adjustments": {
    "exposure": 0.4,
    "vignette": -12
  },
  "isCustom": true
})doc";

// A version 1 document reads as the complete recipe it always was, in the current version; the
// current version names a partial recipe's settings and reads back as written.
TEST(RecipeDocument, Version1DocumentsReadAsCompleteRecipes) {
  auto old = read_recipe_document(kVersion1File);
  ASSERT_TRUE(old) << old.error().message;
  EXPECT_EQ(old->version, kRecipeVersion);
  // No list at all marks a complete recipe. An empty list is different: it names no settings, so
  // applying it changes nothing.
  EXPECT_FALSE(old->changes.has_value());
  EXPECT_EQ(old->name.en, "Soft Portrait");
  EXPECT_FLOAT_EQ(old->adjustments.exposure, 0.4f);
  EXPECT_FLOAT_EQ(old->adjustments.vignette, -12.0f);
  const std::string rewritten = write_recipe_document(*old);
  // The missing list is written as null and has to read back as missing, although null is refused
  // for tag.
  EXPECT_NE(rewritten.find("\"changes\": null"), std::string::npos);
  EXPECT_NE(rewritten.find("\"version\": 2"), std::string::npos);
  EXPECT_EQ(*read_recipe_document(rewritten), *old);
  // Said outright, version 1 is the same form.
  std::string explicit_1(kVersion1File);
  // The last brace in the text closes the outer object, so the version lands after isCustom.
  explicit_1.insert(explicit_1.rfind('}'), R"(, "version": 1)");
  EXPECT_EQ(*read_recipe_document(explicit_1), *old);

  OneClickRecipe partial = sample();
  // Covers a plain number, a dotted name inside a group, and a flag.
  partial.changes = std::vector<std::string>{"vignette", "hsl.blue.luminance", "blackAndWhite"};
  EXPECT_EQ(*read_recipe_document(write_recipe_document(partial)), partial);
}

TEST(RecipeDocument, LaterVersionsAndUnknownSettingsAreRefused) {
  const std::string m = minimal_object();
  // Removes the outer closing brace, appends the members after a comma, and closes the object
  // again.
  const auto with = [&](std::string_view members) {
    return m.substr(0, m.size() - 1) + "," + std::string(members) + "}";
  };
  struct Case {
    std::string text;
    std::string error_part;
  };
  // With no version given, a bad name in changes is reported as an unknown setting, not as a
  // version 1 conflict; that message needs an explicit version 1. The name hsl.red is refused
  // because it is a group, while a single value such as hsl.blue.luminance is a setting.
  const Case cases[] = {
      {with(R"("version":3)"), "recipe version 3 is not one this studio reads"},
      {with(R"("version":0)"), "recipe version 0 is not one this studio reads"},
      {with(R"("version":1,"changes":["exposure"])"), "a version 1 recipe names no settings"},
      {with(R"("changes":["exposure","opticsProfile"])"), "unknown recipe setting `opticsProfile`"},
      {with(R"("changes":["hsl.red"])"), "unknown recipe setting `hsl.red`"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(error_of(c.text).find(c.error_part), std::string::npos)
        << c.text << "\n  got: " << error_of(c.text);
  }
}

}  // namespace
}  // namespace zavren::recipes_engine
