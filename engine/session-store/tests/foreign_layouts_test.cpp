// Stored files this studio did not write in its own layout: a sidecar beside a photo whose
// "schemaVersion" is not one this studio reads (a newer studio's, or a value no studio writes)
// and catalogues marked with a layout version outside the known ones. Each is refused with a
// clear message and stays byte for byte as it was, even when the photo is edited and saved.
#include "store_test_support.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::session_store {
namespace {

namespace fs = std::filesystem;
using contracts::ColorLabel;
using contracts::PhotoFlag;
using test::RawDb;
using test::TempFolder;
using test::warm;

TEST(ForeignLayouts, SidecarOfAnUnknownLayoutIsNeverReplacedBySave) {
  struct Case {
    const char* name;
    const char* version;  // the text of the stored "schemaVersion" value
  };
  const Case cases[] = {
      {"a newer layout", "3"},
      {"the largest 32-bit layout", "4294967295"},
      {"beyond 32 bits", "4294967297"},
      {"a text", "\"1\""},
      {"negative", "-1"},
      {"a fraction", "1.5"},
      {"no layout", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    auto opened = SessionStore::open_file(tmp / "zavren_sessions.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    std::shared_ptr<SessionStore> store = *opened;
    const std::string photo = (tmp / "IMG_0042.CR3").string();
    const std::string sidecar = photo + std::string(kSidecarSuffix);

    // This studio's edit, in the catalogue and in the sidecar.
    auto first =
        store->save_photo_edit(photo, {2, PhotoFlag::None, ColorLabel::None}, warm(5), {}, 0);
    ASSERT_TRUE(first) << first.error().to_string();
    // Another studio then rewrote the sidecar in a layout of its own, later than the row.
    std::string foreign = test::read_text(sidecar);
    const std::string key = "\"schemaVersion\": 2";
    ASSERT_NE(foreign.find(key), std::string::npos);
    foreign.replace(foreign.find(key), key.size(), std::string("\"schemaVersion\": ") + c.version);
    foreign.insert(foreign.rfind('}'), ", \"laterMember\": {\"kept\": true}");
    test::write_text(sidecar, foreign);

    // The catalogue's copy opens the photo, the sidecar being unreadable here.
    auto loaded = store->load_photo_edit(photo);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->adjustments.warmth, 5.0f);

    // Saving again keeps the new state in the catalogue but leaves the other layout's file alone.
    auto second =
        store->save_photo_edit(photo, {4, PhotoFlag::Pick, ColorLabel::None}, warm(9), {}, 0);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_TRUE(test::read_text(sidecar) == foreign);
    auto again = store->load_photo_edit(photo);
    ASSERT_TRUE(again) << again.error().to_string();
    ASSERT_TRUE(again->has_value());
    EXPECT_EQ((*again)->adjustments.warmth, 9.0f);
    EXPECT_EQ((*again)->culling.rating, 4);

    // The culling update goes the same way.
    ASSERT_TRUE(store->update_photo_culling(photo, {1, PhotoFlag::Reject, ColorLabel::None}));
    EXPECT_TRUE(test::read_text(sidecar) == foreign);
  }
}

TEST(ForeignLayouts, DamagedSidecarOfThisLayoutIsStillRepairedFromTheCatalogue) {
  TempFolder tmp;
  auto opened = SessionStore::open_file(tmp / "zavren_sessions.db");
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::shared_ptr<SessionStore> store = *opened;
  const std::string photo = (tmp / "IMG_0043.CR3").string();
  const std::string sidecar = photo + std::string(kSidecarSuffix);
  ASSERT_TRUE(store->save_photo_edit(photo, {}, warm(5), {}, 0));
  const std::string good = test::read_text(sidecar);
  test::write_text(sidecar, good.substr(0, good.size() / 2));
  ASSERT_TRUE(store->save_photo_edit(photo, {}, warm(6), {}, 0));
  EXPECT_NE(test::read_text(sidecar).find("\"schemaVersion\": 2"), std::string::npos);
  EXPECT_NE(test::read_text(sidecar), good.substr(0, good.size() / 2));
}

TEST(ForeignLayouts, CatalogueWithALayoutVersionNoStudioWritesIsRefusedUnchanged) {
  for (const char* version : {"-1", "3", "2147483647"}) {
    SCOPED_TRACE(version);
    TempFolder tmp;
    const fs::path file = tmp / "zavren_sessions.db";
    {
      auto opened = SessionStore::open_file(file);
      ASSERT_TRUE(opened) << opened.error().to_string();
      ASSERT_TRUE((*opened)->save_photo_edit((tmp / "a.jpg").string(), {}, warm(1), {}, 0));
    }
    RawDb(file).exec(std::string("PRAGMA user_version = ") + version + ";");
    const auto rows_before =
        RawDb(file).rows("SELECT photo_path, adjustments_json FROM photo_edits");
    const std::string bytes_before = test::read_text(file);

    auto opened = SessionStore::open_file(file);
    ASSERT_FALSE(opened);
    const std::string why = opened.error().to_string();
    EXPECT_NE(why.find(std::string("catalogue layout version ") + version + " is not one"),
              std::string::npos)
        << why;
    EXPECT_TRUE(test::read_text(file) == bytes_before);
    EXPECT_EQ(RawDb(file).rows("PRAGMA user_version").at(0).at(0), version);
    EXPECT_EQ(RawDb(file).rows("SELECT photo_path, adjustments_json FROM photo_edits"),
              rows_before);
  }
}

}  // namespace
}  // namespace zavren::session_store
