/*
 * Tests that a photo's sidecar survives being written as JSON text and read back, and which texts
 * are accepted or refused. Two builders make the records behind the golden files, the second
 * extending the first with the newer schema version and edit steps. For the reading tests,
 * sidecar_text puts together a small valid text with chosen members changed. The golden files are
 * compared as exact text, so a change to the written layout has to be made in them as well.
 */
#include "zavren/contracts/photo_sidecar.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "record_test_support.hpp"
#include "sample_adjustments.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"

namespace zavren::contracts {
namespace {

using test::read_data_file;
namespace json = contracts::json;

// The edit of the first layout's golden file.
PhotoSidecar first_layout_sidecar() {
  PreviewAdjustments edit;
  edit.exposure = 0.5f;
  PhotoSidecar s;
  s.schema_version = 1;
  s.photo_filename = "IMG_0042.CR3";
  s.updated_at_ms = 1718000000123;
  s.culling = {4, PhotoFlag::Pick, ColorLabel::Green};
  s.adjustments = edit;
  s.history = {{"Original", PreviewAdjustments{}}, {"Exposure", edit}};
  // Counts from 0, so it points at the "Exposure" step, whose adjustments equal the current ones.
  s.history_cursor = 1;
  return s;
}

// The same edit as this studio writes it, with the steps the application layer stores.
PhotoSidecar golden_sidecar() {
  // Starting from the older record keeps the two golden edits identical except for the schema
  // version and the edit steps.
  PhotoSidecar s = first_layout_sidecar();
  s.schema_version = PhotoSidecar::kSchemaVersion;
  auto steps = json::Value::parse(R"({"version": 1, "cursor": 1, "steps": [{"id": "op-1"}]})");
  // ASSERT_TRUE cannot be used here, as it needs a function that returns void.
  EXPECT_TRUE(steps);
  s.edit_steps = *steps;
  return s;
}

// A sidecar text built from its seven members (in this order), with some replaced, removed or
// added.
std::string sidecar_text(const std::map<std::string, std::optional<std::string>>& changes) {
  // A list of pairs and not a map, because a map would sort the keys and lose the declared order.
  // The values are raw JSON, so a text carries its own quotes. In changes, a value replaces the
  // member and nullopt removes it: {"historyCursor", nullopt} yields a sidecar without a cursor.
  const std::vector<std::pair<std::string, std::string>> base = {
      {"schemaVersion", "1"},
      {"photoFilename", "\"a.jpg\""},
      {"updatedAtMs", "5"},
      {"culling", "{\"rating\": 0, \"flag\": \"none\", \"colorLabel\": \"none\"}"},
      {"adjustments", "{}"},
      {"history", "[{\"label\": \"Original\", \"adjustments\": {}}]"},
      {"historyCursor", "0"},
  };
  std::string text = "{";
  auto add = [&](const std::string& key, const std::string& value) {
    // The text starts as a single brace, so a length above 1 means a member has already been
    // written and a comma is due.
    if (text.size() > 1) text += ", ";
    text += "\"" + key + "\": " + value;
  };
  for (const auto& [key, value] : base) {
    auto change = changes.find(key);
    if (change == changes.end()) {
      add(key, value);
    } else if (change->second) {
      add(key, *change->second);
    }
  }
  // The first pass walks only the base members; this one appends the keys that are not among them,
  // such as "comment". An unknown key with nullopt adds nothing.
  for (const auto& [key, value] : changes) {
    bool known = false;
    for (const auto& b : base) known = known || b.first == key;
    if (!known && value) add(key, *value);
  }
  return text + "}";
}

TEST(PhotoSidecar, GoldenFile) {
  const std::string text = golden_sidecar().write_json_text();
  // Exact text is compared, so key order, spacing and number spelling all count.
  EXPECT_EQ(text, read_data_file("sidecar_layout2.json"));
  auto back = PhotoSidecar::read_json_text(read_data_file("sidecar_layout2.json"));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, golden_sidecar());
}

// A file of the first layout, as the studio wrote it then, reads with no edit steps.
TEST(PhotoSidecar, FirstLayoutFileReads) {
  auto back = PhotoSidecar::read_json_text(read_data_file("sidecar.json"));
  ASSERT_TRUE(back) << back.error().to_string();
  // The schema version is still 1 here: reading keeps the version found in the file and does not
  // raise it to the current one.
  EXPECT_EQ(*back, first_layout_sidecar());
  EXPECT_FALSE(back->edit_steps);
}

// Each nesting level adds two spaces. The fragments include the line breaks around them, so a line
// at the wrong depth is not found.
TEST(PhotoSidecar, Indentation) {
  const std::string text = golden_sidecar().write_json_text();
  for (const char* line : {
           "\n  \"schemaVersion\": 2,\n",
           "\n  \"updatedAtMs\": 1718000000123,\n",
           "\n  \"adjustments\": {\n    \"exposure\": 0.5,\n    \"warmth\": 0.0,\n",
           "\n    \"toneCurves\": {\n      \"rgb\": [\n        [\n          0.0,\n          0.0\n"
           "        ],\n",
           "\n      \"effects\": []\n    }\n  },\n  \"history\": [\n    {\n      \"label\": "
           "\"Original\",\n      \"adjustments\": {\n        \"exposure\": 0.0,\n",
           "\n  \"historyCursor\": 1,\n  \"editSteps\": {\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.front(), '{');
  // The text ends right at the closing brace, without a line break after it.
  EXPECT_EQ(text.back(), '}');

  PhotoSidecar empty = golden_sidecar();
  empty.history.clear();
  // With the history gone, the cursor returns to 0 so that it does not point past the end. An
  // empty list is written on one line.
  empty.history_cursor = 0;
  EXPECT_NE(empty.write_json_text().find("\n  \"history\": [],\n"), std::string::npos);
}

TEST(PhotoSidecar, RoundTrips) {
  PhotoSidecar s = golden_sidecar();
  // Quotes and a backslash must be escaped on writing, and the umlaut is a multi-byte UTF-8
  // character. The negative time below shows that the timestamp is signed.
  s.photo_filename = "Hochzeit \"Süd\"\\2024.jpg";
  s.updated_at_ms = -5;
  s.adjustments = test::active_adjustments();
  s.history.push_back({"Everything", test::active_adjustments()});
  // Points at the step just added, the third one.
  s.history_cursor = 2;
  auto back = PhotoSidecar::read_json_text(s.write_json_text());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);

  PhotoSidecar empty = golden_sidecar();
  empty.history.clear();
  empty.history_cursor = 0;
  auto empty_back = PhotoSidecar::read_json_text(empty.write_json_text());
  ASSERT_TRUE(empty_back);
  EXPECT_EQ(*empty_back, empty);
}

// A file name in Latin-1 (ordinary on Linux disks) and a label with a stray byte: the sidecar is
// written with their display forms and reads back, so the edit is kept.
TEST(PhotoSidecar, TextThatIsNotUtf8StillReadsBack) {
  PhotoSidecar s = golden_sidecar();
  // The literal is split because a hex escape takes in all hex digits that follow: without the
  // break, the "d" would become part of \xFC.
  s.photo_filename =
      "Hochzeit_S\xFC"
      "d.CR2";
  // 0xC3 opens a two-byte UTF-8 sequence, and here the second byte never comes.
  s.history[1].label = "Exposure \xC3";
  auto back = PhotoSidecar::read_json_text(s.write_json_text());
  ASSERT_TRUE(back) << back.error().to_string();
  // The bytes EF BF BD are U+FFFD, the replacement character, which takes the place of the single
  // bad byte. The literal is split for the same reason as above.
  EXPECT_EQ(back->photo_filename,
            "Hochzeit_S\xEF\xBF\xBD"
            "d.CR2");
  EXPECT_EQ(back->history[1].label, "Exposure \xEF\xBF\xBD");
  EXPECT_EQ(back->adjustments, s.adjustments);
  EXPECT_EQ(back->history[1].adjustments, s.history[1].adjustments);
}

TEST(PhotoSidecar, ReadingTexts) {
  auto read = [](const std::string& text) {
    auto r = PhotoSidecar::read_json_text(text);
    EXPECT_TRUE(r) << text << "\n" << r.error().to_string();
    // A failed read yields a default sidecar, so the expectation that called this still has a
    // value to compare.
    return r ? *r : PhotoSidecar{};
  };
  EXPECT_EQ(read(sidecar_text({{"schemaVersion", "2"}})).schema_version, 2u);
  // Unknown members are skipped, so a text with an added comment reads the same as one without it.
  EXPECT_EQ(read(sidecar_text({{"comment", "\"hand edited\""}})), read(sidecar_text({})));
  EXPECT_EQ(read(" \n" + sidecar_text({}) + "\n\n").photo_filename, "a.jpg");
  // The array form lists the members by position. Seven elements are enough, because the eighth,
  // the edit steps, may be missing.
  EXPECT_EQ(read("[1, \"a.jpg\", 5, [0, \"none\", \"none\"], {}, [], 0]").photo_filename, "a.jpg");

  // The cursor is read as written, also past the end of its history (the store that loads the
  // sidecar repairs it).
  const std::string two = "[{\"label\": \"a\", \"adjustments\": {}}, [\"b\", {}]]";
  EXPECT_EQ(read(sidecar_text({{"history", two}, {"historyCursor", "1"}})).history_cursor, 1u);
  EXPECT_EQ(read(sidecar_text({{"history", two}, {"historyCursor", "5"}})).history_cursor, 5u);
  // This is 2^64 - 1, the largest cursor value, which would lose digits if it were read through a
  // double.
  EXPECT_EQ(read(sidecar_text({{"history", two}, {"historyCursor", "18446744073709551615"}}))
                .history_cursor,
            18446744073709551615u);
  EXPECT_EQ(read(sidecar_text({{"history", "[]"}, {"historyCursor", "3"}})).history_cursor, 3u);
}

TEST(PhotoSidecar, ReadingErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // With several members missing, the first in declared order is reported: without schemaVersion
  // and culling, the message names schemaVersion. A number of the right kind but out of range is
  // an "invalid value", such as 4294967296, one past the largest u32; a wrong kind, such as 1.5
  // for an integer, is an "invalid type".
  const std::vector<Case> cases = {
      {sidecar_text({{"historyCursor", std::nullopt}}), "missing field `historyCursor`"},
      {sidecar_text({{"history", std::nullopt}}), "missing field `history`"},
      {sidecar_text({{"schemaVersion", std::nullopt}, {"culling", std::nullopt}}),
       "missing field `schemaVersion`"},
      {"{}", "missing field `schemaVersion`"},
      {sidecar_text({{"schemaVersion", "4294967296"}}),
       "invalid value: integer `4294967296`, expected u32"},
      {sidecar_text({{"schemaVersion", "-1"}}), "invalid value: integer `-1`, expected u32"},
      {sidecar_text({{"updatedAtMs", "1.5"}}), "invalid type: floating point `1.5`, expected i64"},
      {sidecar_text({{"historyCursor", "-1"}}), "invalid value: integer `-1`, expected u64"},
      {sidecar_text({{"historyCursor", "null"}}), "invalid type: null, expected u64"},
      {sidecar_text({{"photoFilename", "null"}}), "invalid type: null, expected a string"},
      {sidecar_text({{"culling", "{\"rating\": 1, \"flag\": \"none\"}"}}),
       "missing field `colorLabel`"},
      {sidecar_text({{"adjustments", "{\"grain\": null}"}}), "invalid type: null, expected f32"},
      {sidecar_text({{"history", "[{\"label\": \"x\"}]"}}), "missing field `adjustments`"},
      {sidecar_text({{"history", "{}"}}), "invalid type: map, expected a sequence"},
      {"[1, \"a.jpg\", 5, [0, \"none\", \"none\"], {}, []]",
       "invalid length 6, expected struct PhotoSidecar with 8 elements"},
      {"null", "invalid type: null, expected struct PhotoSidecar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = PhotoSidecar::read_json_text(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  // A second value after the sidecar, or no value at all, fails.
  const std::string file = read_data_file("sidecar_layout2.json");
  // The literals are wrapped in std::string because a braced list in a range-based for needs a
  // single element type.
  for (const std::string& text :
       {file + "\n{}", file + "x", std::string(""), std::string(" \n\t ")}) {
    // The size is printed because the blank texts would be invisible in the output; theirs are 0
    // and 4.
    EXPECT_FALSE(PhotoSidecar::read_json_text(text)) << text.size();
  }
}

}  // namespace
}  // namespace zavren::contracts
