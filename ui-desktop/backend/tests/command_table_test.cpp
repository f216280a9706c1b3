/*
 * Checks the command path from the table to the log. The first tests read the static table through
 * command_table and find_command. The next ones send a BridgeCall to a Dispatcher and compare the
 * answer collected by a sink, first with an empty handler set to reach the argument errors, then
 * with small handlers that fail in different ways. WarningLines collects the warnings those
 * failures leave, and it lives for the whole process, so a test empties it before it counts lines.
 * The last test builds CommandArgs by hand, without a dispatcher.
 */
#include "zavren/backend/command_table.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "answer_helpers.hpp"
#include "zavren/backend/command_args.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::backend {
namespace {

namespace json = contracts::json;

// Walks the table once and checks each row against its neighbour and against the rules of its
// mode.
TEST(CommandTable, NamesAreSortedUniqueAndWellFormed) {
  const auto table = command_table();
  std::size_t sync = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CommandSpec& c = table[i];
    if (i > 0) {
      // Strictly smaller than the row before, so one comparison per pair proves both the order of
      // the whole table and that no name occurs twice.
      EXPECT_LT(table[i - 1].name, c.name);
    }
    // The length bounds are inclusive: names of 9 and of 32 characters pass.
    EXPECT_GE(c.name.size(), 9u) << c.name;
    EXPECT_LE(c.name.size(), 32u) << c.name;
    EXPECT_TRUE(std::all_of(c.name.begin(), c.name.end(), [](char ch) {
      return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
    })) << c.name;
    // A Sync row may neither emit a frame nor have a job failure prefix, since that prefix
    // introduces the text of a job that threw.
    if (c.mode == CommandMode::Sync) {
      ++sync;
      EXPECT_FALSE(c.emits_frame) << c.name;
      EXPECT_TRUE(c.job_failure_prefix.empty()) << c.name;
    } else if (c.name != "detach_panel" && c.name != "redock_panel") {
      // Rows of the other mode need a prefix, except the two panel commands named in the
      // condition, which may leave it empty.
      EXPECT_FALSE(c.job_failure_prefix.empty()) << c.name;
    }
  }
  // The totals are pinned, so adding, removing or switching the mode of a command means changing
  // these numbers too. With 126 rows and 31 of them Sync, 95 are left for the other mode.
  EXPECT_EQ(table.size(), 126u);
  EXPECT_EQ(sync, 31u);
}

// A name with its last letter missing, a capital, a trailing blank or no characters finds nothing:
// there is no prefix match, case folding or trimming.
TEST(CommandTable, LookupIsExact) {
  EXPECT_NE(find_command("layers_get_state"), nullptr);
  EXPECT_EQ(find_command("layers_get_stat"), nullptr);
  EXPECT_EQ(find_command("Get_diagnostics"), nullptr);
  EXPECT_EQ(find_command("get_diagnostics "), nullptr);
  EXPECT_EQ(find_command(""), nullptr);
  const CommandSpec* rotate = find_command("rotate_current_image");
  ASSERT_NE(rotate, nullptr);
  EXPECT_EQ(rotate->mode, CommandMode::Async);
  EXPECT_TRUE(rotate->emits_frame);
  // The prefix ends in a colon and a blank because the exception's text follows it directly, as in
  // "Worker task error: decoder gave up" in the log test below.
  EXPECT_EQ(rotate->job_failure_prefix, "Rotate image worker error: ");
  EXPECT_EQ(find_command("open_image_file")->job_failure_prefix, "Worker task error: ");
  EXPECT_EQ(find_command("get_ai_status_and_modules")->job_failure_prefix,
            "AI worker task error: ");
}

// The dispatcher's answer to one call with no command bodies at all: "ok" when the arguments
// were read (the body would have run), else the error text.
std::string check(std::string_view command, std::string_view args_text) {
  auto args = json::Value::parse(args_text);
  EXPECT_TRUE(args.has_value()) << args_text;
  // The empty handler set is what makes the probe work: a call whose arguments are read ends with
  // the not-available message, while a bad argument ends earlier with its own text.
  Dispatcher dispatcher(
      Dispatcher::Services{AppEngineState::create(AppEngines{}, RenderGraph{}), nullptr, nullptr},
      CommandHandlers{}, 1, 1);
  auto sink = std::make_shared<testing::CollectingSink>();
  BridgeCall call{"main", std::string(command), *args, BridgeReply(sink, "1")};
  dispatcher.deliver(std::move(call));
  auto answer = json::Value::parse(sink->wait_one());
  EXPECT_TRUE(answer.has_value());
  const json::Value* error = answer->find("error");
  // An answer without an error text gives a marker that no case expects, so a command that
  // unexpectedly succeeds fails its case.
  if (error == nullptr || error->as_string() == nullptr) return "<no error>";
  if (*error->as_string() == not_available_message(command)) return "ok";
  return *error->as_string();
}

// Pins the full error text, since the key, the command and the reason are all part of what the
// page receives.
TEST(Dispatcher, ArgumentErrorsCarryTheWrapperTexts) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  };
  // The cases sit on the edges of the argument types. 2147483648 is one more than the largest i32,
  // and 60.0 is refused as a usize although it is a whole number. Null passes for `strength`,
  // `enabled` and `maker` but not for `path`. For `payload` a null value passes while a missing
  // key does not. Unknown keys, as in the undo_edit case, are ignored.
  const Case cases[] = {
      {"timeline_jump_to", R"({"index":2})", "ok"},
      {"timeline_jump_to", R"({"index":2.5})",
       "invalid args `index` for command `timeline_jump_to`: invalid type: floating point `2.5`, "
       "expected usize"},
      {"timeline_jump_to", R"({"index":-1})",
       "invalid args `index` for command `timeline_jump_to`: invalid value: integer `-1`, expected "
       "usize"},
      {"rotate_current_image", R"({"deltaDeg":"90"})",
       "invalid args `deltaDeg` for command `rotate_current_image`: invalid type: string \"90\", "
       "expected i32"},
      {"rotate_current_image", R"({"deltaDeg":2147483648})",
       "invalid args `deltaDeg` for command `rotate_current_image`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"brush_update_stroke", R"({})",
       "invalid args `strokeId` for command `brush_update_stroke`: command brush_update_stroke "
       "missing required key strokeId"},
      {"brush_update_stroke", R"({"strokeId":"s","strength":null,"enabled":null})", "ok"},
      {"brush_update_stroke", R"({"strokeId":"s","enabled":"yes"})",
       "invalid args `enabled` for command `brush_update_stroke`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"pick_wb_eyedropper", R"({"normX":0,"normY":0.5})", "ok"},
      {"undo_edit", R"({"anything":[1,2,3]})", "ok"},
      {"optics_search_cameras", R"({"query":"x","limit":60.0})",
       "invalid args `limit` for command `optics_search_cameras`: invalid type: floating point "
       "`60.0`, expected usize"},
      {"optics_search_lenses", R"({"query":"x","maker":null})", "ok"},
      {"broadcast_ui_preferences", R"({"payload":null})", "ok"},
      {"broadcast_ui_preferences", R"({})",
       "invalid args `payload` for command `broadcast_ui_preferences`: command "
       "broadcast_ui_preferences missing required key payload"},
      {"set_engine_mode", R"({"mode":"turbo"})",
       "invalid args `mode` for command `set_engine_mode`: unknown variant `turbo`, expected "
       "`pure_math` or `local_ai_offline`"},
      {"save_custom_one_click_recipe",
       R"({"name":"n","category":"c","childSafe":"true","adjustments":{}})",
       "invalid args `childSafe` for command `save_custom_one_click_recipe`: invalid type: string "
       "\"true\", expected a boolean"},
      {"inspect_path_kind", R"({"path":null})",
       "invalid args `path` for command `inspect_path_kind`: invalid type: null, expected a "
       "string"},
      // Only the first failing argument in declared order is reported.
      {"load_loupe_1to1", R"({"path":1,"centerX":"x"})",
       "invalid args `path` for command `load_loupe_1to1`: invalid type: integer `1`, expected a "
       "string"},
      {"matte_refine_add_stroke",
       R"({"keepSubject":true,"radius":1,"softness":1,"points":[[1,2],[3]]})",
       "invalid args `points` for command `matte_refine_add_stroke`: invalid length 1, expected an "
       "array of length 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.command, c.args), c.expected) << c.command << " " << c.args;
  }
}

// The studio log's warnings of the backend, from the moment the collector is first used.
class WarningLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The static local is initialised once, so the sink is installed a single time however many
  // tests ask for it, and the shared pointer keeps it alive until the process ends.
  static std::shared_ptr<WarningLines> instance() {
    static std::shared_ptr<WarningLines> lines = [] {
      auto l = std::make_shared<WarningLines>();
      support::install_log_sink(l);
      return l;
    }();
    return lines;
  }
  // Hands over the lines and leaves the list empty, so the next call returns just what was logged
  // in between. It takes the same mutex_ that base_sink holds while sink_it_ runs.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

 protected:
  // base_sink calls this with mutex_ already held. Locking it here again would deadlock, as
  // std::mutex is not recursive.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level < spdlog::level::warn ||
        std::string_view(msg.logger_name.data(), msg.logger_name.size()) !=
            support::log_target_name(support::LogTarget::StudioLib))
      return;
    // The payload is a view that is valid during this call, so it is copied. It is the bare
    // message without the time and level of a log pattern, which lets the tests compare whole
    // lines.
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  // Nothing is buffered for an outer target, but base_sink declares this pure virtual.
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

TEST(Dispatcher, EveryFailedCommandIsLoggedWithItsNameAndErrorButNotItsArguments) {
  auto log = WarningLines::instance();
  CommandHandlers handlers;
  // A sync body that returns an error; its text is logged as it stands.
  handlers.set_sync("get_diagnostics", [](const CommandContext&, const CommandArgs&) {
    return CommandOutcome(Err(std::string("diagnostics unreadable")));
  });
  // The one handler here that succeeds, to show that success leaves no warning.
  handlers.set_sync("inspect_path_kind", [](const CommandContext&, const CommandArgs&) {
    return CommandOutcome(CommandValue::of_json("null"));
  });
  // The job returns its error, and such a text gets no job failure prefix: the expected line goes
  // straight from "failed: " to "I/O error".
  handlers.set_async("open_session_folder", [](const CommandContext&, const CommandArgs&) {
    return Result<BlockingJob, std::string>(BlockingJob(
        []() -> CommandOutcome { return Err(std::string("I/O error: No space left on device")); }));
  });
  // The job throws instead, so the exception's text comes back behind the prefix from the
  // command's table row.
  handlers.set_async("open_image_file", [](const CommandContext&, const CommandArgs&) {
    return Result<BlockingJob, std::string>(
        BlockingJob([]() -> CommandOutcome { throw std::runtime_error("decoder gave up"); }));
  });
  Dispatcher dispatcher(
      Dispatcher::Services{AppEngineState::create(AppEngines{}, RenderGraph{}), nullptr, nullptr},
      std::move(handlers), 1, 1);
  // Waits for the answer before returning. The caller takes the log lines right after, which
  // relies on the warning being written before the answer reaches the sink.
  auto run = [&](std::string_view command, std::string_view args) {
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher.deliver(BridgeCall{"main", std::string(command), testing::parse(std::string(args)),
                                  BridgeReply(sink, "1")});
    (void)sink->wait_one();
  };
  (void)log->take();
  struct Case {
    const char* command;
    const char* args;
    std::string logged;  // empty: nothing is logged
  };
  const Case cases[] = {
      {"inspect_path_kind", R"({"path":"/secret/place"})", ""},
      {"get_diagnostics", "{}", "Command get_diagnostics failed: diagnostics unreadable"},
      {"open_session_folder", R"({"folderPath":"/shoots/private"})",
       "Command open_session_folder failed: I/O error: No space left on device"},
      {"open_image_file", R"({"path":"/shoots/private/a.jpg"})",
       "Command open_image_file failed: Worker task error: decoder gave up"},
      {"no_such_command", R"({"path":"/shoots/private"})",
       "Command no_such_command failed: Command no_such_command not found"},
      {"rotate_current_image", R"({"deltaDeg":"90"})",
       "Command rotate_current_image failed: invalid args `deltaDeg` for command "
       "`rotate_current_image`: invalid type: string \"90\", expected i32"},
      {"undo_edit", "{}",
       "Command undo_edit failed: Command undo_edit is not available in this build"},
      // A name from the page cannot start a line of its own in the log.
      {"no_such\n[warn] forged", "{}",
       "Command no_such\\x0a[warn] forged failed: Command no_such\\x0a[warn] forged not found"},
  };
  for (const Case& c : cases) {
    run(c.command, c.args);
    const std::vector<std::string> lines = log->take();
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty()) << c.command;
      continue;
    }
    // Exactly one line per failure: a second warning for the same call would fail here, and
    // stopping keeps lines[0] valid.
    ASSERT_EQ(lines.size(), 1u) << c.command;
    EXPECT_EQ(lines[0], c.logged);
    // The folders under /shoots were passed as arguments, so finding them in the line would mean
    // the arguments had leaked into the log.
    EXPECT_EQ(lines[0].find("/shoots"), std::string::npos) << lines[0];
  }

  // A very long name is cut in the log; the answer keeps it whole.
  {
    const std::string name(100000, 'n');
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher.deliver(BridgeCall{"main", name, testing::parse("{}"), BridgeReply(sink, "1")});
    EXPECT_NE(testing::error_of(sink->wait_one()).find(name), std::string::npos);
    const std::vector<std::string> lines = log->take();
    ASSERT_EQ(lines.size(), 1u);
    // The failure line names the command twice, once itself and once inside the error text, and
    // both together must stay under this bound.
    EXPECT_LT(lines[0].size(), 1200u);
  }

  // A very long error is cut in the log (at a character boundary); the answer keeps it whole.
  CommandHandlers long_error;
  long_error.set_sync("get_diagnostics", [](const CommandContext&, const CommandArgs&) {
    return CommandOutcome(Err(std::string(5000, 'x') + "é"));
  });
  // The first dispatcher was given its handlers by move, so the long error needs a dispatcher of
  // its own.
  Dispatcher second(
      Dispatcher::Services{AppEngineState::create(AppEngines{}, RenderGraph{}), nullptr, nullptr},
      std::move(long_error), 1, 1);
  auto sink = std::make_shared<testing::CollectingSink>();
  second.deliver(
      BridgeCall{"main", "get_diagnostics", testing::parse("{}"), BridgeReply(sink, "1")});
  // 5000 times x plus the two UTF-8 bytes of é make 5002 bytes, so the answer lost nothing.
  EXPECT_EQ(testing::error_of(sink->wait_one()).size(), 5002u);
  const std::vector<std::string> lines = log->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 1100u);
}

// A body takes the value the dispatcher read, without reading the JSON again; a second read of
// the same key reads the JSON.
TEST(CommandArgs, TakeTheDispatchersValuesOnce) {
  // The JSON says 1.0 and the value read beforehand says 2.0, so the exposure that comes back
  // tells which source was used.
  auto tree = json::Value::parse(R"({"adjustments":{"exposure":1.0}})");
  ASSERT_TRUE(tree.has_value());
  bridge_records::ReadArgs read;
  contracts::PreviewAdjustments already;
  already.exposure = 2.0f;
  // The std::any holds exactly the type that required is asked for below; an any_cast to another
  // type would not find it.
  read.add("adjustments", std::any(already));
  const CommandArgs args("apply_preview_adjustments", *tree, std::move(read));
  auto first = args.required<contracts::PreviewAdjustments>("adjustments");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->exposure, 2.0f);
  // The prepared value is spent by now, so the same key falls back to the JSON and gives 1.0.
  auto again = args.required<contracts::PreviewAdjustments>("adjustments");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->exposure, 1.0f);
}

}  // namespace
}  // namespace zavren::backend
