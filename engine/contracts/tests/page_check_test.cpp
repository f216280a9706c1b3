/*
 * Checks that a parsed JSON value is compared with the declared form of a record and that the
 * place of a departure is named. A small card type combines text, enum, optional, list, tagged
 * union and number members, and the specializations below tell the JSON layer how each type is
 * spelled. The test turns them into a page type, runs texts against it and expects either no
 * finding or one exact message.
 */
#include "zavren/contracts/json/page_check.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zavren/contracts/json/value.hpp"

namespace zavren::contracts {
namespace {

enum class Shade : std::uint8_t { Warm, Cool };

struct Dot {
  std::array<float, 2> at = {0.5f, 0.5f};
};
struct Ring {
  float radius = 0.1f;
};
using Mark = std::variant<Dot, Ring>;

struct Card {
  std::string title;
  Shade shade = Shade::Warm;
  // The key of an empty note is still written, with null as its value; only extra is declared with
  // Presence::Optional, so its key may be left out.
  std::optional<std::string> note;
  std::vector<Mark> marks;
  std::uint32_t count = 0;
  std::optional<float> extra;  // left out of the object form when the page may lack it
};

}  // namespace

// The unnamed namespace is closed for these specializations because a template can only be
// specialized from a namespace that encloses it. They also have to come before the test that uses
// them.
template <>
struct json::EnumJson<Shade> {
  static constexpr std::string_view name = "Shade";
  // Names match the enumerators by position, Warm being 0 and "warm" the first, so both lists must
  // be reordered together.
  static constexpr std::array<std::string_view, 2> names = {"warm", "cool"};
};
template <>
struct json::RecordJson<Dot> {
  static constexpr std::string_view name = "variant Mark::Dot";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {json::field<&Dot::at>("at")};
};
template <>
struct json::RecordJson<Ring> {
  static constexpr std::string_view name = "variant Mark::Ring";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {json::field<&Ring::radius>("radius")};
};
template <>
struct json::UnionJson<Mark> {
  static constexpr std::string_view name = "Mark";
  // This member sits in the same object as the alternative's own members and need not come first:
  // the fitting text gives the ring's radius before its kind.
  static constexpr std::string_view tag = "kind";
  // The order follows the alternatives of the variant, Dot and then Ring.
  static constexpr std::array<std::string_view, 2> names = {"dot", "ring"};
};
template <>
struct json::RecordJson<Card> {
  using R = Card;
  static constexpr std::string_view name = "Card";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      json::field<&R::title>("title"), json::field<&R::shade>("shade"),
      json::field<&R::note>("note"),   json::field<&R::marks>("marks"),
      json::field<&R::count>("count"), json::field<&R::extra>("extra", json::Presence::Optional),
  };
};

namespace {

// Each faulty text departs from the form in a single place, so just one message can be right.
// Paths are built from member names and list indexes counted from 0, as in marks[1].radius for the
// second mark; the outermost value has no path and is called "the value".
TEST(PageCheck, NamesWhereAValueLeavesItsDeclaredForm) {
  const std::string fits =
      R"({"title":"A","shade":"cool","note":null,"count":3,)"
      R"("marks":[{"kind":"dot","at":[0.1,0.2]},{"radius":0.3,"kind":"ring"}]})";
  struct Case {
    std::string_view what;
    std::string text;
    // Empty when the text fits the declared form.
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"the declared form", fits, std::nullopt},
      {"an optional member given",
       R"({"title":"A","shade":"warm","note":"n","marks":[],"count":0,"extra":1})", std::nullopt},
      {"a member missing", R"({"title":"A","shade":"warm","note":null,"marks":[]})",
       "count: missing"},
      {"a member not declared",
       R"({"title":"A","shade":"warm","note":null,"marks":[],"count":1,"size":2})",
       "size: no member of Card"},
      {"a text where a number belongs",
       R"({"title":"A","shade":"warm","note":null,"marks":[],"count":"1"})",
       "count: a text where a number belongs"},
      {"a number written as null",
       R"({"title":"A","shade":"warm","note":null,"marks":[],"count":null})",
       "count: null where a number belongs"},
      {"a text no value of the enum",
       R"({"title":"A","shade":"red","note":null,"marks":[],"count":1})",
       "shade: \"red\" is no value of Shade"},
      {"an alternative the union lacks",
       R"({"title":"A","shade":"warm","note":null,"marks":[{"kind":"star"}],"count":1})",
       "marks[0].kind: \"star\" is no kind of Mark"},
      {"an alternative's member missing",
       R"({"title":"A","shade":"warm","note":null,"marks":[{"kind":"dot","at":[1,2]},{"kind":"ring"}],"count":1})",
       "marks[1].radius: missing"},
      {"a pair of three",
       R"({"title":"A","shade":"warm","note":null,"marks":[{"kind":"dot","at":[1,2,3]}],"count":1})",
       "marks[0].at: 3 elements where 2 belong"},
      {"a list where the record belongs", "[]", "the value: a list where an object belongs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto value = json::Value::parse(c.text);
    // The texts are all valid JSON, because the check concerns form and not syntax. The assertion
    // also guards the dereference below.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(json::page_form_mismatch(json::kPageType<Card>, *value), c.found);
  }
}

}  // namespace
}  // namespace zavren::contracts
