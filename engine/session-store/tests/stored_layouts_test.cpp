// Catalogues and sidecars written by earlier layouts: each opens through the upgrade steps, keeps
// every stored value, and one from a newer studio is refused without being changed.
#include <fstream>
#include <sstream>

#include "store_test_support.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::session_store {
namespace {

namespace fs = std::filesystem;
using test::RawDb;
using test::TempFolder;

// The first catalogue layout, as the studio wrote it before the layout carried a version:
// one edited photo (the edit of the sidecar below), one recent folder and a clean exit.
const fs::path kFirstLayoutCatalogue = fs::path(ZAVREN_TEST_DATA_DIR) / "first_layout.db";
// A sidecar of layout 1, the text the writer produces byte for byte (its own tests check that).
const fs::path kFirstLayoutSidecar =
    fs::path(ZAVREN_TEST_DATA_DIR) / "../../../contracts/tests/data/sidecar.json";
constexpr const char* kStoredFolder = "/studio/2024-06-10 Kowalski wedding";
constexpr const char* kStoredPhoto = "/studio/2024-06-10 Kowalski wedding/IMG_0042.CR3";

PhotoSidecar first_layout_sidecar() {
  auto parsed = PhotoSidecar::read_json_text(test::read_text(kFirstLayoutSidecar));
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  return parsed ? *parsed : PhotoSidecar{};
}

std::string user_version(const fs::path& file) {
  return RawDb(file).rows("PRAGMA user_version").at(0).at(0);
}

TEST(StoredLayouts, FirstLayoutCatalogueOpensWithEveryValueAndIsMarkedCurrent) {
  TempFolder tmp;
  const fs::path file = tmp / "zavren_sessions.db";
  fs::copy_file(kFirstLayoutCatalogue, file);
  ASSERT_EQ(user_version(file), "0");

  auto opened = SessionStore::open_file(file);
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto store = *opened;
  const AppRecoveryState& r = store->recovery_state();
  EXPECT_FALSE(r.recovered_from_unclean_exit);
  EXPECT_EQ(r.last_folder_path, kStoredFolder);
  EXPECT_EQ(r.last_photo_path, kStoredPhoto);
  EXPECT_EQ(r.restored_edits_count, 1);
  EXPECT_EQ(user_version(file), "2");

  EXPECT_EQ(RawDb(file).rows("SELECT folder_path, last_opened_ms FROM recent_folders"),
            (std::vector<std::vector<std::string>>{{kStoredFolder, "1718000000000"}}));

  // The row alone (the photo's folder is not on this machine, so neither is its sidecar).
  auto loaded = store->load_photo_edit(kStoredPhoto);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_TRUE(loaded->has_value());
  const PhotoSidecar expected = first_layout_sidecar();
  EXPECT_EQ((*loaded)->culling, expected.culling);
  EXPECT_EQ((*loaded)->adjustments, expected.adjustments);
  EXPECT_EQ((*loaded)->history, expected.history);
  EXPECT_EQ((*loaded)->history_cursor, expected.history_cursor);
  EXPECT_EQ((*loaded)->updated_at_ms, expected.updated_at_ms);
  EXPECT_FALSE((*loaded)->edit_steps);

  // Opening again runs no step twice.
  store.reset();
  opened = SessionStore::open_file(file);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(user_version(file), "2");
}

TEST(StoredLayouts, CatalogueOfANewerLayoutIsRefusedAndLeftAsItWas) {
  TempFolder tmp;
  const fs::path file = tmp / "zavren_sessions.db";
  fs::copy_file(kFirstLayoutCatalogue, file);
  RawDb(file).exec("PRAGMA user_version = 7; CREATE TABLE later_table (x INTEGER);");
  const std::string before = test::read_text(file);

  auto opened = SessionStore::open_file(file);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().to_string().find("layout version 7"), std::string::npos)
      << opened.error().to_string();
  EXPECT_EQ(user_version(file), "7");
  EXPECT_EQ(RawDb(file).rows("SELECT clean_shutdown FROM app_recovery"),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

// Layout 1 knew no edit steps: a member of that name in such a file (put there by hand, or by a
// tool) is not taken for the edit's steps.
TEST(StoredLayouts, FirstLayoutSidecarCarriesNoEditSteps) {
  TempFolder tmp;
  auto opened = SessionStore::open_file(tmp / "zavren_sessions.db");
  ASSERT_TRUE(opened) << opened.error().to_string();
  const std::string photo = (tmp / "IMG_0042.CR3").string();
  std::string text = test::read_text(kFirstLayoutSidecar);
  text.insert(text.rfind('}'), ",\n  \"editSteps\": {\"version\": 1, \"steps\": []}\n");
  test::write_text(photo + std::string(kSidecarSuffix), text);
  auto loaded = (*opened)->load_photo_edit(photo);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, first_layout_sidecar());
}

TEST(StoredLayouts, SidecarsAreReadByTheirLayoutVersion) {
  struct Case {
    const char* name;
    const char* version;  // replaces the stored schemaVersion
    bool readable;
  };
  const Case cases[] = {
      {"layout 1", "1", true},
      {"the layout with edit steps", "2", true},
      {"a newer layout", "3", false},
      {"no layout", "0", false},
  };
  const std::string text = test::read_text(kFirstLayoutSidecar);
  const std::string key = "\"schemaVersion\": 1";
  ASSERT_NE(text.find(key), std::string::npos);
  for (const Case& c : cases) {
    TempFolder tmp;
    auto opened = SessionStore::open_file(tmp / "zavren_sessions.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    const std::string photo = (tmp / "IMG_0042.CR3").string();
    std::string stored = text;
    stored.replace(stored.find(key), key.size(), std::string("\"schemaVersion\": ") + c.version);
    test::write_text(photo + std::string(kSidecarSuffix), stored);

    auto loaded = (*opened)->load_photo_edit(photo);
    if (c.readable) {
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().to_string();
      ASSERT_TRUE(loaded->has_value()) << c.name;
      PhotoSidecar want = first_layout_sidecar();
      want.schema_version = static_cast<std::uint32_t>(std::stoul(c.version));
      EXPECT_EQ(**loaded, want) << c.name;
    } else {
      // No catalogue row to fall back on: an unreadable stored edit, never "no edit" (which would
      // let the next save replace the file).
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_NE(loaded.error().to_string().find("schemaVersion " + std::string(c.version)),
                std::string::npos)
          << c.name << ": " << loaded.error().to_string();
    }
  }
}

}  // namespace
}  // namespace zavren::session_store
