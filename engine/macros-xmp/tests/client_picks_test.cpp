/*
 * Tests the path from a client's picks file to the photos it selects: parse_client_picks turns
 * text into names, read_client_picks_file does so for a file on disk, and PickMatcher decides
 * whether a file name is among them.
 */
#include "zavren/macros_xmp/client_picks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace zavren::macros_xmp {
namespace {

using Names = std::vector<std::string>;

// Duplicates and order are kept, as "a.jpg" appearing twice shows; blank names are dropped,
// including a line holding just a no-break space (C2 A0). JSON without a title is not taken as a
// gallery file, so its whole text becomes one plain line.
TEST(ClientPicks, ReadsTheGalleryFileAndPlainLists) {
  struct Row {
    const char* what;
    std::string text;
    Names names;
  };
  const Row rows[] = {
      {"gallery file",
       R"({"galleryTitle": "Smith", "picks": [{"filename": "a.jpg", "note": null},
           {"filename": "b.jpg"}, {"note": "x", "filename": "a.jpg", "extra": [1]}]})",
       {"a.jpg", "b.jpg", "a.jpg"}},
      {"positional arrays",
       R"(["Smith", [["a.jpg", null], ["c.jpg", "lovely"]]])",
       {"a.jpg", "c.jpg"}},
      {"empty names are dropped",
       R"({"galleryTitle":"T","picks":[{"filename":""},
           {"filename":"  "},{"filename":"d.jpg"}]})",
       {"d.jpg"}},
      {"byte-order mark",
       "\xEF\xBB\xBF{\"galleryTitle\":\"T\",\"picks\":[{\"filename\":\"e.jpg\"}]}",
       {"e.jpg"}},
      {"plain lines", "a.jpg\r\n\r\n  b.jpg  \r\n\xC2\xA0\n", {"a.jpg", "b.jpg"}},
      {"byte-order mark before lines",
       "\xEF\xBB\xBF"
       "f.jpg\ng.jpg",
       {"f.jpg", "g.jpg"}},
      {"empty file", "", {}},
      {"no title is read as lines", R"({"picks": []})", {R"({"picks": []})"}},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_client_picks(row.text), row.names) << row.what;
}

// A pick without an extension matches any file with that stem, while "portrait.JPG" needs the
// whole name and so misses "portrait". Case is ignored, also for letters outside ASCII, and
// "IMG_0001" does not match the longer "IMG_00010".
TEST(ClientPicks, NamesPickWholeFileNamesOrStems) {
  const PickMatcher matcher({"IMG_0001", "portrait.JPG", "", "Ślub.png"});
  struct Row {
    const char* filename;
    bool picked;
  };
  const Row rows[] = {
      {"IMG_0001.CR2", true}, {"img_0001.jpg", true}, {"IMG_00010.jpg", false},
      {"IMG_000.jpg", false}, {"portrait.jpg", true}, {"portrait", false},
      {"ślub.PNG", true},     {"other.jpg", false},
  };
  for (const Row& row : rows) EXPECT_EQ(matcher.picks(row.filename), row.picked) << row.filename;
  // An empty pick must select nothing rather than everything.
  EXPECT_FALSE(PickMatcher(Names{""}).picks("a.jpg"));
}

TEST(ClientPicks, UnreadableFileFailsWithTheReason) {
  testing::TempFolder folder;
  auto missing = read_client_picks_file(folder.path() / "none.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string().rfind("I/O error: Read picks file failed: No such file", 0),
            0u);
  // The byte FF never occurs in valid UTF-8, so this file exists but cannot be read as text.
  auto bad = read_client_picks_file(folder.write("bad.json", "a\xFF"));
  ASSERT_FALSE(bad.has_value());
  auto good = read_client_picks_file(folder.write("ok.txt", "x.jpg\n"));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, Names{"x.jpg"});
}

}  // namespace
}  // namespace zavren::macros_xmp
