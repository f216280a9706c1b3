// Typed edit requests over the loopback socket on the Canon CR2: a request changes the frame and
// records one timeline step with its label, undo restores the photo, and "improve everything"
// runs the automatic correction with its explanations.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "answer_helpers.hpp"
#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;

const fs::path kFixtures = ZAVREN_FIXTURES_DIR;
constexpr auto kLong = std::chrono::seconds(60);

// A folder of its own for one test. The test declares it before the store and the studio, so it is
// destroyed after both, and the catalogue file is removed only once nothing in the test has it
// open.
struct TempFolder {
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/zavren-prompt-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload reports a failed delete through ec. The throwing overload could end
    // the test program from inside a destructor.
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Reads a list of strings by key. A missing key or a value that is not an array gives an empty
// list, and items that are not strings are skipped, so an empty result alone does not prove that
// the key was there.
std::vector<std::string> texts(const json::Value& v, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* list = v.find(key);
  if (list == nullptr || list->as_array() == nullptr) return out;
  for (const json::Value& item : *list->as_array()) {
    if (item.as_string()) out.push_back(*item.as_string());
  }
  return out;
}

// Asks the studio for its timeline over the same connection and returns the labels in the order of
// the steps. A failed call is recorded as a test failure and gives an empty list, because an
// ASSERT cannot be used in a function that returns a value.
std::vector<std::string> step_labels(WsClient& client) {
  auto state = client.call("timeline_get_state", "{}");
  EXPECT_TRUE(state.has_value());
  std::vector<std::string> labels;
  if (!state) return labels;
  const json::Value timeline = result_value(*state);
  const json::Value* steps = timeline.find("steps");
  if (steps == nullptr || steps->as_array() == nullptr) return labels;
  for (const json::Value& step : *steps->as_array()) labels.push_back(text_of(step, "label"));
  return labels;
}

// Sends one typed request and returns the answer's result, which holds "result" (what was
// understood and applied) and "frame" (the new picture, or null). to_compact() adds the quotes and
// escapes, so accents and quotation marks in the text stay valid JSON.
json::Value prompt(WsClient& client, const std::string& text) {
  auto answer = client.call("apply_prompt_edit",
                            "{\"prompt\":" + json::Value(text).to_compact() + "}", kLong);
  EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
  return answer ? result_value(*answer) : json::Value();
}

TEST(PromptEditCommand, TypedRequestsEditTheCr2AndUndo) {
  const fs::path raw = kFixtures / "raw" / "canon_eos30d.cr2";
  if (!fs::exists(raw)) GTEST_SKIP() << "fixture missing: " << raw;
  TempFolder tmp;
  const fs::path photo = tmp.path / "IMG_0030.CR2";
  // The test works on a copy, so the shared fixture is never the file the studio has open.
  fs::copy_file(raw, photo);
  auto store = session_store::SessionStore::open_file(tmp.path / "catalogue.db");
  ASSERT_TRUE(store.has_value());
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(*store));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);

  // Without a photo the request is parsed and nothing is applied, so nothing is listed as applied:
  // the notes say why.
  for (const char* request : {"more contrast", "más contraste y fondo negro"}) {
    json::Value idle = prompt(*main, request);
    // A reference into idle, which must stay alive for as long as result is read.
    const json::Value& result = *idle.find("result");
    EXPECT_TRUE(flag_of(result, "recognized")) << request;
    EXPECT_TRUE(texts(result, "appliedActions").empty()) << request;
    EXPECT_EQ(texts(result, "diagnosticNotes"),
              std::vector<std::string>{"No photo is open: nothing was applied"})
        << request;
    EXPECT_TRUE(idle.find("frame")->is_null()) << request;
  }
  EXPECT_TRUE(step_labels(*main).empty());

  auto opened = main->call("open_image_file",
                           "{\"path\":" + json::Value(photo.string()).to_compact() + "}", kLong);
  ASSERT_TRUE(opened.has_value());
  // Kept as the reference for two later checks: the edited frame must differ from it, and the
  // frame after undo must equal it character for character, so rendering the same state twice has
  // to give the same bytes.
  const std::string original = text_of(result_value(*opened), "afterDataUrl");

  json::Value brighter = prompt(*main, "make it brighter");
  const json::Value& outcome = *brighter.find("result");
  EXPECT_EQ(texts(outcome, "appliedActions"),
            std::vector<std::string>{"Brighten Exposure (+0.42 EV)"});
  EXPECT_TRUE(outcome.find("autonomousMode")->is_null());
  const json::Value* frame = brighter.find("frame");
  ASSERT_TRUE(frame && !frame->is_null());
  EXPECT_NE(text_of(*frame, "afterDataUrl"), original);
  // The label is "AI: " followed by the request as typed. The list holds exactly one entry, so
  // opening the photo adds no step of its own.
  EXPECT_EQ(step_labels(*main), std::vector<std::string>{"AI: make it brighter"});

  // An unrecognised request changes nothing and records nothing.
  json::Value unknown = prompt(*main, "hello there");
  EXPECT_FALSE(flag_of(*unknown.find("result"), "recognized"));
  EXPECT_TRUE(unknown.find("frame")->is_null());
  EXPECT_EQ(step_labels(*main).size(), 1u);

  auto undone = main->call("timeline_undo", "{}", kLong);
  ASSERT_TRUE(undone.has_value());
  const json::Value timeline = result_value(*undone);
  // One step was recorded and one undone, so the cursor is back at 0, in front of the first step.
  EXPECT_EQ(number_of(timeline, "cursor"), 0.0);
  EXPECT_EQ(text_of(*timeline.find("renderedFrame"), "afterDataUrl"), original);

  // The same words that applied nothing without a photo now give two actions from one request, in
  // the order they were typed.
  json::Value spanish = prompt(*main, "más contraste y fondo negro");
  EXPECT_EQ(texts(*spanish.find("result"), "appliedActions"),
            (std::vector<std::string>{"Contrast (+22)", "Background -> Pure Studio Black (#000)"}));
  EXPECT_TRUE(flag_of(*spanish.find("result"), "needsAiAnalysis"));

  json::Value automatic = prompt(*main, "improve everything");
  const json::Value& corrected = *automatic.find("result");
  EXPECT_EQ(text_of(corrected, "autonomousMode"), "auto_doctor");
  EXPECT_FALSE(texts(corrected, "appliedActions").empty());
  EXPECT_FALSE(texts(corrected, "diagnosticNotes").empty());
  ASSERT_FALSE(automatic.find("frame")->is_null());
  const std::vector<std::string> labels = step_labels(*main);
  ASSERT_FALSE(labels.empty());
  // rfind with position 0 can only match at the start, so this tests for a prefix. The next check
  // accepts its label anywhere in the list, which leaves the order of the automatic steps open.
  EXPECT_EQ(labels.back().rfind("Auto-Doctor: ", 0), 0u);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Auto-Doctor: Tone & WB"), labels.end());
}

}  // namespace
}  // namespace zavren::backend::testing
