// load_demo_image's body on a state with the real engines and a catalogue in a temporary folder.
#include "zavren/backend/demo_document.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "poisoned_lock.hpp"
#include "studio_state.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using contracts::PreviewAdjustments;

using testing::poison;

class Demo : public testing::StudioStateTest {};

TEST_F(Demo, TheChartOpensWithTheDemonstrationSettingsAsItsSecondHistoryEntry) {
  auto frame = load_demo_document(s());
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(frame->meta.filename, "Zavren_Studio_Calibration_Chart.png");
  EXPECT_EQ(frame->meta.width, 1280u);
  EXPECT_EQ(frame->meta.height, 820u);
  EXPECT_FALSE(frame->meta.source_path.has_value());
  EXPECT_TRUE(frame->adjustments == demo_adjustments());
  EXPECT_TRUE(frame->can_undo);
  EXPECT_FALSE(frame->can_redo);
  EXPECT_EQ(frame->compare_section, contracts::DevelopSection::All);
  EXPECT_EQ(((*s()->document.lock())->history).entries().size(), 2u);

  // Again: the same picture, a new document id, still two history entries.
  auto again = load_demo_document(s());
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->meta.id, frame->meta.id);
  EXPECT_EQ(again->after_data_url, frame->after_data_url);
  EXPECT_EQ(((*s()->document.lock())->history).entries().size(), 2u);

  // Undo renders the chart with the default settings.
  auto undone = undo_edit_blocking(s());
  ASSERT_TRUE(undone.has_value() && undone->has_value());
  EXPECT_TRUE((*undone)->adjustments == PreviewAdjustments{});
}

TEST_F(Demo, ReplacesTheOpenDocumentAndEmptiesItsTimelineAndCaches) {
  PreviewAdjustments edit;
  edit.exposure = 1;
  ASSERT_TRUE(load_demo_document(s()));
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), edit, "Exposure", std::nullopt));
  EXPECT_EQ(((*s()->document.lock())->timeline).size(), 1u);
  ASSERT_TRUE(load_demo_document(s()));
  EXPECT_TRUE(((*s()->document.lock())->timeline).empty());
  EXPECT_EQ((*s()->document.lock())->timeline_cursor, 0u);
  EXPECT_FALSE((**s()->caches.loupe_cache.lock()).has_value());
  EXPECT_EQ((*s()->document.lock())->rotation, 0);
}

TEST_F(Demo, APoisonedLockAnswersLock) {
  poison(s()->document);
  EXPECT_EQ(load_demo_document(s()).error(), "Lock");
}

// A cache that cannot be emptied stops the switch before any of the demo is in place.
TEST_F(Demo, APoisonedCacheLeavesTheDocumentAsItWas) {
  poison(s()->caches.before_cache);
  EXPECT_EQ(load_demo_document(s()).error(), "Lock");
  EXPECT_FALSE((*s()->document.lock())->meta.has_value());
}

}  // namespace
}  // namespace zavren::backend
