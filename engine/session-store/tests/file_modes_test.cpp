// The catalogue and the sidecars hold the photographer's edit history: they are created readable
// by this user only.
#include <sys/stat.h>

#include "store_test_support.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::session_store {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 0777;
}

TEST(StoreFileModes, CatalogueAndSidecarsAreCreatedPrivate) {
  TempFolder tmp;
  const mode_t old_mask = ::umask(022);
  const fs::path db = tmp / "zavren_sessions.db";
  auto opened = SessionStore::open_file(db);
  ASSERT_TRUE(opened) << opened.error().to_string();
  const fs::path photo = tmp / "IMG_0001.jpg";
  test::write_text(photo, "not really a photo");
  auto saved = (*opened)->save_photo_edit(photo.string(), {4, {}, {}}, {}, {}, 0);
  ASSERT_TRUE(saved) << saved.error().to_string();
  ::umask(old_mask);

  EXPECT_EQ(mode_of(db), 0600u);
  int sidecars = 0;
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    const fs::path& p = entry.path();
    if (p == db || p == photo) continue;
    // The journal files SQLite keeps beside the catalogue take the catalogue's mode.
    EXPECT_EQ(mode_of(p), 0600u) << p;
    if (p.extension() == ".json") ++sidecars;
  }
  EXPECT_EQ(sidecars, 1);
}

}  // namespace
}  // namespace zavren::session_store
