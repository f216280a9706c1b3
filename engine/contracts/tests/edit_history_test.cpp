/*
 * Checks the JSON form of edit history entries and of photo culling marks, and the limits that
 * keep a stored text from using too much memory. Lists of entries are written compactly and
 * indented and read back, and single texts are matched against an expected record or an exact
 * error message. Two limits apply at different moments: the size of the text is tested before
 * parsing starts, and the memory for list entries is counted while parsing goes on. The same
 * limits are checked through the sidecar reader, which embeds a history.
 */
#include "zavren/contracts/edit_history.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "sample_adjustments.hpp"
#include "zavren/contracts/edit_history_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/photo_culling.hpp"
#include "zavren/contracts/photo_culling_json.hpp"
#include "zavren/contracts/photo_sidecar.hpp"

namespace zavren::contracts {
namespace {

struct ErrorCase {
  const char* text;
  const char* message;
};

// Reads each text as T and compares the bare message, without the line and column that to_string()
// appends. A text that reads successfully ends the helper at that row, because ASSERT_FALSE
// returns from the function, so later rows are not tried.
template <class T>
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_json_text<T>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// The third label carries quotes, a tab and non-ASCII letters, so a round trip also covers string
// escaping and UTF-8.
std::vector<EditCommand> sample_history() {
  PreviewAdjustments warmer;
  warmer.warmth = 15.0f;
  return {
      {"Original", PreviewAdjustments{}},
      {"Warmth", warmer},
      {"Retouch \"portrait\"\tpass 2 / ünïcødé", test::active_adjustments()},
  };
}

TEST(EditCommand, HistoryListRoundTrips) {
  const std::vector<EditCommand> empty;
  EXPECT_EQ(json::to_json_text(empty), "[]");
  auto empty_back = json::read_json_text_list<EditCommand>("[]");
  ASSERT_TRUE(empty_back);
  EXPECT_TRUE(empty_back->empty());

  const std::vector<EditCommand> history = sample_history();
  std::string compact;
  json::write_json_text_list(compact, history);
  // Both layouts must read back to the same list, so whitespace between tokens carries no meaning.
  for (const std::string& text : {compact, json::to_json_text_pretty(history)}) {
    auto back = json::read_json_text_list<EditCommand>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, history);
  }
}

TEST(EditCommand, EntryText) {
  const EditCommand entry{"Original", PreviewAdjustments{}};
  const std::string text = json::to_json_text(entry);
  // The nested adjustments must be written just as they are on their own, and a rotation of 0 is
  // written out, not omitted.
  EXPECT_EQ(text, "{\"label\":\"Original\",\"adjustments\":" +
                      json::to_json_text(PreviewAdjustments{}) + ",\"rotationDeg\":0}");
}

TEST(EditCommand, ReadingEntries) {
  PreviewAdjustments exposure_one;
  exposure_one.exposure = 1.0f;
  struct Case {
    const char* text;
    EditCommand expected;
  };
  // The label and adjustments are required, but the rotation defaults to 0. In array form [1] sets
  // the first adjustment, the exposure, and an empty array leaves the adjustments at their
  // defaults. The unknown timestamp is skipped.
  const std::vector<Case> cases = {
      {"{\"label\": \"Original\", \"adjustments\": {}}", {"Original", {}}},
      {"{\"adjustments\": {\"exposure\": 1}, \"label\": \"Light\"}", {"Light", exposure_one}},
      {"{\"label\": \"x\", \"timestamp\": 1718000000, \"adjustments\": []}", {"x", {}}},
      {"[\"Light\", [1]]", {"Light", exposure_one}},
      {"{\"label\": \"Turn\", \"adjustments\": {}, \"rotationDeg\": 90}", {"Turn", {}, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_json_text<EditCommand>(c.text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
  }
  // When both required members are missing, the label is the one reported. Null does not count as
  // missing: it fails with a type error. The array form also needs its first two elements,
  // although the message speaks of 3.
  expect_errors<EditCommand>({
      {"{}", "missing field `label`"},
      {"{\"adjustments\": {}}", "missing field `label`"},
      {"{\"label\": \"x\"}", "missing field `adjustments`"},
      {"[\"x\"]", "invalid length 1, expected struct EditCommand with 3 elements"},
      {"[]", "invalid length 0, expected struct EditCommand with 3 elements"},
      {"{\"label\": \"a\", \"label\": \"b\", \"adjustments\": {}}", "duplicate field `label`"},
      {"{\"label\": \"a\", \"adjustments\": null}",
       "invalid type: null, expected struct PreviewAdjustments"},
      {"{\"label\": null, \"adjustments\": {}}", "invalid type: null, expected a string"},
      {"{\"label\": \"a\", \"adjustments\": {\"tint\": 1, \"tint\": 2}}", "duplicate field `tint`"},
  });
  // An error in any entry fails the whole list.
  auto r = json::read_json_text_list<EditCommand>(
      "[{\"label\": \"a\", \"adjustments\": {}}, {\"label\": \"b\"}]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "missing field `adjustments`");
}

// Each `["",[]]` (8 bytes with its comma) would become an entry holding a whole adjustments
// record: 40 MiB of them once read into 11.8 GB. The list memory of one read is bounded by
// 16 MiB plus 4 bytes per byte of text, so the read stops after a few hundred thousand entries
// with an error, in the history column and in a sidecar alike.
TEST(EditCommand, TinyEntriesCannotCostMemoryOutOfProportion) {
  std::string entries = "[";
  // 40 MiB divided by 8 bytes gives 5,242,880 entries.
  for (std::size_t i = 0; i < (std::size_t{40} << 20) / 8; ++i) entries += "[\"\",[]],";
  // Turns the last comma into the closing bracket, so the length stays at 41,943,041 bytes.
  entries.back() = ']';
  // For this text the budget comes to 16,777,216 + 4 * 41,943,041 = 184,549,380 bytes.
  const std::uint64_t budget =
      json::kListMemoryFloor + json::kListMemoryPerTextByte * entries.size();
  // Counts just the entry objects themselves, so it is an upper bound on how many fit in the
  // budget.
  const std::uint64_t most_entries = budget / sizeof(EditCommand);

  auto history = json::read_json_text_list<EditCommand>(entries);
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().message,
            "list entries would take more memory than a text of this size may hold");
  EXPECT_EQ(history.error().line, 1u);
  // The text is a single line with 8 bytes per entry, so the column tells how many entries were
  // passed. An error further along would mean that more was stored than the budget allows.
  EXPECT_LT(history.error().column, most_entries * 8)
      << "the read stopped where the budget ran out";

  PhotoSidecar sidecar;
  std::string text = sidecar.write_json_text();
  // Must match the sidecar writer's spacing exactly. If the key were not found, replace() would
  // throw for a position past the end.
  const std::string empty_history = "\"history\": []";
  text.replace(text.find(empty_history), empty_history.size(), "\"history\": " + entries);
  auto read = PhotoSidecar::read_json_text(text);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message,
            "list entries would take more memory than a text of this size may hold");
}

// What the writers produce stays far inside the budget: a long history of busy edits reads.
TEST(EditCommand, LongWrittenHistoriesRead) {
  std::vector<EditCommand> history(2000, {"Step", test::active_adjustments()});
  std::string text;
  json::write_json_text_list(text, history);
  auto back = json::read_json_text_list<EditCommand>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  // Comparing the count and the last entry is enough to show that the read reached the end of the
  // list.
  EXPECT_EQ(back->size(), history.size());
  EXPECT_EQ(back->back(), history.back());
}

// A whole stored text is at most 256 MiB; a larger one is refused before any of it is read.
TEST(EditCommand, StoredTextsHaveASizeLimit) {
  // Untouched anonymous memory: the view costs address space, not memory.
  const std::size_t size = json::kMaxStoredTextBytes + 1;
  void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  // The length is passed explicitly because the mapping is not a string with a terminator to
  // search for; its pages would read as zeros.
  const std::string_view text(static_cast<const char*>(pages), size);
  auto r = json::read_json_text_list<EditCommand>(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().to_string(),
      "text of 268435457 bytes is larger than the limit of 268435456 bytes at line 1 column 1");
  EXPECT_EQ(PhotoSidecar::read_json_text(text).error().message,
            "text of 268435457 bytes is larger than the limit of 268435456 bytes");
  // The view points into this mapping, so nothing may use it from here on.
  munmap(pages, size);
}

// Unknown members are skipped at both levels, whatever value they hold, and the record has nowhere
// to keep them. Reading a text and writing it again therefore loses them.
TEST(EditCommand, UnknownMembersAreDroppedOnRewrite) {
  auto r = json::read_json_text<EditCommand>(
      "{\"label\":\"x\",\"timestamp\":5,\"adjustments\":{\"note\":[1,{\"a\":null}]}}");
  ASSERT_TRUE(r) << r.error().to_string();
  const std::string rewritten = json::to_json_text(*r);
  EXPECT_EQ(rewritten.find("timestamp"), std::string::npos);
  EXPECT_EQ(rewritten.find("note"), std::string::npos);
}

TEST(PhotoCullingState, IndentedTextAndRoundTrip) {
  const PhotoCullingState c{5, PhotoFlag::Reject, ColorLabel::Purple};
  const std::string text = json::to_json_text_pretty(c, "  ");
  EXPECT_EQ(text, "{\n  \"rating\": 5,\n  \"flag\": \"reject\",\n  \"colorLabel\": \"purple\"\n}");
  auto back = json::read_json_text<PhotoCullingState>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
}

TEST(PhotoCullingState, ReadingTexts) {
  struct Case {
    const char* text;
    PhotoCullingState expected;
  };
  // The rating is bounded by its 8-bit type alone, so 255 is kept as read. Members may come in any
  // order, enums may use the one-key object form, and an extra key is ignored.
  const std::vector<Case> cases = {
      {"{\"rating\": 0, \"flag\": \"none\", \"colorLabel\": \"none\"}", {}},
      {"{\"colorLabel\": \"red\", \"flag\": \"pick\", \"rating\": 255}",
       {255, PhotoFlag::Pick, ColorLabel::Red}},
      {"{\"rating\": 3, \"flag\": {\"pick\": null}, \"colorLabel\": {\"green\": null}}",
       {3, PhotoFlag::Pick, ColorLabel::Green}},
      {"[1, \"reject\", \"yellow\"]", {1, PhotoFlag::Reject, ColorLabel::Yellow}},
      {"{\"rating\": 2, \"flag\": \"none\", \"colorLabel\": \"blue\", \"stars\": 9}",
       {2, PhotoFlag::None, ColorLabel::Blue}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_json_text<PhotoCullingState>(c.text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
  }
  // Unlike an entry's rotation, no member here has a default, so a two-element array is too short.
  // With several members missing, the first in declaration order is named: a lone colorLabel
  // reports the rating, not the flag. A repeated key fails as soon as it is met, before missing
  // members are looked for. A rating of 3.0 is refused for being a float, although its value is
  // whole.
  expect_errors<PhotoCullingState>({
      {"{\"rating\": 300, \"flag\": \"none\", \"colorLabel\": \"none\"}",
       "invalid value: integer `300`, expected u8"},
      {"{\"rating\": -1, \"flag\": \"none\", \"colorLabel\": \"none\"}",
       "invalid value: integer `-1`, expected u8"},
      {"{\"rating\": 3.0, \"flag\": \"none\", \"colorLabel\": \"none\"}",
       "invalid type: floating point `3.0`, expected u8"},
      {"{\"rating\": 5, \"flag\": \"reject\"}", "missing field `colorLabel`"},
      {"{\"colorLabel\": \"red\"}", "missing field `rating`"},
      {"{\"rating\": 5, \"colorLabel\": \"red\"}", "missing field `flag`"},
      {"[5, \"pick\"]", "invalid length 2, expected struct PhotoCullingState with 3 elements"},
      {"{\"rating\": 1, \"flag\": \"PICK\", \"colorLabel\": \"none\"}",
       "unknown variant `PICK`, expected one of `none`, `pick`, `reject`"},
      {"{\"rating\": 1, \"flag\": \"Pick\", \"colorLabel\": \"none\"}",
       "unknown variant `Pick`, expected one of `none`, `pick`, `reject`"},
      {"{\"rating\": 1, \"flag\": \"none\", \"colorLabel\": \"orange\"}",
       "unknown variant `orange`, expected one of `none`, `red`, `yellow`, `green`, `blue`, "
       "`purple`"},
      {"{\"rating\": 1, \"flag\": null, \"colorLabel\": \"none\"}",
       "invalid type: null, expected string or map"},
      {"{\"rating\": 1, \"flag\": {\"pick\": 1}, \"colorLabel\": \"none\"}",
       "invalid type: integer `1`, expected unit"},
      {"{\"rating\": 1, \"rating\": 1}", "duplicate field `rating`"},
  });
}

}  // namespace
}  // namespace zavren::contracts
