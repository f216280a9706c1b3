/*
 * Checks the shared record behind an engine state handle: the values it starts with, how long it
 * lives, what its clearing functions empty and what a failed lock holder leaves behind. The first
 * three tests use the types directly; the last sends commands to a running studio, so the failure
 * passes through real command handling. A field is reached by locking it: the first dereference
 * opens the lock's result, the second goes through the guard to the value.
 */
#include "zavren/backend/app_state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "bridge_test_client.hpp"
#include "poisoned_lock.hpp"
#include "studio_fixture.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::backend {
namespace {

namespace json = contracts::json;

TEST(AppEngineState, StartValues) {
  AppEngineState state = AppEngineState::create(AppEngines{}, RenderGraph::develop_chain());
  EXPECT_EQ(**state->mode.lock(), bridge_records::EngineMode::LocalAiOffline);
  EXPECT_EQ((*state->document.lock())->compare_section, contracts::DevelopSection::All);
  EXPECT_EQ((*state->document.lock())->culling, contracts::PhotoCullingState{});
  EXPECT_EQ((*state->document.lock())->rotation, 0);
  EXPECT_EQ((*state->document.lock())->adjustments, contracts::PreviewAdjustments{});
  {
    // A named guard holds the document until the closing brace, which releases it before the later
    // checks lock it again. The one-line checks release theirs at the semicolon.
    auto history = state->document.lock();
    ASSERT_TRUE(history);
    // The history begins with one entry for the untouched photo, while the timeline begins with no
    // steps and its cursor at 0.
    EXPECT_EQ((*history)->history.entries().size(), 1u);
    EXPECT_EQ((*history)->history.current().label, "Original");
  }
  EXPECT_EQ((*state->graph.lock())->size(), 8u);
  EXPECT_TRUE((*state->document.lock())->timeline.empty());
  EXPECT_EQ((*state->document.lock())->timeline_cursor, 0u);
  EXPECT_TRUE((*state->document.lock())->brush_strokes.empty());
  EXPECT_FALSE((*state->document.lock())->meta.has_value());
  EXPECT_FALSE((*state->document.lock())->source.has_value());
  // Asks the optional inside the guard, not the lock's result: the lock succeeds and no session is
  // set.
  EXPECT_FALSE((*state->workflow.session.lock())->has_value());
  EXPECT_FALSE((*state->document.lock())->layers.has_value());
  EXPECT_FALSE((*state->document.lock())->selection_overlay);
}

TEST(AppEngineState, HandlesShareOneRecordThatOutlivesTheCreator) {
  std::optional<AppEngineState> copy;
  {
    AppEngineState state = AppEngineState::create(AppEngines{}, RenderGraph{});
    copy = state;
    (*state->document.lock())->rotation = 90;
  }
  // The inner handle is gone, so the count falls from 2 to 1. The rotation was written after the
  // copy, so reading 90 here proves one shared record.
  EXPECT_EQ(copy->use_count(), 1);
  EXPECT_EQ((*(*copy)->document.lock())->rotation, 90);
}

// The group clears empty every part of their group.
TEST(AppEngineState, GroupClearsEmptyTheirParts) {
  OpenDocument doc;
  contracts::PreviewAdjustments warm;
  warm.warmth = 20.0f;
  doc.timeline.emplace_back();
  doc.timeline_cursor = 1;
  // A base other than the default, so that the check after clearing can tell a reset from a value
  // left alone.
  doc.timeline_base = warm;
  doc.clear_timeline();
  EXPECT_TRUE(doc.timeline.empty());
  EXPECT_EQ(doc.timeline_cursor, 0u);
  EXPECT_EQ(doc.timeline_base, contracts::PreviewAdjustments{});

  doc.brush_strokes.emplace_back();
  doc.selection = SelectionMask{1, 1, {255}};
  doc.selection_overlay = true;
  doc.clear_strokes_and_selection();
  EXPECT_TRUE(doc.brush_strokes.empty());
  EXPECT_FALSE(doc.selection);
  EXPECT_FALSE(doc.selection_overlay);
}

// A job that fails while holding a field lock marks it for the rest of the run: the command
// that reports that lock keeps failing with its text, the fallback readers go on with neutral
// values, and commands on other fields keep working.
TEST(AppEngineState, FailedHolderMarksItsLockForTheRestOfTheRun) {
  CommandHandlers handlers = testing::test_handlers();
  handlers.set_async("clear_ai_mask_cache", [](const CommandContext& ctx, const CommandArgs&) {
    // The job holds its own handle, so the record stays alive until the job has run.
    return Result<BlockingJob, std::string>(BlockingJob([state = ctx.state]() -> CommandOutcome {
      // Both guards are still held when the exception unwinds the job, so the session and the
      // document are both marked.
      auto session = state->workflow.session.lock();
      auto timeline = state->document.lock();
      TimelineStep step;
      step.id = "op-1";
      step.label = "Exposure";
      step.kind = "develop";
      (*timeline)->timeline.push_back(step);
      throw std::runtime_error("disk vanished");
    }));
  });
  testing::RunningStudio studio(std::move(handlers));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);

  auto answer = main->call("clear_ai_mask_cache", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"id":1,"ok":false,"error":"AI worker task error: disk vanished"})");

  // The second round shows that reporting the failure does not lift the mark.
  for (int round = 0; round < 2; ++round) {
    answer = main->call("get_current_session_folder", "{}");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find(R"("ok":false,"error":"Session lock poisoned")"), std::string::npos)
        << *answer;
  }
  // The timeline state never fails: the marked timeline reads as empty.
  answer = main->call("timeline_get_state", "{}");
  ASSERT_TRUE(answer);
  auto parsed = json::Value::parse(*answer);
  ASSERT_TRUE(parsed);
  const json::Value* result = parsed->find("result");
  ASSERT_TRUE(result && result->find("steps"));
  // The job had added step "op-1" before it threw, yet the reply lists none.
  EXPECT_EQ(result->find("steps")->to_compact(), "[]");
  EXPECT_EQ(result->find("total")->to_compact(), "0");
  EXPECT_EQ(result->find("canUndo")->to_compact(), "false");
  EXPECT_EQ(result->find("canRedo")->to_compact(), "false");

  answer = main->call("inspect_path_kind", R"({"path":"/"})");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("isDirectory":true,"parentFolder":"/")"), std::string::npos) << *answer;
}

}  // namespace
}  // namespace zavren::backend
