// update_photo_culling on a state with the real engines and a catalogue in a temporary folder.
#include "zavren/backend/culling_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "poisoned_lock.hpp"
#include "studio_state.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using contracts::ColorLabel;
using contracts::ImageRgba8;
using contracts::PhotoCullingState;
using contracts::PhotoFlag;

using testing::poison;

// Adds one small photo on disk to the shared studio state, for the tests that open it.
class Culling : public testing::StudioStateTest {
 protected:
  void SetUp() override {
    StudioStateTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so this one must check
    // before it uses the state.
    if (HasFatalFailure()) return;
    photo = write_photo(testing::flat_photo(48, 32, 128));
  }
  // The rating is passed on unchecked, so a 7 reaches the command and the capping seen in the test
  // is the command's own.
  static PhotoCullingState marks(std::uint8_t rating) {
    PhotoCullingState c;
    c.rating = rating;
    c.flag = PhotoFlag::Pick;
    c.color_label = ColorLabel::Green;
    return c;
  }

  fs::path photo;
};

TEST_F(Culling, APhotoWithoutStoredEditGetsARowWithDefaultsAndTheRatingCappedAtFive) {
  const std::string path = (dir / "not-there.cr2").string();  // the file need not exist
  auto saved = update_photo_culling_blocking(s(), path, marks(7));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->rating, 5);
  EXPECT_EQ(saved->flag, PhotoFlag::Pick);
  auto stored = store->load_photo_edit(path);
  // Two checks in one: the load succeeded, and it found a row for this path.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->culling.rating, 5);
  EXPECT_EQ((*stored)->culling.color_label, ColorLabel::Green);
  ASSERT_EQ((*stored)->history.size(), 1u);
  EXPECT_EQ((*stored)->history[0].label, "Original");
  EXPECT_TRUE((*stored)->adjustments.is_neutral());
}

TEST_F(Culling, TheOpenPhotoFollowsOnlyForItsOwnPathByteForByte) {
  auto frame = open_photo_document(s(), photo);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  // Another spelling of the same file is another photo for the open-photo check.
  const std::string other_spelling = (dir / "." / "photo.jpg").string();
  // The path keeps its "." because the slash operator of fs::path does not normalise. The call
  // succeeds, yet the open document stays at rating 0.
  ASSERT_TRUE(update_photo_culling_blocking(s(), other_spelling, marks(2)));
  EXPECT_EQ(((*s()->document.lock())->culling).rating, 0);

  ASSERT_TRUE(update_photo_culling_blocking(s(), photo.string(), marks(4)));
  EXPECT_EQ(((*s()->document.lock())->culling).rating, 4);
  // The next preview frame must carry the new rating as well, not just the document.
  auto next = refresh_preview(s(), {});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->culling.rating, 4);
}

TEST_F(Culling, PoisonedStateLocksStillStoreTheMarks) {
  ASSERT_TRUE(open_photo_document(s(), photo));
  // From here on the document lock is poisoned, and the command must still report success and
  // write the row.
  poison(s()->document);
  auto saved = update_photo_culling_blocking(s(), photo.string(), marks(3));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ((*store->load_photo_edit(photo.string()))->culling.rating, 3);
  // A second call shows that the first one left the state usable.
  EXPECT_TRUE(update_photo_culling_blocking(s(), photo.string(), marks(1)));
}

}  // namespace
}  // namespace zavren::backend
