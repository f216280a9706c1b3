// The open document is one value: readers never see parts of two photos together, a switch
// replaces the whole of it, and the lock refuses to be taken twice on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "one_photo_studio.hpp"
#include "poisoned_lock.hpp"
#include "zavren/backend/app_state.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/preview_render.hpp"

namespace zavren::backend {
namespace {

using contracts::ImageRgba8;

// Photo `n` of a pair: each of its parts says which photo it is (its id, its picture's width,
// its exposure, its culling rating, its history's label and its layers' size).
OpenDocument photo_number(int n) {
  const std::uint32_t w = n == 0 ? 24 : 16;
  const std::uint32_t h = n == 0 ? 16 : 24;
  auto picture = std::make_shared<const ImageRgba8>(
      *ImageRgba8::from_raw(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 60 + n * 80)));
  OpenDocument doc;
  raw_io::ImageMeta meta;
  meta.id = "photo-" + std::to_string(n);
  meta.filename = meta.id + ".png";
  meta.width = w;
  meta.height = h;
  doc.meta = meta;
  doc.source = picture;
  doc.original = picture;
  doc.layers = layers_engine::LayerDocument::from_image(*picture);
  doc.adjustments.exposure = n == 0 ? 0.5f : -0.5f;
  doc.culling.rating = static_cast<std::uint8_t>(n + 1);
  doc.history.push("Edit of " + meta.id, doc.adjustments);
  return doc;
}

int which_photo(const std::string& id) {
  return id == "photo-0" ? 0 : id == "photo-1" ? 1 : -1;
}

class OpenDocumentValue : public testing::OnePhotoStudio {};

// Readers under the lock and previews rendered while two photos replace each other again and
// again: each read, and each frame, is wholly one photo's.
TEST_F(OpenDocumentValue, ReadsDuringSwitchesSeeOnePhotosParts) {
  ASSERT_TRUE(replace_open_document(s(), photo_number(0)));
  std::atomic<bool> done{false};
  std::atomic<int> switches{0};
  std::thread switching([&] {
    for (int i = 1; !done; ++i) {
      EXPECT_TRUE(replace_open_document(s(), photo_number(i % 2)));
      ++switches;
    }
  });
  // Stopped and joined however the loop below ends (a failed assertion returns early).
  struct StopSwitching {
    std::atomic<bool>& done;
    std::thread& switching;
    ~StopSwitching() {
      done = true;
      switching.join();
    }
  };

  const auto read_while_switching = [&] {
    const StopSwitching stop{done, switching};
    for (int frames = 0; frames < 60; ++frames) {
      {
        auto doc = s()->document.lock();
        ASSERT_TRUE(doc);
        const int n = which_photo((*doc)->meta->id);
        ASSERT_NE(n, -1);
        const OpenDocument expected = photo_number(n);
        EXPECT_EQ((**(*doc)->source).width(), (**expected.source).width());
        EXPECT_EQ((*doc)->adjustments, expected.adjustments);
        EXPECT_EQ((*doc)->culling, expected.culling);
        EXPECT_EQ((*doc)->layers->width, expected.layers->width);
        EXPECT_EQ((*doc)->history.current().label, expected.history.current().label);
      }
      // A preview takes the record, the picture, the culling and the undo state together.
      auto frame = refresh_preview(s(), contracts::PreviewAdjustments{});
      ASSERT_TRUE(frame.has_value()) << frame.error();
      const int n = which_photo(frame->meta.id);
      ASSERT_NE(n, -1);
      EXPECT_EQ(frame->culling.rating, n + 1);
      EXPECT_EQ(frame->history_label, "Edit of photo-" + std::to_string(n));
    }
  };
  read_while_switching();
  EXPECT_GT(switches, 0);
}

// A switch leaves nothing of the photo before: no steps, strokes, selection, analysis or backdrop,
// and a generation one further on, so a save begun before it writes nothing.
TEST_F(OpenDocumentValue, SwitchReplacesTheWholeDocument) {
  ASSERT_TRUE(replace_open_document(s(), photo_number(0)));
  {
    auto doc = s()->document.lock();
    ASSERT_TRUE(doc);
    (*doc)->timeline.emplace_back();
    (*doc)->timeline_cursor = 1;
    (*doc)->brush_strokes.emplace_back();
    (*doc)->selection = SelectionMask{1, 1, {255}};
    (*doc)->selection_overlay = true;
    (*doc)->ai_analysis = SharedMaskPack();
    (*doc)->backdrop = bridge_records::BackdropComposeSettings{};
  }
  const std::uint64_t before = document_generation(s());
  ASSERT_TRUE(replace_open_document(s(), photo_number(1)));
  auto doc = s()->document.lock();
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)->meta->id, "photo-1");
  EXPECT_TRUE((*doc)->timeline.empty());
  EXPECT_EQ((*doc)->timeline_cursor, 0u);
  EXPECT_TRUE((*doc)->brush_strokes.empty());
  EXPECT_FALSE((*doc)->selection);
  EXPECT_FALSE((*doc)->selection_overlay);
  EXPECT_FALSE((*doc)->ai_analysis);
  EXPECT_FALSE((*doc)->backdrop);
  EXPECT_EQ((*doc)->generation, before + 1);
}

// A holder that failed marks the document: every later lock answers "Document lock poisoned", and
// a switch refuses with "Lock" instead of replacing half a document.
TEST_F(OpenDocumentValue, FailedHolderMarksTheDocument) {
  ASSERT_TRUE(replace_open_document(s(), photo_number(0)));
  testing::poison(s()->document);
  auto doc = s()->document.lock();
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "Document lock poisoned");
  auto replaced = replace_open_document(s(), photo_number(1));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "Lock");
  auto frame = refresh_preview(s(), contracts::PreviewAdjustments{});
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), "State lock poisoned");
}

// Taking the lock again on the thread that holds it would wait for ever: it stops the program
// with a message that says so.
TEST(OpenDocumentLockDeathTest, TakenTwiceOnOneThreadStopsWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AppEngineState state = AppEngineState::create(AppEngines{}, RenderGraph{});
  EXPECT_DEATH(
      {
        auto held = state->document.lock();
        auto again = state->document.lock();
      },
      "The document lock was taken again by the thread that holds it");
  // Another thread waits its turn instead.
  auto held = state->document.lock();
  ASSERT_TRUE(held);
  std::atomic<bool> got{false};
  std::thread other([&] { got = state->document.lock().has_value(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got);
  { auto released = std::move(held); }
  other.join();
  EXPECT_TRUE(got);
}

}  // namespace
}  // namespace zavren::backend
