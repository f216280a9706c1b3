/*
 * Checks the list of built-in backdrops, the scan of a folder for the user's own pictures and the
 * labels of the styles. The built-in table is compared with fixed counts and a few known entries,
 * so adding or reordering entries means changing the numbers here. The scan tests each fill a
 * temporary folder with one-byte files, which shows that entries are offered by file name without
 * the content being a valid picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "zavren/backdrops/backdrops.hpp"

namespace zavren::backdrops {
namespace {

namespace fs = std::filesystem;

// A fresh folder that lives as long as the object and is deleted with its contents, even when an
// ASSERT leaves the test early.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "backdrops-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable string.
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void touch(const std::string& name) const { std::ofstream(path / name) << "x"; }
};

TEST(BackdropCatalog, BuiltinTable) {
  const auto entries = list_builtin_backdrops();
  // Stops the test here on a wrong count, since front(), back() and index 15 below rely on it.
  ASSERT_EQ(entries.size(), 38u);
  std::set<std::string> ids;
  std::set<ProceduralBackdropStyle> styles;
  const std::set<std::string> categories = {"studio", "urban",  "park",
                                            "beach",  "events", "corporate"};
  for (const auto& e : entries) {
    ids.insert(e.id);
    styles.insert(e.style);
    EXPECT_TRUE(categories.contains(e.category)) << e.id;
    EXPECT_FALSE(e.custom_path) << e.id;
  }
  // A set drops duplicates, so a full count proves that no id occurs twice.
  EXPECT_EQ(ids.size(), 38u);
  EXPECT_EQ(styles.size(), 17u);  // every style but the custom picture
  EXPECT_FALSE(styles.contains(ProceduralBackdropStyle::CustomImageFile));
  const auto& first = entries.front();
  EXPECT_EQ(first.id, "st_om_charcoal");
  EXPECT_EQ(first.name, "Old Masters Charcoal");
  EXPECT_EQ(first.primary_rgb, (std::array<std::uint8_t, 3>{38, 38, 40}));
  EXPECT_EQ(first.seed, 11u);
  EXPECT_EQ(entries[15].category, "urban");  // the brick loft
  EXPECT_EQ(entries.back().id, "cp_arch_minimal");
  EXPECT_EQ(entries.back().style, ProceduralBackdropStyle::ConcreteLoft);
}

TEST(BackdropCatalog, FolderScan) {
  TempFolder folder;
  // Covers extensions in mixed case, a bare ".png", which is a name without an extension, a name
  // with an inner dot, and names that must be passed over.
  for (const char* name : {"notes.txt", "a.JPG", "b.Tiff", ".png", "archive.tar.png", "noext"}) {
    folder.touch(name);
  }
  // A folder named like a picture must not be offered.
  fs::create_directory(folder.path / "pics.png");
  auto entries = scan_custom_backdrop_folder(folder.path);
  std::set<std::string> names;
  // Ids must follow the position in the result, while the names go into a set, so the test does
  // not depend on the order in which files are found.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].id, "custom-" + std::to_string(i));
    EXPECT_EQ(entries[i].category, "custom");
    EXPECT_EQ(entries[i].style, ProceduralBackdropStyle::CustomImageFile);
    EXPECT_EQ(entries[i].primary_rgb, (std::array<std::uint8_t, 3>{40, 40, 40}));
    EXPECT_EQ(entries[i].accent_rgb, (std::array<std::uint8_t, 3>{180, 180, 180}));
    // Must hold before the path is dereferenced on the next line.
    ASSERT_TRUE(entries[i].custom_path);
    EXPECT_EQ(fs::path(*entries[i].custom_path).parent_path(), folder.path);
    names.insert(entries[i].name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "archive.tar"}));
  // A missing folder, or a file given as folder, offers nothing.
  EXPECT_TRUE(scan_custom_backdrop_folder(folder.path / "missing").empty());
  EXPECT_TRUE(scan_custom_backdrop_folder(folder.path / "a.JPG").empty());
}

// 300 matching files against a limit of 250; which ones are kept is not checked.
TEST(BackdropCatalog, FolderScanStopsAfter250Entries) {
  TempFolder folder;
  for (int i = 0; i < 300; ++i) folder.touch("p" + std::to_string(i) + ".png");
  EXPECT_EQ(scan_custom_backdrop_folder(folder.path).size(), 250u);
}

// A label is the enumerator's own spelling, checked on three styles.
TEST(BackdropCatalog, StyleLabels) {
  EXPECT_EQ(backdrop_style_label(ProceduralBackdropStyle::OldMastersCanvas), "OldMastersCanvas");
  EXPECT_EQ(backdrop_style_label(ProceduralBackdropStyle::ParkFoliageBokeh), "ParkFoliageBokeh");
  EXPECT_EQ(backdrop_style_label(ProceduralBackdropStyle::CustomImageFile), "CustomImageFile");
}

}  // namespace
}  // namespace zavren::backdrops
