// What the studio keeps of a photo's edit between runs: a reopened photo continues its stored
// edit (settings, history and cursor, culling, quarter turns); a commit whose save fails says so
// and still writes the sidecar; saves of one photo never go back to an older state; the stored
// history stays bounded; leftovers of killed saves are removed, and only those.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bridge_test_client.hpp"
#include "killed_writes.hpp"
#include "studio_process.hpp"
#include "zavren/backend/bridge_security.hpp"
#include "zavren/backend/diagnostics.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/edit_commit.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/merge_documents.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

// A w × h picture whose pixels differ (red by column, green by row).
ImageRgba8 gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1));
      p[2] = 90;
      p[3] = 255;
    }
  }
  return *ImageRgba8::from_raw(w, h, std::move(px));
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using support::testing::dead_pid;

class Saves : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-saves-XXXXXX";
    dir = ::mkdtemp(tmpl);
    photo = dir / "photo.jpg";
    auto bytes = raw_io::encode_jpeg_bytes(gradient(96, 64), 90);
    ASSERT_TRUE(bytes.has_value());
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
    start_studio();
  }
  void TearDown() override {
    state.reset();
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A studio run on the catalogue in `dir`: a fresh store and a fresh state, as a restart gives.
  void start_studio() {
    state.reset();
    store.reset();
    auto opened = session_store::SessionStore::open_file(dir / "catalogue.db");
    ASSERT_TRUE(opened.has_value());
    store = *opened;
    state.emplace(AppEngineState::create(start_engines(store), RenderGraph::develop_chain()));
  }
  const AppEngineState& s() { return *state; }

  Result<PreviewFrame, std::string> commit(float exposure, const std::string& label) {
    PreviewAdjustments edit = (*s()->document.lock())->adjustments;
    edit.exposure = exposure;
    return apply_preview_adjustments_blocking(s(), edit, label, std::nullopt);
  }

  fs::path dir;
  fs::path photo;
  std::shared_ptr<session_store::SessionStore> store;
  std::optional<AppEngineState> state;
};

TEST_F(Saves, ReopenedPhotoContinuesItsStoredEditAfterARestart) {
  ASSERT_TRUE(open_photo_document(s(), photo));
  ASSERT_TRUE(store->update_photo_culling(
      photo.string(), {4, contracts::PhotoFlag::Pick, contracts::ColorLabel::Green}));
  (*s()->document.lock())->culling = {4, contracts::PhotoFlag::Pick, contracts::ColorLabel::Green};
  ASSERT_TRUE(commit(1.0f, "Exposure"));
  ASSERT_TRUE(rotate_current_document(s(), 90));
  ASSERT_TRUE(commit(1.5f, "More exposure"));
  ASSERT_TRUE(commit(2.0f, "Even more"));
  auto undone = undo_edit_blocking(s());  // the timeline steps back; the history's cursor follows
  ASSERT_TRUE(undone && *undone);
  const PreviewFrame before_restart = **undone;

  start_studio();
  auto reopened = open_photo_document(s(), photo);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(reopened->adjustments.exposure, 1.5f);
  EXPECT_EQ(reopened->culling.rating, 4u);
  EXPECT_EQ(reopened->culling.flag, contracts::PhotoFlag::Pick);
  // The photo is still turned: 96 × 64 shows as 64 × 96.
  EXPECT_EQ(reopened->meta.width, 64u);
  EXPECT_EQ(reopened->meta.height, 96u);
  EXPECT_EQ((*(*s()->document.lock())->source)->width(), 64u);
  EXPECT_EQ((*s()->document.lock())->rotation, 90);
  // The frame is the one the first run showed last.
  EXPECT_EQ(reopened->after_data_url, before_restart.after_data_url);
  {
    auto history = s()->document.lock();
    ASSERT_EQ((*history)->history.entries().size(), 5u);  // Original, Exposure, Rotate, 2 more
    EXPECT_EQ((*history)->history.entries()[2].label, "Rotate 90\u00b0");
    EXPECT_EQ((*history)->history.cursor(), 3u);
  }

  // The history goes on from there: undo walks back through the turn.
  ASSERT_TRUE(undo_edit_blocking(s()));
  EXPECT_EQ((*s()->document.lock())->rotation, 90);
  auto unturned = undo_edit_blocking(s());
  ASSERT_TRUE(unturned && *unturned);
  EXPECT_EQ((*s()->document.lock())->rotation, 0);
  EXPECT_EQ((*unturned)->meta.width, 96u);
  EXPECT_EQ((*unturned)->adjustments.exposure, 1.0f);
  // ... and that step is what the next run finds.
  start_studio();
  auto again = open_photo_document(s(), photo);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->meta.width, 96u);
  EXPECT_EQ((*s()->document.lock())->history.cursor(), 1u);
}

// The same through the studio program: a commit, a stop, a new run, the photo opened again.
TEST(SavesAcrossRuns, TheStudioProgramReopensAPhotoWithItsEdit) {
  testing::TempDir home;
  const fs::path photo = home.path() / "portrait.jpg";
  {
    auto bytes = raw_io::encode_jpeg_bytes(gradient(80, 48), 90);
    ASSERT_TRUE(bytes.has_value());
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
  }
  const std::string open_args = "{\"path\":\"" + photo.string() + "\"}";
  auto run = [&](const std::function<void(testing::WsClient&)>& body) {
    testing::StudioProcess studio(home.path());
    ASSERT_TRUE(studio.read_until("in a browser to start.\n")) << studio.output;
    testing::LaunchLink link;
    ASSERT_TRUE(testing::read_launch_link(home.path(), link));
    auto client = testing::WsClient::connect(testing::window_connection(link));
    ASSERT_TRUE(client) << client.error();
    body(**client);
    EXPECT_EQ(studio.stop(), 0);
  };
  run([&](testing::WsClient& client) {
    auto opened = client.call("open_image_file", open_args, std::chrono::seconds(30));
    ASSERT_TRUE(opened && opened->find("\"ok\":true") != std::string::npos);
    auto turned = client.call("rotate_current_image", "{\"deltaDeg\":90}");
    ASSERT_TRUE(turned && turned->find("\"ok\":true") != std::string::npos);
    auto committed = client.call("apply_preview_adjustments",
                                 R"({"adjustments":{"exposure":1.25},"commitLabel":"Exposure"})");
    ASSERT_TRUE(committed && committed->find("\"ok\":true") != std::string::npos);
  });
  run([&](testing::WsClient& client) {
    auto reopened = client.call("open_image_file", open_args, std::chrono::seconds(30));
    ASSERT_TRUE(reopened);
    EXPECT_NE(reopened->find("\"adjustments\":{\"exposure\":1.25,"), std::string::npos);
    EXPECT_NE(reopened->find("\"historyLabel\":\"Exposure\""), std::string::npos);
    EXPECT_NE(reopened->find("\"width\":48,\"height\":80"), std::string::npos);
  });
}

namespace {

// The labels of the timeline's steps and its cursor.
std::pair<std::vector<std::string>, std::uint64_t> timeline_of(const AppEngineState& state) {
  bridge_records::TimelineState timeline = build_timeline_state(state);
  std::vector<std::string> labels;
  for (const auto& row : timeline.steps) labels.push_back(row.label);
  return {labels, timeline.cursor};
}

}  // namespace

TEST_F(Saves, TimelineStepsBackAreWhatTheNextRunFinds) {
  ASSERT_TRUE(open_photo_document(s(), photo));
  ASSERT_TRUE(commit(1.0f, "Exposure"));
  ASSERT_TRUE(commit(2.0f, "More exposure"));
  auto back = timeline_undo_blocking(s());
  ASSERT_TRUE(back.has_value()) << back.error();
  start_studio();
  auto reopened = open_photo_document(s(), photo);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->adjustments.exposure, 1.0f);
  // The timeline's cursor is on the step the photo shows, the step undone still after it.
  using Timeline = std::pair<std::vector<std::string>, std::uint64_t>;
  EXPECT_EQ(timeline_of(s()), (Timeline{{"Exposure", "More exposure"}, 1}));
  auto forward = timeline_redo_blocking(s());
  ASSERT_TRUE(forward && forward->rendered_frame);
  EXPECT_EQ(forward->rendered_frame->adjustments.exposure, 2.0f);
}

// After a restart the timeline lists the stored history, and stepping through it gives the
// settings and the turns of each step, as the history did.
TEST_F(Saves, ReopenedPhotoListsItsStoredHistoryOnTheTimeline) {
  ASSERT_TRUE(open_photo_document(s(), photo));
  ASSERT_TRUE(commit(1.0f, "Exposure"));
  ASSERT_TRUE(rotate_current_document(s(), 90));
  ASSERT_TRUE(commit(1.5f, "More exposure"));
  start_studio();
  ASSERT_TRUE(open_photo_document(s(), photo));
  using Timeline = std::pair<std::vector<std::string>, std::uint64_t>;
  EXPECT_EQ(timeline_of(s()), (Timeline{{"Exposure", "Rotate 90\u00b0", "More exposure"}, 3}));

  struct Expected {
    float exposure;
    std::int32_t rotation;
  };
  auto shows = [&](const Result<bridge_records::TimelineState, std::string>& r, Expected want) {
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->rendered_frame);
    EXPECT_EQ(r->rendered_frame->adjustments.exposure, want.exposure);
    EXPECT_EQ((*s()->document.lock())->rotation, want.rotation);
    EXPECT_EQ(r->rendered_frame->meta.width, want.rotation == 90 ? 64u : 96u);
  };
  shows(timeline_undo_blocking(s()), {1.0f, 90});
  shows(timeline_undo_blocking(s()), {1.0f, 0});
  shows(timeline_jump_blocking(s(), 0), {0.0f, 0});
  shows(timeline_jump_blocking(s(), 3), {1.5f, 90});
}

// A photo turned and edited in one run: stepping back over the turn turns the photo back, and
// switching an earlier step off keeps the turn.
TEST_F(Saves, TimelineStepsThroughATurnOfThisRun) {
  ASSERT_TRUE(open_photo_document(s(), photo));
  ASSERT_TRUE(commit(1.0f, "Exposure"));
  ASSERT_TRUE(rotate_current_document(s(), 90));
  const std::string first = build_timeline_state(s()).steps.front().id;
  auto toggled = timeline_toggle_blocking(s(), first);
  ASSERT_TRUE(toggled && toggled->rendered_frame);
  EXPECT_EQ(toggled->rendered_frame->adjustments.exposure, 0.0f);
  EXPECT_EQ((*s()->document.lock())->rotation, 90);
  auto back = timeline_undo_blocking(s());
  ASSERT_TRUE(back && back->rendered_frame);
  EXPECT_EQ((*s()->document.lock())->rotation, 0);
  EXPECT_EQ(back->rendered_frame->meta.width, 96u);
}

TEST_F(Saves, TimelineOfAReopenedPhotoBuildsOnItsStoredEdit) {
  ASSERT_TRUE(open_photo_document(s(), photo));
  ASSERT_TRUE(commit(1.0f, "Exposure"));
  start_studio();
  ASSERT_TRUE(open_photo_document(s(), photo));
  // The stored step is on the timeline: stepping back goes to the original and forward again
  // brings the stored edit back.
  auto back = timeline_undo_blocking(s());
  ASSERT_TRUE(back && back->rendered_frame);
  EXPECT_EQ(back->rendered_frame->adjustments.exposure, 0.0f);
  ASSERT_TRUE(timeline_redo_blocking(s()));
  // A new step of another section goes on top of it, and stepping back returns to it.
  PreviewAdjustments warmer = (*s()->document.lock())->adjustments;
  warmer.warmth = 25;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), warmer, "Warmth", std::nullopt));
  back = timeline_undo_blocking(s());
  ASSERT_TRUE(back && back->rendered_frame);
  EXPECT_EQ(back->rendered_frame->adjustments.exposure, 1.0f);
  EXPECT_EQ(back->rendered_frame->adjustments.warmth, 0.0f);
  auto forward = timeline_redo_blocking(s());
  ASSERT_TRUE(forward && forward->rendered_frame);
  EXPECT_EQ(forward->rendered_frame->adjustments.exposure, 1.0f);
  EXPECT_EQ(forward->rendered_frame->adjustments.warmth, 25.0f);
  auto stored = store->load_photo_edit(photo.string());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((**stored).adjustments.exposure, 1.0f);
  EXPECT_EQ((**stored).adjustments.warmth, 25.0f);
}

TEST_F(Saves, UnreadableStoredEditOpensUneditedAndIsNeverOverwritten) {
  ASSERT_TRUE(open_photo_document(s(), photo));
  ASSERT_TRUE(commit(1.0f, "Exposure"));
  // Both copies damaged.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "catalogue.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "UPDATE photo_edits SET adjustments_json = '{'", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  const fs::path sidecar = photo.string() + ".sidecar.json";
  std::ofstream(sidecar, std::ios::trunc) << "{ damaged";

  auto opened = open_photo_document(s(), photo);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->adjustments.exposure, 0.0f);
  auto refused = commit(2.0f, "Exposure");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind(kEditNotSavedPrefix, 0), 0u) << refused.error();
  EXPECT_EQ(file_text(sidecar), "{ damaged");
}

// A stored history whose numbers lie beyond a 32-bit float (a sidecar from another program, or
// edited by hand) reads them as infinities. The next save must still write a stored edit that the
// next run can read: an infinity written out would be a JSON null, which no reader takes back.
TEST_F(Saves, HistoryNumbersBeyondRangeAreSavedReadable) {
  const fs::path sidecar = photo.string() + ".sidecar.json";
  std::ofstream(sidecar, std::ios::trunc)
      << R"({"schemaVersion":1,"photoFilename":"photo.jpg","updatedAtMs":1000,)"
         R"("culling":{"rating":2,"flag":"none","colorLabel":"none"},"adjustments":{},)"
         R"("history":[{"label":"Original","adjustments":{}},)"
         R"({"label":"Wild","adjustments":{"exposure":1e300,"contrast":-1e300}},)"
         R"({"label":"Calm","adjustments":{"exposure":0.5}}],"historyCursor":2})";
  auto opened = open_photo_document(s(), photo);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_EQ((*s()->document.lock())->history.entries().size(), 3u);
  ASSERT_TRUE(commit(1.0f, "Exposure"));

  start_studio();
  auto stored = store->load_photo_edit(photo.string());
  ASSERT_TRUE(stored.has_value()) << stored.error().to_string();
  ASSERT_TRUE(stored->has_value());
  ASSERT_EQ((**stored).history.size(), 4u);
  const contracts::PreviewAdjustments& wild = (**stored).history[1].adjustments;
  EXPECT_TRUE(std::isfinite(wild.exposure) && std::isfinite(wild.contrast));
  auto reopened = open_photo_document(s(), photo);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(reopened->adjustments.exposure, 1.0f);
  EXPECT_EQ(reopened->culling.rating, 2u);
  EXPECT_TRUE(commit(1.5f, "Exposure")) << "the reopened photo's edit is saved again";
}

TEST_F(Saves, CommitWithTheCatalogueLockedFailsAndStillWritesTheSidecar) {
  ASSERT_TRUE(open_photo_document(s(), photo));
  ASSERT_TRUE(commit(1.0f, "Exposure"));

  // A second studio (or any program) holding the catalogue's write lock.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "catalogue.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto failed = commit(2.0f, "More exposure");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().rfind("Edit not saved: Session storage error: ", 0), 0u)
      << failed.error();
  // The edit is in the studio and in the sidecar, which the next opening reads (it is newer).
  EXPECT_EQ((*s()->document.lock())->adjustments.exposure, 2.0f);
  auto sidecar =
      contracts::PhotoSidecar::read_json_text(file_text(photo.string() + ".sidecar.json"));
  ASSERT_TRUE(sidecar.has_value());
  EXPECT_EQ(sidecar->adjustments.exposure, 2.0f);
  start_studio();
  auto reopened = open_photo_document(s(), photo);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->adjustments.exposure, 2.0f);
}

TEST_F(Saves, AnOlderSnapshotWrittenLastIsDropped) {
  ASSERT_TRUE(open_photo_document(s(), photo));
  // Two windows commit; the first one's save reaches the disk last.
  auto first = take_save_snapshot(s(), [](EditHistory& h) {
    PreviewAdjustments a;
    a.exposure = 1;
    h.push("First", a);
  });
  auto second = take_save_snapshot(s(), [](EditHistory& h) {
    PreviewAdjustments a;
    a.exposure = 2;
    h.push("Second", a);
  });
  ASSERT_TRUE(first && second);
  PreviewAdjustments newest;
  newest.exposure = 2;
  ASSERT_TRUE(write_save_snapshot(s(), *second, newest));
  PreviewAdjustments older;
  older.exposure = 1;
  ASSERT_TRUE(write_save_snapshot(s(), *first, older));
  auto stored = store->load_photo_edit(photo.string());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((**stored).adjustments.exposure, 2.0f);
  EXPECT_EQ((**stored).history.size(), 3u);
  EXPECT_EQ((**stored).history_cursor, 2u);
}

// A save that runs while another photo opens pairs one photo's path with that photo's edit, and
// a save that began before the open writes nothing: otherwise the first photo's history would be
// stored under the second photo's path.
TEST_F(Saves, SavesRacingAnOpenNeverPairOnePhotosPathWithAnothersEdit) {
  const fs::path second = dir / "second.jpg";
  fs::copy_file(photo, second);
  ASSERT_TRUE(open_photo_document(s(), photo));
  ASSERT_TRUE(commit(1.0f, "First photo's edit"));
  const std::uint64_t begun_on_first = document_generation(s());

  // A save in the middle of the open, the second photo decoded but not yet in place.
  std::optional<PhotoSaveSnapshot> midway;
  set_photo_open_midpoint([&] { midway = take_save_snapshot(s()); });
  auto opened = open_photo_document(s(), second);
  set_photo_open_midpoint({});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_TRUE(midway.has_value());
  EXPECT_EQ(midway->path, photo.string());
  ASSERT_EQ(midway->entries.size(), 2u);
  EXPECT_EQ(midway->entries[1].label, "First photo's edit");

  // A command that read its settings while the first photo was open saves nothing now.
  PreviewAdjustments first_settings;
  first_settings.exposure = 1.0f;
  EXPECT_TRUE(persist_photo_state(s(), first_settings, begun_on_first));
  EXPECT_FALSE(take_save_snapshot(
      s(), [](EditHistory& h) { h.push("Late", PreviewAdjustments{}); }, begun_on_first));
  EXPECT_EQ((*s()->document.lock())->history.entries().size(), 1u);

  auto stored = store->load_photo_edit(second.string());
  ASSERT_TRUE(stored.has_value());
  if (*stored) {
    for (const auto& entry : (**stored).history) EXPECT_NE(entry.label, "First photo's edit");
    EXPECT_EQ((**stored).adjustments.exposure, 0.0f);
  }
  // The first photo keeps its own edit, and saves of the second photo go on as usual.
  auto first = store->load_photo_edit(photo.string());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((**first).adjustments.exposure, 1.0f);
  ASSERT_TRUE(commit(0.5f, "Second photo's edit"));
  auto later = store->load_photo_edit(second.string());
  ASSERT_TRUE(later && *later);
  EXPECT_EQ((**later).history.size(), 2u);
  EXPECT_EQ((**later).adjustments.exposure, 0.5f);
}

// A second switch while a photo opens (a merge result opened meanwhile): the save in between
// finds the merge result, which has no file, and writes nothing; the photo that opens last keeps
// its own edit only.
TEST_F(Saves, ASaveWhileTwoSwitchesOverlapWritesNothing) {
  const fs::path second = dir / "second.jpg";
  fs::copy_file(photo, second);
  ASSERT_TRUE(open_photo_document(s(), photo));
  ASSERT_TRUE(commit(1.0f, "First photo's edit"));
  const std::uint64_t before = document_generation(s());

  std::optional<PhotoSaveSnapshot> midway;
  set_photo_open_midpoint([&] {
    auto merged = ImageRgba8::from_raw(8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 128));
    ASSERT_TRUE(merged.has_value());
    ASSERT_TRUE(open_merge_result_as_document(s(), std::move(*merged), "merged.png", "png"));
    midway = take_save_snapshot(s());
  });
  auto opened = open_photo_document(s(), second);
  set_photo_open_midpoint({});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_FALSE(midway.has_value())
      << "a save took " << midway->path << " with " << midway->entries.size() << " entries";
  EXPECT_EQ(document_generation(s()), before + 2);
  ASSERT_TRUE(commit(0.5f, "Second photo's edit"));
  auto later = store->load_photo_edit(second.string());
  ASSERT_TRUE(later && *later);
  for (const auto& entry : (**later).history) EXPECT_NE(entry.label, "First photo's edit");
}

TEST_F(Saves, StoredHistoryStaysBoundedAndReadable) {
  ASSERT_TRUE(open_photo_document(s(), photo));
  // A photo edited for a long time: 1,500 entries and steps as the commits would have made them.
  for (int i = 1; i <= 1500; ++i) {
    PreviewAdjustments edit;
    edit.exposure = static_cast<float>(i % 2 == 0 ? 1 : -1) * 0.001f * static_cast<float>(i);
    (*s()->document.lock())->history.push("Step", edit);
    record_timeline_step(s(), settings_step("Step", "develop", edit));
  }
  PreviewAdjustments edit;
  edit.exposure = 2;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), edit, "Step", std::nullopt));
  const std::size_t sidecar_size = fs::file_size(photo.string() + ".sidecar.json");
  edit.exposure = 3;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), edit, "Step", std::nullopt));
  // The save of the next commit writes as much, not more.
  EXPECT_LE(fs::file_size(photo.string() + ".sidecar.json"), sidecar_size + 64);
  auto stored = store->load_photo_edit(photo.string());
  ASSERT_TRUE(stored && *stored);
  ASSERT_EQ((**stored).history.size(), EditHistory::kMaxEditsKept + 1);
  EXPECT_EQ((**stored).history.front().label, "Original");
  EXPECT_EQ((**stored).history_cursor, EditHistory::kMaxEditsKept);
  EXPECT_EQ((**stored).history.back().adjustments.exposure, 3.0f);
  EXPECT_FLOAT_EQ((**stored).history[1].adjustments.exposure, -1.343f);
}

TEST(EditHistoryBound, PushesAndRestoresKeepOriginalAndTheNewest) {
  EditHistory history;
  for (int i = 1; i <= 1500; ++i) {
    PreviewAdjustments a;
    a.warmth = static_cast<float>(i % 100);
    a.exposure = static_cast<float>(i) / 1000.0f;
    history.push("e" + std::to_string(i), a);
  }
  ASSERT_EQ(history.entries().size(), EditHistory::kMaxEditsKept + 1);
  EXPECT_EQ(history.entries().front().label, "Original");
  EXPECT_EQ(history.entries()[1].label, "e1341");
  EXPECT_EQ(history.current().label, "e1500");

  struct Case {
    std::size_t stored_entries;
    std::size_t stored_cursor;
    std::size_t entries;
    std::size_t cursor;
  };
  for (const Case c : {Case{0, 0, 1, 0}, Case{3, 9, 3, 2}, Case{1500, 1499, 161, 160},
                       Case{1500, 1400, 161, 61}, Case{1500, 5, 161, 1}, Case{1500, 0, 161, 0}}) {
    std::vector<contracts::EditCommand> stored;
    for (std::size_t i = 0; i < c.stored_entries; ++i) {
      stored.push_back({i == 0 ? "Original" : "e" + std::to_string(i), {}});
    }
    EditHistory restored;
    restored.restore(stored, c.stored_cursor);
    EXPECT_EQ(restored.entries().size(), c.entries) << c.stored_entries << "/" << c.stored_cursor;
    EXPECT_EQ(restored.cursor(), c.cursor) << c.stored_entries << "/" << c.stored_cursor;
    EXPECT_EQ(restored.entries().front().label, "Original");
  }
}

TEST_F(Saves, OpeningAPhotoRemovesLeftoversBesideIt) {
  const fs::path leftover =
      photo.string() + ".sidecar.json.tmp." + std::to_string(dead_pid()) + "-q1w2e3";
  std::ofstream(leftover) << "{";
  const fs::path killed =
      support::testing::write_killed_before_rename(photo.string() + ".sidecar.json", "{");
  ASSERT_TRUE(fs::exists(killed));
  ASSERT_TRUE(open_photo_document(s(), photo));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(killed));
}

TEST(FallbackCatalogue, DiagnosticsTellWhyAndWhere) {
  char tmpl[] = "/tmp/zavren-fallback-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path data_dir = root / "data";
  std::ofstream(data_dir) << "a file where the data folder should be";
  fs::create_directory(root / "tmp");
  auto opened = session_store::SessionStore::open_catalogue(data_dir, root / "tmp");
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE((*opened)->is_fallback());
  AppEngineState state =
      AppEngineState::create(start_engines(*opened), RenderGraph::develop_chain());
  auto report = build_diagnostics(state, nullptr);
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(report->catalogue_fallback.has_value());
  EXPECT_NE(report->catalogue_fallback->find("Failed creating DB dir"), std::string::npos);
  EXPECT_NE(report->catalogue_fallback->find("zavren_sessions_fallback.db"), std::string::npos);

  auto normal = session_store::SessionStore::open_file(root / "tmp" / "normal.db");
  ASSERT_TRUE(normal.has_value());
  AppEngineState normal_state =
      AppEngineState::create(start_engines(*normal), RenderGraph::develop_chain());
  EXPECT_FALSE(build_diagnostics(normal_state, nullptr)->catalogue_fallback.has_value());
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zavren::backend
