// The JSON core against conformance files, the record reading rules of stored text and of
// command arguments, and the writers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/utf8.hpp"

namespace zavren::contracts::json {

// A small family of records that uses every member form of the tables.
enum class Flag { None, Pick, Reject };
// With two names, a refused value is reported as "expected `left` or `right`", while the three
// names of Flag give "expected one of ...". The reading tests for parsed values check this shorter
// wording through Side.
enum class Side { Left, Right };

struct Inner {
  // The default is not zero, so a test can tell a member filled from the record default from one
  // that was merely zero-initialised.
  float x = 1.5f;
  // The outer list takes any length, but an entry must have exactly two numbers: [[1]] is refused
  // for its length and [[1, 2, 3]] for the element too many.
  std::vector<std::array<float, 2>> points;
  bool operator==(const Inner&) const = default;
};

struct Sample {
  float gain = 0.0f;
  std::uint8_t level = 7;
  bool on = false;
  std::string name = "n";
  // Empty is written as null, and both null and an absent member read back as empty.
  std::optional<float> maybe;
  Flag flag = Flag::None;
  Inner inner;
  std::vector<std::uint32_t> ids;
  bool operator==(const Sample&) const = default;
};

// No record default: every member is needed.
struct Strict {
  std::string label;
  float value = 0.0f;
  // May be left out of the object form only. The array form goes by position, so ["a", 1] is
  // refused with length 2 and ["a", 1, null] reads.
  std::optional<std::uint32_t> index;
  bool operator==(const Strict&) const = default;
};

// An internally tagged union of two records.
struct RectShape {
  std::array<float, 4> rect{};
  bool operator==(const RectShape&) const = default;
};
struct DotShape {
  float radius = 1.0f;
  std::string label;
  bool operator==(const DotShape&) const = default;
};
using Shape = std::variant<RectShape, DotShape>;

template <>
struct RecordJson<RectShape> {
  // Messages put "struct " before this name, so the word "variant" belongs to it: a short array is
  // reported as "expected struct variant Shape::Dot with 2 elements".
  static constexpr std::string_view name = "variant Shape::Rect";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&RectShape::rect>("rect", Presence::Required)};
};
template <>
struct RecordJson<DotShape> {
  static constexpr std::string_view name = "variant Shape::Dot";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&DotShape::radius>("radius", Presence::Required),
      field<&DotShape::label>("label", Presence::Required),
  };
};
template <>
struct UnionJson<Shape> {
  static constexpr std::string_view name = "Shape";
  static constexpr std::string_view tag = "type";
  // The position of a name is the index of its alternative in the variant, so "dot" selects
  // DotShape. Reordering one list without the other would read a tag into the wrong record. The
  // order is also the one shown in errors.
  static constexpr std::array<std::string_view, 2> names = {"rect", "dot"};
};

template <>
struct EnumJson<Flag> {
  // Listed in enumerator order, since a name stands for the enumerator at its position: "reject"
  // is at index 2 and reads as Flag::Reject.
  static constexpr std::array<std::string_view, 3> names = {"none", "pick", "reject"};
};
template <>
struct EnumJson<Side> {
  static constexpr std::array<std::string_view, 2> names = {"left", "right"};
};

template <>
struct RecordJson<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr bool has_record_default = true;
  // Without an explicit presence these members may be absent and then keep the values of a default
  // Inner, as {"points": [[0, 1]]} keeps x at 1.5.
  static constexpr std::array fields = {
      field<&Inner::x>("x"),
      field<&Inner::points>("points"),
  };
};

template <>
struct RecordJson<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr bool has_record_default = true;
  // The order is part of the format: it is the order of written members and of the array form,
  // where [2.5, 9] sets gain and level. Moving an entry changes both, and with them the expected
  // texts and columns in the tests below.
  static constexpr std::array fields = {
      field<&Sample::gain>("gain"),   field<&Sample::level>("level"), field<&Sample::on>("on"),
      field<&Sample::name>("name"),   field<&Sample::maybe>("maybe"), field<&Sample::flag>("flag"),
      field<&Sample::inner>("inner"), field<&Sample::ids>("ids"),
  };
};

// A list of records, alone and as the one alternative of a union (held while its tag is found).
struct Bag {
  std::vector<Inner> items;
  bool operator==(const Bag&) const = default;
};
using HeldBag = std::variant<Bag>;

template <>
struct RecordJson<Bag> {
  static constexpr std::string_view name = "Bag";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&Bag::items>("items")};
};
template <>
struct UnionJson<HeldBag> {
  static constexpr std::string_view name = "HeldBag";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 1> names = {"bag"};
};

template <>
struct RecordJson<Strict> {
  static constexpr std::string_view name = "Strict";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&Strict::label>("label", Presence::Required),
      field<&Strict::value>("value", Presence::Required),
      field<&Strict::index>("index", Presence::Optional),
  };
};

namespace {

// Turns a read into one string, the message or "<ok>", so that tables can hold successes and
// failures side by side and compare them in one expectation.
std::string read_error(std::string_view text) {
  auto r = read_json_text<Sample>(text);
  return r ? std::string("<ok>") : r.error().message;
}

// Reads in two steps, text to tree and tree to T. A failure of the first step is marked with
// "<parse> ", which lets a table tell a syntax error from a refusal by the record rules: [1, 2,]
// yields "<parse> trailing comma".
template <class T>
std::string value_error(std::string_view text) {
  auto parsed = Value::parse(text);
  if (!parsed) return "<parse> " + parsed.error().message;
  auto r = read_json_value<T>(*parsed);
  return r ? std::string("<ok>") : r.error().message;
}

// Binary mode keeps the bytes as stored. Newline translation on some platforms would alter the
// very input the parser is tested with.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- conformance ---------------------------------------------------------------------------

TEST(JsonConformanceTest, AcceptsValidRefusesInvalidAndNeverCrashes) {
  const std::filesystem::path dir =
      std::filesystem::path(ZAVREN_FIXTURES_DIR) / "json-test-suite" / "test_parsing";
  // Has to come before the loop, because directory_iterator throws on a missing directory; this
  // way the failure names the path instead.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = read_file(entry.path());
    auto parsed = Value::parse(text);
    // The record reader must agree with the tree reader on well-formedness of whatever it skips.
    TextReader skipper(text);
    // skip_value() covers a single value, so finish() is needed as well to refuse a text that has
    // more content after a complete value.
    const bool skipped = skipper.skip_value() && skipper.finish();
    // The file name carries the verdict: y_ must be accepted and n_ refused. Files with another
    // prefix may go either way and only have to get through both readers without a crash.
    if (name.starts_with("y_")) {
      EXPECT_TRUE(parsed) << name << ": " << parsed.error().to_string();
      EXPECT_TRUE(skipped) << name;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(parsed) << name;
      EXPECT_FALSE(skipped) << name;
    }
    ++seen;
  }
  // Guards against a pass that proves nothing: with an empty or cut-down fixture directory the
  // loop would check little and still succeed.
  EXPECT_GT(seen, 300);
}

TEST(JsonConformanceTest, ParsedObjectsAreSortedAndKeepTheLastRepeatedKey) {
  auto v = Value::parse(R"({"b": 1, "a": 2, "b": 3, "A": 4})");
  ASSERT_TRUE(v);
  // Keys sort by byte value, so "A" (0x41) comes before "a" (0x61). The second "b" replaces the
  // first, leaving 3 and one member.
  EXPECT_EQ(v->to_compact(), R"({"A":4,"a":2,"b":3})");
}

TEST(JsonConformanceTest, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Number::Kind kind;
  };
  // The pairs sit on the edges of the 64-bit ranges: 18446744073709551615 is the largest unsigned
  // value and one more turns into Float; -9223372036854775808 is the smallest signed value and one
  // less turns into Float. A fraction or exponent makes a Float even when the value is whole, as
  // in 3.0 and 1e2, while -0 counts as an unsigned zero.
  const Case cases[] = {
      {"0", Number::Kind::Unsigned},
      {"-0", Number::Kind::Unsigned},
      {"18446744073709551615", Number::Kind::Unsigned},
      {"18446744073709551616", Number::Kind::Float},
      {"-9223372036854775808", Number::Kind::Signed},
      {"-9223372036854775809", Number::Kind::Float},
      {"3.0", Number::Kind::Float},
      {"1e2", Number::Kind::Float},
  };
  for (const Case& c : cases) {
    auto v = Value::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->as_number()->kind, c.kind) << c.text;
  }
  // The parsed temporary lives until the end of the full expression, so the number inside it can
  // be read here, but a pointer to it must not be kept for a later statement.
  EXPECT_EQ(Value::parse("-9223372036854775808")->as_number()->i,
            std::numeric_limits<std::int64_t>::min());
  // Beyond the double range is refused; below it becomes zero.
  EXPECT_EQ(Value::parse("1e400").error().message, "number out of range");
  EXPECT_EQ(Value::parse("-1e400").error().message, "number out of range");
  EXPECT_EQ(Value::parse("1e-400")->as_number()->f, 0.0);
  // The sign bit is tested because -0.0 == 0.0 holds: a plain comparison would not notice if the
  // underflow to zero lost the sign.
  EXPECT_TRUE(std::signbit(Value::parse("-1e-400")->as_number()->f));
}

TEST(JsonConformanceTest, NestingLimitIs128Levels) {
  // One array per level: 128 open brackets are the deepest text that parses, and the 129th is
  // refused.
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_TRUE(Value::parse(ok));
  EXPECT_EQ(Value::parse(deep).error().message, "recursion limit exceeded");
}

TEST(JsonConformanceTest, ErrorsCarryLineAndColumn) {
  auto r = Value::parse("{\n  \"a\": tru\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, 2u);
  EXPECT_GE(r.error().column, 8u);
  EXPECT_NE(r.error().to_string().find(" at line 2 column "), std::string::npos);
}

// ---- stored-text reading -------------------------------------------------------------------

TEST(JsonRecordTextTest, ReadingRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // Three groups need care when the reader changes. Range: 1e39 exceeds a float but not a double
  // and reads, whereas 1e400 exceeds both and is refused. Repeated keys: a known member given
  // twice is an error, an unknown one is skipped both times. Enums: a name may be a string or the
  // single key of a map whose value is null, so an empty map, or 1 in place of the null, is
  // refused.
  const Case cases[] = {
      {"{}", nullptr},
      {"[]", nullptr},
      {"  {\"gain\": 12}  \n", nullptr},
      {R"({"gain": 1e39})", nullptr},
      {R"({"gain": 1e400})", "number out of range"},
      {R"({"gain": "1"})", "invalid type: string \"1\", expected f32"},
      {R"({"gain": null})", "invalid type: null, expected f32"},
      {R"({"level": 255})", nullptr},
      {R"({"level": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"level": -1})", "invalid value: integer `-1`, expected u8"},
      // Minus zero is an integer without fraction or exponent, and it is no negative number.
      {R"({"level": -0})", nullptr},
      {R"({"level": 3.0})", "invalid type: floating point `3.0`, expected u8"},
      {R"({"on": true})", nullptr},
      {R"({"on": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"on": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"on": tru})", "expected ident"},
      {R"({"name": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"maybe": null})", nullptr},
      {R"({"flag": "pick"})", nullptr},
      {R"({"flag": {"reject": null}})", nullptr},
      {R"({"flag": "Pick"})", "unknown variant `Pick`, expected one of `none`, `pick`, `reject`"},
      {R"({"flag": {"pick": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"flag": {}})", "invalid value: map, expected map with a single key"},
      {R"({"flag": 3})", "invalid type: integer `3`, expected string or map"},
      {R"({"flag": null})", "invalid type: null, expected string or map"},
      {R"({"inner": null})", "invalid type: null, expected struct Inner"},
      {R"({"inner": {"points": [[1, 2, 3]]}})", "trailing characters"},
      {R"({"inner": {"points": [[1]]}})", "invalid length 1, expected an array of length 2"},
      {R"({"inner": {"points": null}})", "invalid type: null, expected a sequence"},
      {R"({"ids": [1, 2,]})", "trailing comma"},
      {R"({"unknown": [[[[[{"x": [1, {"y": null}]}]]]]], "unknown": 1})", nullptr},
      {R"({"gain": 1, "gain": 1})", "duplicate field `gain`"},
      {R"({"gai\u006e": 2})", nullptr},
      {R"({"gain": 1,})", "trailing comma"},
      {R"({"gain" 1})", "expected `:`"},
      {R"({"gain": 1} {})", "trailing characters"},
      {R"({"gain": 1} x)", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"   ", "EOF while parsing a value"},
      {"null", "invalid type: null, expected struct Sample"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample"},
      {"[1, 2, true, \"n\", null, \"none\", {}, [], 9]", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error ? c.error : "<ok>") << c.text;
  }
}

TEST(JsonRecordTextTest, ValuesAsRead) {
  auto s = read_json_text<Sample>(R"({"gain": 12, "maybe": 0.5, "gai\u006e": 1})");
  EXPECT_FALSE(s);  // the escaped key is the same key as "gain"
  s = read_json_text<Sample>(R"({"gain": 12, "maybe": 0.5, "flag": {"reject": null}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->gain, 12.0f);
  EXPECT_EQ(s->maybe, 0.5f);
  EXPECT_EQ(s->flag, Flag::Reject);
  EXPECT_EQ(s->level, 7);  // absent: the record default
  // 1e39 lies above the largest float, about 3.4e38, but within the double range, so the number
  // itself is valid and the narrowing gives infinity.
  s = read_json_text<Sample>(R"({"gain": 1e39})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->gain, std::numeric_limits<float>::infinity());
  // The array form fills the members in order and the rest from the default.
  s = read_json_text<Sample>(R"([2.5, 9])");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->gain, 2.5f);
  EXPECT_EQ(s->level, 9);
  EXPECT_EQ(s->name, "n");
  // A present nested record takes its own default for what it lacks.
  s = read_json_text<Sample>(R"({"inner": {"points": [[0, 1]]}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->inner.x, 1.5f);
  EXPECT_EQ(s->inner.points.size(), 1u);
}

TEST(JsonRecordTextTest, RequiredMembers) {
  auto error = [](std::string_view text) {
    auto r = read_json_text<Strict>(text);
    return r ? std::string("<ok>") : r.error().message;
  };
  EXPECT_EQ(error(R"({"label": "a", "value": 1})"), "<ok>");
  EXPECT_EQ(error(R"({"value": 1})"), "missing field `label`");
  // Both label and value are missing here. The one that comes first in the field table is
  // reported, so the order of the table decides the message.
  EXPECT_EQ(error(R"({})"), "missing field `label`");
  // The array form counts the optional index too, hence "3 elements" although only two members are
  // required.
  EXPECT_EQ(error(R"(["a", 1])"), "invalid length 2, expected struct Strict with 3 elements");
  EXPECT_EQ(error(R"(["a"])"), "invalid length 1, expected struct Strict with 3 elements");
  EXPECT_EQ(error(R"(["a", 1, null])"), "<ok>");
  // A null is not taken as absence for a required string: the error is about the type, not about a
  // missing field.
  EXPECT_EQ(error(R"({"label": null, "value": 1})"), "invalid type: null, expected a string");
  // A type error is met before the missing member is looked for.
  EXPECT_EQ(error(R"({"value": "x"})"), "invalid type: string \"x\", expected f32");
}

// In stored text an array closes right after the last element its reader takes: a further
// element is a syntax error at that element, before the element is read. Parsed command
// arguments count the whole array instead and report its length.
TEST(JsonRecordTextTest, ArraysCloseAfterTheirLastElement) {
  struct Case {
    std::string_view text;
    std::string_view text_error;  // read from stored text, at line 1 and `column`
    std::uint32_t column;
    std::string_view value_error;  // read as a parsed command argument
  };
  // Columns count from 1 and point at the first element too many. In the first text "[[" stands at
  // 22 and 23, the numbers 1 and 2 at 24 and 27, and the surplus 3 at 30. With the trailing comma
  // there is no further element, so the position is that of the closing bracket, 29, and the tree
  // parser refuses the text before a record rule can apply.
  const Case cases[] = {
      // A fixed array of two numbers.
      {R"({"inner": {"points": [[1, 2, 3]]}})", "trailing characters", 30,
       "invalid length 3, expected fewer elements in array"},
      // The further element is not read: a malformed one still ends the read the same way.
      {R"({"inner": {"points": [[1, 2, "x", {}]]}})", "trailing characters", 30,
       "invalid length 4, expected fewer elements in array"},
      {R"({"inner": {"points": [[1, 2,]]}})", "trailing comma", 29, "<parse> trailing comma"},
      // A record's array form, with and without a record default.
      {R"([1, 2, true, "n", null, "none", {}, [], 9])", "trailing characters", 41,
       "invalid length 9, expected fewer elements in array"},
      {R"({"inner": [1.5, [], 0]})", "trailing characters", 21,
       "invalid length 3, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_json_text<Sample>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.text_error);
    EXPECT_EQ(r.error().line, 1u);
    EXPECT_EQ(r.error().column, c.column);
    EXPECT_EQ(value_error<Sample>(c.text), c.value_error);
  }
  auto strict = read_json_text<Strict>(R"(["a", 1, null, 4])");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message, "trailing characters");
  // The tree already holds the whole array, so the surplus is reported by its length of 4 rather
  // than at a position in the text.
  EXPECT_EQ(value_error<Strict>(R"(["a", 1, null, 4])"),
            "invalid length 4, expected fewer elements in array");
  // The exact number of elements reads in both modes.
  EXPECT_EQ(read_error(R"({"inner": [1.5, [[1, 2]]]})"), "<ok>");
  EXPECT_EQ(value_error<Sample>(R"({"inner": [1.5, [[1, 2]]]})"), "<ok>");
}

TEST(JsonRecordTextTest, DeepUnknownValuesAreSkippedWithoutTheLimit) {
  // Far beyond the 128 levels that Value::parse allows. Skipping an unknown value must therefore
  // neither apply that limit nor use a stack frame per level.
  const int depth = 100000;
  std::string text =
      R"({"deep": )" + std::string(depth, '[') + std::string(depth, ']') + R"(, "gain": 2})";
  auto s = read_json_text<Sample>(text);
  ASSERT_TRUE(s) << s.error().to_string();
  // The member after the deep value shows that the skip stopped exactly at the matching bracket;
  // one bracket too few or too many would break the rest of the object.
  EXPECT_EQ(s->gain, 2.0f);
  // Unclosed deep garbage is still refused, without recursion.
  std::string broken = R"({"deep": )" + std::string(depth, '[') + "}";
  EXPECT_FALSE(read_json_text<Sample>(broken));
}

TEST(JsonRecordTextTest, ErrorsHavePositions) {
  auto r = read_json_text<Sample>("{\n  \"gain\": 1,\n  \"gain\": 2\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "duplicate field `gain`");
  EXPECT_EQ(r.error().line, 3u);
  EXPECT_TRUE(r.error().to_string().starts_with("duplicate field `gain` at line 3 column "));
}

// ---- writers -------------------------------------------------------------------------------

TEST(JsonWriterTest, CompactAndIndentedForms) {
  Sample s;
  s.ids = {1, 2};
  s.inner.points = {{0.0f, 1.0f}};
  // Whole floats keep a fraction, 0.0 and not 0, while integers have none. The empty optional is
  // written as null instead of being left out, and the members follow the order of the field
  // table.
  EXPECT_EQ(to_json_text(s),
            R"({"gain":0.0,"level":7,"on":false,"name":"n","maybe":null,"flag":"none",)"
            R"("inner":{"x":1.5,"points":[[0.0,1.0]]},"ids":[1,2]})");
  // Left at its defaults, which covers the empty list: it stays "[]" on the line of its key, with
  // no line break inside.
  Sample empty_lists;
  EXPECT_EQ(to_json_text_pretty(empty_lists),
            "{\n"
            "  \"gain\": 0.0,\n"
            "  \"level\": 7,\n"
            "  \"on\": false,\n"
            "  \"name\": \"n\",\n"
            "  \"maybe\": null,\n"
            "  \"flag\": \"none\",\n"
            "  \"inner\": {\n"
            "    \"x\": 1.5,\n"
            "    \"points\": []\n"
            "  },\n"
            "  \"ids\": []\n"
            "}");
  std::string nested;
  // The writer appends to the string it is given and places commas, line breaks and indentation by
  // itself, so the calls below name only values and brackets. Begin and end calls have to match
  // for the text to be complete; an object closed without members becomes "{}".
  Writer w(nested, "  ");
  w.begin_array();
  w.begin_array();
  w.f32(1.0f);
  w.f32(2.0f);
  w.end_array();
  w.begin_object();
  w.end_object();
  w.end_array();
  EXPECT_EQ(nested, "[\n  [\n    1.0,\n    2.0\n  ],\n  {}\n]");
}

TEST(JsonWriterTest, StringEscapes) {
  std::string out;
  // 15 is the number of bytes in the literal and has to change with it: a smaller count cuts the
  // input, a larger one reads past its end.
  append_json_string(out, std::string("q\"b\\/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 15));
  // Control bytes below 0x20 get a short escape where JSON has one and four hex digits otherwise.
  // The slash, the byte 0x7f and the two bytes of "é" pass unchanged.
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
}

// Whatever bytes a string holds, the text written reads back: text that is not UTF-8 is written
// in its display form, in values and keys, in both writers and in the value tree's.
TEST(JsonWriterTest, NoWriterWritesTextItsReaderRefuses) {
  // 0xE9 opens a three-byte sequence in UTF-8, but a "." follows, so it is malformed. That single
  // byte becomes U+FFFD, the bytes EF BF BD, and the text after it is kept.
  const std::string latin1 = "caf\xE9.CR2";
  const std::string shown = "caf\xEF\xBF\xBD.CR2";
  Sample s;
  s.name = latin1;
  EXPECT_EQ(read_json_text<Sample>(to_json_text(s)).value().name, shown);
  EXPECT_EQ(read_json_text<Sample>(to_json_text_pretty(s)).value().name, shown);

  std::string out;
  // The replacement must not disturb its neighbours: the quote before the stray 0x80 and the
  // newline after it are still escaped.
  append_json_string(out, "a\"\x80\n");
  EXPECT_EQ(out, "\"a\\\"\xEF\xBF\xBD\\n\"");

  // A constant seed gives the same byte strings on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int i = 0; i < 5000; ++i) {
    // Lengths run from 0 to 9, so the empty string is tried as key and as value too.
    std::string bytes(rng() % 10, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    Value tree = Value::object();
    tree.set(bytes, Value(bytes));
    auto back = Value::parse(tree.to_compact());
    ASSERT_TRUE(back) << back.error().to_string();
    const Value::Object& members = *back->as_object();
    ASSERT_EQ(members.size(), 1u);
    // Key and value are checked apart, since both went out through the escaping and must come back
    // in the same replaced form. Comparing with the raw bytes would fail for strings that are not
    // UTF-8.
    EXPECT_EQ(members[0].first, utf8_lossy(bytes));
    EXPECT_EQ(*members[0].second.as_string(), utf8_lossy(bytes));
  }
}

TEST(JsonWriterTest, NonFiniteFloatsAreNullAndDoNotReadBack) {
  Sample s;
  s.gain = std::numeric_limits<float>::quiet_NaN();
  s.maybe = std::numeric_limits<float>::infinity();
  // Both members are written as null, but they differ on reading: gain needs a number, so the read
  // fails there.
  const std::string text = to_json_text(s);
  EXPECT_NE(text.find(R"("gain":null)"), std::string::npos);
  EXPECT_EQ(read_error(text), "invalid type: null, expected f32");
  // With gain finite again the text reads, and the null left by the infinite maybe is taken as an
  // empty optional.
  s.gain = 0;
  auto back = read_json_text<Sample>(to_json_text(s));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->maybe.has_value());
}

TEST(JsonWriterTest, RoundTripsBothForms) {
  // The values sit where a round trip could slip: 1/3 needs enough digits to give back the same
  // float, 1e-7 and 1e13 are of extreme size, 255 and 4294967295 are the largest values of their
  // types, and the name needs escapes beside a multi-byte character.
  Sample s;
  s.gain = 1.0f / 3.0f;
  s.level = 255;
  s.on = true;
  s.name = "line\nquote\" é";
  s.maybe = -0.0f;
  s.flag = Flag::Reject;
  s.inner = Inner{1e-7f, {{0.1f, 1e13f}, {-2.0f, 3.5f}}};
  s.ids = {0, 4294967295u};
  EXPECT_EQ(read_json_text<Sample>(to_json_text(s)).value(), s);
  EXPECT_EQ(read_json_text<Sample>(to_json_text_pretty(s)).value(), s);
}

// A value quoted in an error keeps its first 100 bytes, cut at a character boundary, and "…":
// a 200 MB string where a number belongs must not make a 200 MB message.
TEST(JsonRecordTextTest, ErrorsQuoteOnlyTheStartOfALongValue) {
  const std::string a100(100, 'a');
  const std::string long_text = a100 + std::string(1 << 20, 'b');
  // "é" (two bytes) straddling the cut: the whole character goes.
  const std::string straddling = std::string(99, 'a') + "\xC3\xA9" + std::string(50, 'c');
  struct Case {
    std::string text;
    std::string error;
  };
  // In the second text the "é" takes bytes 100 and 101. Cutting after 100 would leave half of it,
  // so only the 99 letters before it remain. The third text is exactly 100 bytes long and is
  // quoted whole, without "…". The last shows that the same cut applies to an unknown enum name.
  const Case cases[] = {
      {R"({"gain": ")" + long_text + R"("})",
       "invalid type: string \"" + a100 + "\xE2\x80\xA6\", expected f32"},
      {R"({"gain": ")" + straddling + R"("})",
       "invalid type: string \"" + std::string(99, 'a') + "\xE2\x80\xA6\", expected f32"},
      {R"({"gain": ")" + a100 + R"("})", "invalid type: string \"" + a100 + "\", expected f32"},
      {R"({"flag": ")" + long_text + R"("})",
       "unknown variant `" + a100 + "\xE2\x80\xA6`, expected one of `none`, `pick`, `reject`"},
  };
  for (const Case& c : cases) {
    // Only the start of the text goes into the trace; otherwise a failure would print more than a
    // megabyte.
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(read_error(c.text), c.error);
    EXPECT_EQ(value_error<Sample>(c.text), c.error);
  }
  const std::string tag = R"({"type": ")" + long_text + R"("})";
  EXPECT_EQ(read_json_text<Shape>(tag).error().message,
            "unknown variant `" + a100 + "\xE2\x80\xA6`, expected `rect` or `dot`");
}

// Entries written as `{}` make records far larger than their text; the list memory of a read is
// bounded in proportion to the text, also for lists held inside a union. The same entries
// written in full read.
TEST(JsonRecordTextTest, ListMemoryIsBoundedByTheTextSize) {
  // Each entry is followed by a comma, and the last comma is then overwritten by the closing
  // bracket. The count must not be zero, or the opening bracket would be overwritten instead.
  const auto items = [](std::string_view entry) {
    std::string list = "[";
    for (int i = 0; i < 1500000; ++i) list.append(entry).push_back(',');
    list.back() = ']';
    return list;
  };
  const std::string short_items = items("{}");
  const std::string message =
      "list entries would take more memory than a text of this size may hold";
  EXPECT_EQ(read_json_text<Bag>(R"({"items": )" + short_items + "}").error().message, message);
  // The tag comes last, so the list has to be held before the reader knows which record it belongs
  // to. The limit must already apply to that held form.
  EXPECT_EQ(read_json_text<HeldBag>(R"({"items": )" + short_items + R"(, "type": "bag"})")
                .error()
                .message,
            message);
  // A parsed command argument is already in memory: its lists are not counted.
  auto tree = Value::parse(R"({"items": )" + short_items + "}");
  ASSERT_TRUE(tree);
  EXPECT_TRUE(read_json_value<Bag>(*tree));

  // Written in full an entry is {"x":1.5,"points":[]}, 22 bytes with its comma against 3 for
  // "{},". The same number of records thus comes from about seven times as much text, which raises
  // the limit enough for them to fit.
  const std::string written = to_json_text(Inner{});
  EXPECT_TRUE(read_json_text<Bag>(R"({"items": )" + items(written) + "}"));
}

// A union's members are held as a tree until the tag is known; each element of that tree takes
// tens of bytes for the two bytes of "0,". Held trees draw on the same budget as lists, so six
// megabytes of zeros in an unknown member no longer hold hundreds of megabytes; a held member of
// ordinary size still reads.
TEST(JsonRecordTextTest, HeldUnionMembersAreBoundedByTheTextSize) {
  const auto zeros = [](int n) {
    std::string list = "[";
    for (int i = 0; i < n; ++i) list.append("0,");
    list.back() = ']';
    return list;
  };
  const std::string message =
      "list entries would take more memory than a text of this size may hold";
  const std::string huge = zeros(3000000);
  // Three places where a large unknown value can sit: before the tag, nested after it, and as a
  // surplus element of the array form. The same message is expected for the three, so a tag that
  // comes first does not exempt later members, and the array hits the memory limit before its
  // length is judged.
  for (const std::string& text :
       {R"({"extra": )" + huge + R"(, "type": "dot", "radius": 1, "label": ""})",
        R"({"type": "dot", "radius": 1, "label": "", "extra": {"deep": )" + huge + "}}",
        R"(["dot", 1, "", )" + huge + "]"}) {
    auto r = read_json_text<Shape>(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, message);
  }
  // These elements are as short as the refused ones, at a thirtieth of the count, and must read.
  // The limit therefore cannot be a bare ratio to the text size; it has to leave room for small
  // inputs.
  auto ordinary = read_json_text<Shape>(R"({"type": "dot", "radius": 1, "label": "", "extra": )" +
                                        zeros(100000) + "}");
  ASSERT_TRUE(ordinary) << ordinary.error().to_string();
  EXPECT_EQ(std::get<DotShape>(*ordinary), (DotShape{1.0f, ""}));
}

// ---- command arguments ---------------------------------------------------------------------

TEST(JsonRecordValueTest, ReadingRules) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Unlike stored text, a repeated key is no error here: the tree keeps the last one, so a wrong
  // first gain vanishes and a wrong second one is reported. For an enum given as a map the number
  // of keys is checked before the names, which is why "bogus" is not mentioned. The array of ten
  // is measured whole against the eight members of Sample.
  const Case cases[] = {
      {R"({"gain": 1})", "<ok>"},
      {R"({"gain": 1, "gain": "x"})", "invalid type: string \"x\", expected f32"},
      {R"({"gain": "x", "gain": 2})", "<ok>"},
      // Of two wrong members the one whose key sorts first is reported.
      {R"({"on": 1, "level": "x"})", "invalid type: string \"x\", expected u8"},
      {R"({"level": 3.0})", "invalid type: floating point `3.0`, expected u8"},
      {R"({"flag": {"pick": null, "none": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"flag": {"bogus": null, "none": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"flag": {"pick": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"flag": 5})", "invalid type: integer `5`, expected string or map"},
      {"[1, 2, true, \"n\", null, \"none\", {}, [], 9, 10]",
       "invalid length 10, expected fewer elements in array"},
      {R"({"inner": "s"})", "invalid type: string \"s\", expected struct Inner"},
      {"null", "invalid type: null, expected struct Sample"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_error<Sample>(c.text), c.error) << c.text;
  }
  EXPECT_EQ(value_error<Side>(R"("LEFT")"), "unknown variant `LEFT`, expected `left` or `right`");
  EXPECT_EQ(value_error<Strict>(R"({"value": "x"})"), "invalid type: string \"x\", expected f32");
  EXPECT_EQ(value_error<Strict>(R"(["a"])"),
            "invalid length 1, expected struct Strict with 3 elements");
  // 4294967296 is 2^32, one above the largest u32. It is still an integer in the tree, so the
  // error concerns the value and not the type.
  EXPECT_EQ(value_error<std::uint32_t>("4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(value_error<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(value_error<std::int32_t>("2147483648"),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(value_error<std::int32_t>("-2147483648"), "<ok>");
  EXPECT_EQ(value_error<std::uint8_t>("-0"), "<ok>");
  EXPECT_EQ(value_error<Usize>("-0"), "<ok>");
  // 2^64 no longer fits the integer kinds, so the tree holds it as a float. The reader then sees a
  // wrong type, and the message shows the rounded double instead of the digits written.
  EXPECT_EQ(value_error<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64");
}

TEST(JsonTaggedUnionTest, ReadsTheTagAnywhereInBothModes) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The texts must give the same result in both modes. In the array form the tag is the first
  // element and is not counted as a member, so ["dot", 2] is reported with length 1 against the 2
  // elements of DotShape. An empty array has no tag at all, which makes it a missing field and not
  // a length error.
  const Case cases[] = {
      {R"({"type": "dot", "radius": 2, "label": "a"})", "<ok>"},
      {R"({"radius": 2, "label": "a", "type": "dot"})", "<ok>"},
      {R"(["dot", 2, "a"])", "<ok>"},
      {R"({"type": "rect", "rect": [0, 0, 1, 1], "extra": [1]})", "<ok>"},
      {R"({"radius": 2, "label": "a"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type": 3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"type": "Dot"})", "unknown variant `Dot`, expected `rect` or `dot`"},
      {R"({"type": "dot", "radius": 2})", "missing field `label`"},
      {R"(["dot", 2])", "invalid length 1, expected struct variant Shape::Dot with 2 elements"},
      {R"({"type": "dot", "radius": "x", "label": "a"})",
       "invalid type: string \"x\", expected f32"},
      {"null", "invalid type: null, expected internally tagged enum Shape"},
  };
  for (const Case& c : cases) {
    auto text = read_json_text<Shape>(c.text);
    EXPECT_EQ(text ? std::string("<ok>") : text.error().message, c.error) << c.text;
    EXPECT_EQ(value_error<Shape>(c.text), c.error) << c.text;
  }
  // Checked for stored text only, because a parsed tree has already dropped the first of two equal
  // keys.
  EXPECT_EQ(read_json_text<Shape>(R"({"type": "dot", "type": "dot", "radius": 1, "label": ""})")
                .error()
                .message,
            "duplicate field `type`");
  // Held members are read as written: a repeated key inside them is still refused.
  EXPECT_EQ(read_json_text<Shape>(R"({"type": "dot", "radius": 1, "radius": 2, "label": ""})")
                .error()
                .message,
            "duplicate field `radius`");
  auto shape = read_json_text<Shape>(R"({"label": "x", "radius": 3, "type": "dot"})");
  ASSERT_TRUE(shape);
  EXPECT_EQ(std::get<DotShape>(*shape), (DotShape{3.0f, "x"}));
  // The tag is written first and the members follow in table order, whatever their order was in
  // the text that was read.
  EXPECT_EQ(to_json_text(*shape), R"({"type":"dot","radius":3.0,"label":"x"})");
}

TEST(JsonRecordValueTest, LastRepeatedKeyWins) {
  // The repetition is resolved while the tree is built, so the record reader meets a single "on"
  // with the value false. Read directly as stored text, a repeated known member is refused
  // instead.
  auto v = Value::parse(R"({"on": true, "on": false})");
  ASSERT_TRUE(v);
  EXPECT_FALSE(read_json_value<Sample>(*v)->on);
}

}  // namespace
}  // namespace zavren::contracts::json
