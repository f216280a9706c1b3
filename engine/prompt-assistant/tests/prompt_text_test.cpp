/*
 * Pins the text helpers under the parser: normalising, two ways of matching keywords, finding a
 * number and splitting into clauses. Each is called directly on short strings, and apart from the
 * first test those are already in lower case without accents, the form normalising produces.
 */
#include "zavren/prompt_assistant/prompt_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavren::prompt_assistant {
namespace {

TEST(PromptText, NormalisesCaseAccentsAndPunctuationOneCharacterEach) {
  struct Case {
    std::string in, out;
  };
  // Characters outside the kept set turn into one space each, including "Ç", "%", "_" and the
  // stray byte of invalid UTF-8. Signs, points, commas, colons and semicolons stay, because
  // numbers and clause splitting depend on them.
  const std::vector<Case> cases = {
      {"ÁRBOL Ñandú ŁÓDŹ", "arbol nandu lodz"},
      {"Ça", " a"},
      {"señal_1/2", "senal 1 2"},
      {"Wygładź skórę!", "wygladz skore "},
      {"Más contraste y fondo negro", "mas contraste y fondo negro"},
      {"İ", "i"},
      {"a\u00a0b\tc\n", "a\u00a0b\tc\n"},
      {"+20%, -1.5: ;", "+20 , -1.5: ;"},
      {"caf\xe9", "caf "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_prompt_text(c.in), c.out) << c.in;
}

TEST(PromptText, KeywordsMatchAsSubstrings) {
  // The spaces belong to the keyword: " y " needs one on both sides, so "foto y" fails, while "sin
  // " is found inside "basin water".
  const std::string_view y[] = {" y "};
  const std::string_view baja[] = {"baja"};
  const std::string_view sin[] = {"sin "};
  EXPECT_FALSE(contains_any_keyword("ya", y));
  EXPECT_FALSE(contains_any_keyword("foto y", y));
  EXPECT_TRUE(contains_any_keyword("a y b", y));
  EXPECT_TRUE(contains_any_keyword("bajar", baja));
  EXPECT_TRUE(contains_any_keyword("sin brillo", sin));
  EXPECT_TRUE(contains_any_keyword("basin water", sin));
  EXPECT_FALSE(contains_any_keyword("text sin", sin));
  EXPECT_FALSE(contains_any_keyword("anything", {}));
}

TEST(PromptText, SceneKeywordsMatchWholeWordsOrTheirEndings) {
  const std::string_view neon[] = {"neon"};
  const std::string_view red[] = {"red"};
  const std::string_view tle[] = {"tle"};
  const std::string_view czarn[] = {"czarn"};
  EXPECT_TRUE(contains_keyword_word("neon street", neon));
  EXPECT_TRUE(contains_keyword_word("luces neones", neon));
  EXPECT_FALSE(contains_keyword_word("foto de neonato", neon));
  EXPECT_FALSE(contains_keyword_word("reduce background blur", red));
  EXPECT_TRUE(contains_keyword_word("red background", red));
  EXPECT_FALSE(contains_keyword_word("subtle contrast", tle));
  EXPECT_TRUE(contains_keyword_word("na tle", tle));
  EXPECT_TRUE(contains_keyword_word("czarnym tle", czarn));
  // Longer Polish endings, also after the "n" or "ow" of an adjective; no other long run-on.
  const std::string_view park[] = {"park"};
  // Endings may follow a linking "n" or "ow": "jesiennym" is jesien + n + ym, and "parkowej" is
  // park + ow + ej.
  const std::string_view jesien[] = {"jesien"};
  EXPECT_TRUE(contains_keyword_word("czarnego tla", czarn));
  EXPECT_TRUE(contains_keyword_word("w jesiennym parku", jesien));
  EXPECT_TRUE(contains_keyword_word("w parkowej alejce", park));
  EXPECT_FALSE(contains_keyword_word("parking lot", park));
  EXPECT_FALSE(contains_keyword_word("parkside", park));
}

TEST(PromptText, FirstNumber) {
  struct Case {
    std::string in;
    std::optional<float> out;
  };
  // A malformed or overflowing number is skipped and the search goes on: 1e39 exceeds a float, so
  // 7 is found. "4:5" and "1,5" give nothing at all, not their first digit.
  const std::vector<Case> cases = {
      {"sube exposicion +0.5 ev", 0.5f},
      {"rota 90°", 90.0f},
      {"ratio 4:5", std::nullopt},
      {"1,5", std::nullopt},
      {"-", std::nullopt},
      {"abc 1e39 7", 7.0f},
      {"x2", 2.0f},
      {"f/2.0", 2.0f},
      {"1.2.3 --1 .5", 0.5f},
      {"a\u00a07", 7.0f},
      {"5.", 5.0f},
      {"1e5", 100000.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_first_number(c.in), c.out) << c.in;
}

TEST(PromptText, ClausesAtConjunctionsCommasAndSemicolons) {
  using V = std::vector<std::string>;
  struct Case {
    std::string in;
    V out;
  };
  // A separator uses up the spaces around it, so in "uno y y dos" the second "y" stays in its
  // clause. Fixed phrases such as "blanco y negro" stay whole. Input without any clause text comes
  // back as the single clause, so the result is not empty even for "".
  const std::vector<Case> cases = {
      {"mas brillo y menos saturacion, pero sin vineta",
       V{"mas brillo", "menos saturacion", "sin vineta"}},
      {"blanco y negro y contraste", V{"blanco y negro", "contraste"}},
      {"exposicion 1,5", V{"exposicion 1", "5"}},
      {"uno y y dos", V{"uno", "y dos"}},
      {"can i add grain", V{"can", "add grain"}},
      {"face and neck smoothing and more grain", V{"face and neck smoothing", "more grain"}},
      {", ;", V{", ;"}},
      {"", V{""}},
      {"black and white", V{"black and white"}},
      {"a\u00a0;\tb", V{"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_prompt_clauses(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zavren::prompt_assistant
