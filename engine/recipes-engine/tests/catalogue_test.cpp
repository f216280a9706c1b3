/*
 * Exercises listing, naming, saving, importing and deleting of custom recipes on real files. Each
 * test works in a TempDir of its own, which is removed when the test ends. Files are either
 * written by hand, to show what a listing accepts, or made by the save functions and then read
 * back. The built-in set takes the first 42 places of every listing, so the counts and indexes
 * here start from that number.
 */
#include "zavren/recipes_engine/catalogue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "zavren/recipes_engine/builtin_recipes.hpp"

namespace zavren::recipes_engine {
namespace {

namespace fs = std::filesystem;

// Gives each test its own path, from the process id and a counter. The folder itself is not
// created: a test that writes files by hand creates it first, while the save functions do so
// themselves.
class TempDir {
 public:
  TempDir()
      : path_(fs::temp_directory_path() /
              ("zavren_recipes_" + std::to_string(::getpid()) + "_" + std::to_string(next_++))) {
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int next_ = 0;
  fs::path path_;
};

// Does not create the parent folder and does not report a failed write, so the folder must be
// there already.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A custom recipe file's text with the given id and English name.
std::string custom_document(std::string_view id, std::string_view name) {
  // Members not set here keep their defaults; the Spanish and Polish names stay empty.
  OneClickRecipe r;
  r.id = std::string(id);
  r.category = "studio";
  r.name = {std::string(name), "", ""};
  r.is_custom = true;
  return write_recipe_document(r);
}

std::vector<std::string> custom_ids(const std::vector<OneClickRecipe>& list) {
  std::vector<std::string> ids;
  // Skips the 42 built-in recipes, which come first in a listing.
  for (std::size_t i = 42; i < list.size(); ++i) ids.push_back(list[i].id);
  return ids;
}

TEST(RecipeCatalogue, MissingFolderListsTheBuiltInSet) {
  TempDir dir;
  EXPECT_EQ(list_all_recipes(dir.path() / "absent"), builtin_recipes());
}

TEST(RecipeCatalogue, ListsReadableJsonFilesSortedByEnglishName) {
  TempDir dir;
  // Creates the test's folder along with "sub".
  fs::create_directories(dir.path() / "sub");
  write_file(dir.path() / "custom-b.recipe.json", custom_document("custom-b", "beta"));
  write_file(dir.path() / "extra.json", custom_document("custom-a2", "alpha"));
  // The line break after the document shows that white space at the end does no harm.
  write_file(dir.path() / "custom-a.recipe.json", custom_document("custom-a", "Alpha") + "\n");
  // A built-in id in a custom file is listed as well; byte order puts "Zulu" before "alpha".
  write_file(dir.path() / "dup.json", custom_document("wedding-editorial", "Zulu"));
  // None of these is listed.
  write_file(dir.path() / "extra.JSON", custom_document("custom-x1", "x"));
  // Only the part after the last dot counts, here "bak". The folder "sub" is not entered, so
  // "inner.json" is not found either.
  write_file(dir.path() / "extra.json.bak", custom_document("custom-x2", "x"));
  write_file(dir.path() / "sub" / "inner.json", custom_document("custom-x3", "x"));
  write_file(dir.path() / "broken.json", "{\"id\":");
  // A lone byte E9 is not valid UTF-8, so the file is dropped before any parsing.
  write_file(dir.path() / "latin1.json", "{\"id\":\"custom-\xe9\"}");
  write_file(dir.path() / "trailing.json", custom_document("custom-x4", "x") + ",");
  // The only dot is the first character, so the name counts as having no extension.
  write_file(dir.path() / ".json", custom_document("custom-x5", "x"));
  // The name fits, but a folder is not a regular file.
  fs::create_directories(dir.path() / "x.json");

  auto list = list_all_recipes(dir.path());
  // The order follows the English names Alpha, Zulu, alpha, beta, not the file names or ids.
  EXPECT_EQ(custom_ids(list),
            (std::vector<std::string>{"custom-a", "wedding-editorial", "custom-a2", "custom-b"}));
  EXPECT_TRUE(list.back().is_custom);
}

TEST(RecipeCatalogue, CustomAdjustmentsComeBackSanitized) {
  TempDir dir;
  fs::create_directories(dir.path());
  std::string text = custom_document("custom-hot", "Hot");
  std::size_t at = text.find("\"exposure\": 0");
  ASSERT_NE(at, std::string::npos);
  // Only the digit is swapped, so whatever the writer puts after the 0 now follows the 9. The
  // value is out of range and should come back as 4.
  text.replace(at, std::string("\"exposure\": 0").size(), "\"exposure\": 9");
  write_file(dir.path() / "custom-hot.recipe.json", text);
  auto list = list_all_recipes(dir.path());
  ASSERT_EQ(list.size(), 43u);
  EXPECT_EQ(list.back().adjustments.exposure, 4.0f);
}

TEST(RecipeCatalogue, CustomIdsFromNames) {
  struct Case {
    std::string name, id;
  };
  // Every character that is not an ASCII letter or digit gives its own "-", so two spaces, "&" and
  // two spaces make five. Dashes at the ends go before the cut to 48 characters: 47 letters, a
  // dash and "b" are 49, and the cut leaves a dash at the end. A name of dashes alone gets the
  // fixed fallback.
  const Case cases[] = {
      {"Golden Hour", "custom-golden-hour"},
      {"Ślub w Kościele", "custom-lub-w-ko-ciele"},
      {"Warm  &  Soft", "custom-warm-----soft"},
      {"!!!", "custom-custom-recipe"},
      {std::string(47, 'a') + " b", "custom-" + std::string(47, 'a') + "-"},
      {"WARM LOOK!", "custom-warm-look"},
      {"\xC4\xB0stanbul", "custom-i-stanbul"},  // İ lower-cases to i and a combining dot
      {"../../etc/passwd", "custom-etc-passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(custom_recipe_id(c.name), c.id) << c.name;
}

TEST(RecipeCatalogue, SaveListDeleteRoundTrip) {
  TempDir dir;
  // Neither level exists yet, so saving has to create both.
  const fs::path folder = dir.path() / "nested" / "recipes";
  contracts::PreviewAdjustments a;
  a.exposure = 0.5f;
  a.contrast = 300.0f;  // clamped on save
  a.color_match.enabled = true;
  a.color_match.reference_path = "/photos/ref.jpg";
  a.color_match.reference_name = "ref.jpg";
  a.color_match.target_mean_lab = {60.0f, 3.0f, 4.0f};
  a.color_match.strength = 70.0f;
  a.optics.rotation_deg = 5.0f;
  a.optics.crop_w = 0.5f;
  a.optics.crop_h = 0.5f;

  auto saved = save_custom_recipe(folder, "  Golden Hour  ", " weddings ", true, a);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->id, "custom-golden-hour");
  EXPECT_EQ(saved->name, (LocalizedText{"Golden Hour", "Golden Hour", "Golden Hour"}));
  // Only the name is trimmed; the category is kept as given.
  EXPECT_EQ(saved->category, " weddings ");
  EXPECT_TRUE(saved->child_safe);
  EXPECT_FALSE(saved->requires_ai);
  EXPECT_EQ(saved->tag, "Custom");
  EXPECT_TRUE(saved->is_custom);
  EXPECT_EQ(saved->adjustments.exposure, 0.5f);
  EXPECT_EQ(saved->adjustments.contrast, 100.0f);
  EXPECT_EQ(saved->adjustments.color_match, contracts::ColorMatchState{});
  EXPECT_EQ(saved->adjustments.optics, contracts::OpticsCrop{});

  const fs::path file = folder / "custom-golden-hour.recipe.json";
  std::string text = read_file(file);
  EXPECT_EQ(text.find("$schema"), std::string::npos);
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"custom-golden-hour\""));
  EXPECT_NE(text.back(), '\n');
  // A single entry means that no temporary file was left beside the recipe.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  auto list = list_all_recipes(folder);
  ASSERT_EQ(list.size(), 43u);
  // Equality here covers the whole way through JSON to the file and back.
  EXPECT_EQ(list.back(), *saved);

  // The same slug replaces the file with the second recipe's content.
  auto again = save_custom_recipe(folder, "GOLDEN hour!", "studio", false, {});
  // "GOLDEN hour!" becomes "golden-hour-" and loses the last dash, which gives the id of the first
  // recipe.
  ASSERT_TRUE(again);
  list = list_all_recipes(folder);
  ASSERT_EQ(list.size(), 43u);
  EXPECT_EQ(list.back().name.en, "GOLDEN hour!");

  auto missing = delete_custom_recipe(folder, "custom-missing");
  // A recipe that is not there is no error: the call succeeds with false.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto removed = delete_custom_recipe(folder, "custom-golden-hour");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(list_all_recipes(folder).size(), 42u);
}

// A custom recipe file is the user's own (mode 0600); one grown far past any recipe's size is
// skipped before it is read, the others still list.
TEST(RecipeCatalogue, RecipeFilesArePrivateAndOversizedOnesAreSkipped) {
  TempDir dir;
  // Under this mask an ordinary new file would be readable by others, so the 0600 below must come
  // from the writer. The mask belongs to the whole process and is put back before the first
  // assertion can end the test.
  const mode_t old_mask = ::umask(022);
  auto small = save_custom_recipe(dir.path(), "Soft Light", "studio", false, {});
  auto big = save_custom_recipe(dir.path(), "Padded", "studio", false, {});
  ::umask(old_mask);
  ASSERT_TRUE(small && big);
  const fs::path small_file = dir.path() / "custom-soft-light.recipe.json";
  const fs::path big_file = dir.path() / "custom-padded.recipe.json";
  for (const fs::path& file : {small_file, big_file}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  // Still a valid recipe document, only with 2 MiB of spaces after it.
  std::ofstream(big_file, std::ios::app) << std::string(std::size_t{2} << 20, ' ');
  const auto list = list_all_recipes(dir.path());
  EXPECT_EQ(list.back().id, "custom-soft-light");
  // "Padded" sorts before "Soft Light", so the last place alone would not show that it was
  // skipped; the count does.
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& r) { return r.is_custom; }), 1);
}

// An imported recipe is saved as a new one: a name that a custom or built-in recipe already has,
// or whose file name a custom recipe already holds, gets a number, and the other recipe's file
// stays as it was.
TEST(RecipeCatalogue, ImportsNeverReplaceAnotherRecipe) {
  TempDir dir;
  auto own = save_custom_recipe(dir.path(), "Portrait", "studio", false, {});
  ASSERT_TRUE(own);
  // Kept to compare byte for byte after the imports.
  const std::string own_file = read_file(dir.path() / "custom-portrait.recipe.json");

  OneClickRecipe imported;
  imported.category = "imported_xmp";
  imported.child_safe = true;
  imported.adjustments.vignette = -45;
  imported.changes = std::vector<std::string>{"vignette"};
  struct Case {
    std::string name, saved_as;
  };
  // The cases build on each other: the second is trimmed to "Portrait", finds "Portrait (2)" taken
  // by the first and gets 3. "Wedding Editorial" has no file here, so it is the built-in recipe's
  // name that blocks it. The last name is free, and its own 2 is not taken for a number to count
  // on from.
  const Case cases[] = {
      {"Portrait", "Portrait (2)"},
      {" Portrait ", "Portrait (3)"},
      {"Portrait!", "Portrait! (2)"},  // its file name would be Portrait's
      {"Wedding Editorial", "Wedding Editorial (2)"},
      {"Dark Vignette 2", "Dark Vignette 2"},
  };
  for (const Case& c : cases) {
    imported.name = {c.name, c.name, c.name};
    auto saved = save_imported_recipe(dir.path(), imported);
    ASSERT_TRUE(saved) << c.name;
    EXPECT_EQ(saved->name.en, c.saved_as);
    // The id follows the numbered name: "Portrait! (2)" gives "custom-portrait---2", apart from
    // "custom-portrait--2" for "Portrait (2)".
    EXPECT_EQ(saved->id, custom_recipe_id(c.saved_as));
    EXPECT_TRUE(fs::exists(dir.path() / (saved->id + ".recipe.json")));
    EXPECT_EQ(saved->changes, imported.changes);
    EXPECT_EQ(saved->category, "imported_xmp");
    EXPECT_TRUE(saved->is_custom);
  }
  EXPECT_EQ(read_file(dir.path() / "custom-portrait.recipe.json"), own_file);
  const std::vector<OneClickRecipe> list = list_all_recipes(dir.path());
  // The six are the recipe saved first and the five imports.
  EXPECT_EQ(list.size(), 42u + 6u);
  imported.name = {" ", " ", " "};
  EXPECT_EQ(save_imported_recipe(dir.path(), imported).error().to_string(),
            "Invalid parameter: Recipe name cannot be empty");
}

TEST(RecipeCatalogue, EmptyNameFailsAfterCreatingTheFolder) {
  TempDir dir;
  // The name holds a space, a tab and an ideographic space, so trimming has to know white space
  // beyond ASCII to find it empty.
  auto saved = save_custom_recipe(dir.path(), " \t\u3000 ", "studio", false, {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "Invalid parameter: Recipe name cannot be empty");
  // TempDir did not create this folder; the save did, before it looked at the name.
  EXPECT_TRUE(fs::is_directory(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(RecipeCatalogue, SaveReportsAFolderThatCannotBeCreated) {
  TempDir dir;
  fs::create_directories(dir.path());
  write_file(dir.path() / "file", "x");
  // A regular file stands where a parent folder is needed, so the folder cannot be created.
  auto saved = save_custom_recipe(dir.path() / "file" / "recipes", "Warm", "studio", false, {});
  ASSERT_FALSE(saved);
  // Only the start is compared, because the system's own error text follows it.
  EXPECT_TRUE(saved.error().to_string().starts_with(
      "Session storage error: Failed creating custom recipes dir: "))
      << saved.error().to_string();
}

TEST(RecipeCatalogue, DeleteRefusesBuiltInAndUnsafeIds) {
  TempDir dir;
  // With this folder present, "custom-x/../keep" would lead to "keep.recipe.json" if the id were
  // used as a path.
  fs::create_directories(dir.path() / "custom-x");
  write_file(dir.path() / "keep.recipe.json", custom_document("custom-keep", "Keep"));
  const std::string builtin_text = "Invalid parameter: Built-in studio recipes cannot be deleted";
  // None of these starts with exactly "custom-": one has a capital, one lacks the dash, one has
  // the prefix further in.
  for (std::string id : {"wedding-editorial", "Custom-x", "custom", "../custom-x", ""}) {
    auto r = delete_custom_recipe(dir.path(), id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().to_string(), builtin_text) << id;
  }
  // These have the prefix and fail on what follows: a slash, dot, backslash or capital, or nothing
  // at all.
  for (std::string id :
       {"custom-x/../keep", "custom-../../keep", "custom-a\\b", "custom-", "custom-A"}) {
    auto r = delete_custom_recipe(dir.path(), id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind(), contracts::EngineError::Kind::InvalidParameter) << id;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "keep.recipe.json"));
  // Listed from a file not named after its id: deleting by id finds no file.
  auto r = delete_custom_recipe(dir.path(), "custom-keep");
  // Deletion builds "custom-keep.recipe.json" from the id and does not look inside files, so
  // "keep.recipe.json" stays and is still listed.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(list_all_recipes(dir.path()).size(), 43u);
}

}  // namespace
}  // namespace zavren::recipes_engine
