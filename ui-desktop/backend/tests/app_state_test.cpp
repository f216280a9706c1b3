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
  EXPECT_EQ(**state->document.compare_section.lock(), contracts::DevelopSection::All);
  EXPECT_EQ(**state->document.culling.lock(), contracts::PhotoCullingState{});
  EXPECT_EQ(**state->document.rotation.lock(), 0);
  EXPECT_EQ(**state->develop.adjustments.lock(), contracts::PreviewAdjustments{});
  {
    auto history = state->develop.history.lock();
    ASSERT_TRUE(history);
    EXPECT_EQ((*history)->entries().size(), 1u);
    EXPECT_EQ((*history)->current().label, "Original");
  }
  EXPECT_EQ((*state->develop.graph.lock())->size(), 8u);
  EXPECT_TRUE((*state->develop.timeline.lock())->empty());
  EXPECT_EQ(**state->develop.timeline_cursor.lock(), 0u);
  EXPECT_TRUE((*state->editing.brush_strokes.lock())->empty());
  EXPECT_FALSE((*state->document.meta.lock())->has_value());
  EXPECT_FALSE((*state->document.source.lock())->has_value());
  EXPECT_FALSE((*state->workflow.session.lock())->has_value());
  EXPECT_FALSE((*state->editing.layers.lock())->has_value());
  EXPECT_FALSE(**state->editing.selection_overlay.lock());
}

TEST(AppEngineState, HandlesShareOneRecordThatOutlivesTheCreator) {
  std::optional<AppEngineState> copy;
  {
    AppEngineState state = AppEngineState::create(AppEngines{}, RenderGraph{});
    copy = state;
    **state->document.rotation.lock() = 90;
  }
  EXPECT_EQ(copy->use_count(), 1);
  EXPECT_EQ(**(*copy)->document.rotation.lock(), 90);
}

// The group clears go on past a marked lock: the fields after it are still cleared.
TEST(AppEngineState, GroupClearsPassOverAMarkedLock) {
  AppEngineState state = AppEngineState::create(AppEngines{}, RenderGraph{});
  contracts::PreviewAdjustments warm;
  warm.warmth = 20.0f;
  (*state->develop.timeline.lock())->emplace_back();
  **state->develop.timeline_base.lock() = warm;
  testing::poison(state->develop.timeline_cursor);
  state->develop.clear_timeline();
  EXPECT_TRUE((*state->develop.timeline.lock())->empty());
  EXPECT_EQ(**state->develop.timeline_base.lock(), contracts::PreviewAdjustments{});

  (*state->editing.brush_strokes.lock())->emplace_back();
  **state->editing.selection_overlay.lock() = true;
  testing::poison(state->editing.selection);
  state->editing.clear_strokes_and_selection();
  EXPECT_TRUE((*state->editing.brush_strokes.lock())->empty());
  EXPECT_FALSE(**state->editing.selection_overlay.lock());
}

// A job that fails while holding a field lock marks it for the rest of the run: the command
// that reports that lock keeps failing with its text, the fallback readers go on with neutral
// values, and commands on other fields keep working.
TEST(AppEngineState, FailedHolderMarksItsLockForTheRestOfTheRun) {
  CommandHandlers handlers = testing::test_handlers();
  handlers.set_async("clear_ai_mask_cache", [](const CommandContext& ctx, const CommandArgs&) {
    return Result<BlockingJob, std::string>(BlockingJob([state = ctx.state]() -> CommandOutcome {
      auto session = state->workflow.session.lock();
      auto timeline = state->develop.timeline.lock();
      TimelineStep step;
      step.id = "op-1";
      step.label = "Exposure";
      step.kind = "develop";
      (*timeline)->push_back(step);
      throw std::runtime_error("disk vanished");
    }));
  });
  testing::RunningStudio studio(std::move(handlers));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);

  auto answer = main->call("clear_ai_mask_cache", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"id":1,"ok":false,"error":"AI worker task error: disk vanished"})");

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
