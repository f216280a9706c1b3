// The chat assistant's message command over the loopback bridge, as the interface calls it: the
// local chat model (a stand-in that speaks the llama.cpp server's protocol, installed in the
// chat model folder as the real one is) in three languages, its progress events, answers the
// model gets wrong, the quick backdrop and rotation rule, the built-in rules, and undoing a whole
// turn by jumping the timeline to the reply's step.
#include "zavren/backend/chat_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;

// A reply that cannot be parsed, or one without a boolean `ok`, leaves `ok` false, and `error` is
// filled from a string member alone. A refusal by the studio therefore arrives as an ordinary
// value that a test can check.
struct Answer {
  bool ok = false;
  json::Value result;
  std::string error;
};

// `payload` stays a default json::Value when the message carried none, so the readers below find
// no member in it instead of failing.
struct Event {
  std::string name;
  json::Value payload;
};

// A missing member and one that is not a string both read as the empty string. Where a test must
// tell null from missing it uses is_null instead.
std::string str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_string() ? *m->as_string() : std::string();
}

// The parser keeps unsigned, signed and floating numbers apart, so all three are widened to double
// and a percent compares equal however it was written. A missing or non-numeric member gives -1,
// which no expected value in these tests uses.
double num(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || !m->as_number()) return -1;
  const json::Number& n = *m->as_number();
  return n.kind == json::Number::Kind::Unsigned ? static_cast<double>(n.u)
         : n.kind == json::Number::Kind::Signed ? static_cast<double>(n.i)
                                                : n.f;
}

// Missing, not boolean and false all read as false, so expecting false here does not prove that
// the member was written.
bool flag(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_bool() && *m->as_bool();
}

// True only for a member that is present and null. A missing key gives false, so expecting true
// also checks that the reply still writes the key.
bool is_null(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_null();
}

// An item that is not a string becomes an empty string instead of being skipped, so the list keeps
// its length and a comparison with the expected chips fails visibly.
std::vector<std::string> texts(const json::Value& v, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* l = v.find(key);
  if (!l || !l->as_array()) return out;
  for (const json::Value& item : *l->as_array())
    out.push_back(item.as_string() ? *item.as_string() : "");
  return out;
}

// Both texts go through json::Value so that quotes and control characters are escaped; "hi" and
// "en" give {"request":{"message":"hi","language":"en"}}.
std::string request(std::string_view message, std::string_view language) {
  return R"({"request":{"message":)" + json::Value(std::string(message)).to_compact() +
         R"(,"language":)" + json::Value(std::string(language)).to_compact() + "}}";
}

// A model answer as the chat model writes it.
std::string model_answer(std::string_view reply, std::string_view actions) {
  // `reply` is escaped here, but `actions` is pasted in as it stands and must already be a JSON
  // array. The result is escaped once more as a whole when install_model puts it into the script's
  // list.
  return R"({"reply":)" + json::Value(std::string(reply)).to_compact() +
         R"(,"suggestsGenAi":false,"actions":)" + std::string(actions) + "}";
}

// The studio is started by the member initialisers, which run before SetUp. The environment set in
// SetUp therefore reaches only what the studio looks up later, while it handles a command.
class ChatCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only variables that had a value are saved. TearDown unsets both and then restores the saved
    // ones, so a variable that was unset before the test is unset again after it.
    for (const char* name : {"LOCALAPPDATA", "TMPDIR"}) {
      if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
    }
    fs::create_directories(dir_ / "tmp");
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir_ / "appdata").c_str(), 1);
    // The chat model folder derived from the LOCALAPPDATA set just above; install_model creates it
    // when a test needs a model.
    chat_ = dir_ / "appdata" / "ZavrenStudio" / "chat_llm";
  }
  void TearDown() override {
    // The server's program and model file lie inside `dir_`, so it is stopped before the folder
    // goes.
    chat_assistant::stop_llm_server(studio.state->llm);
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("TMPDIR");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    std::error_code ec;
    // The studio and the store are still alive here, since members are destroyed after TearDown.
    // The error code keeps a failed removal from throwing.
    fs::remove_all(dir_, ec);
  }

  // The stand-in server program and a catalogue model whose file scripts its answers; the file
  // is padded past the size from which a model counts as installed.
  void install_model(const std::vector<std::string>& contents, std::string_view mode = "ok") {
    // Stopping a server first makes the next message start one from the files written below. The
    // test that goes through several failing modes calls this repeatedly and depends on it.
    chat_assistant::stop_llm_server(studio.state->llm);
    fs::create_directories(chat_ / "bin");
    // Without overwrite_existing, copy_file would throw on the second call in one test, because
    // the program is already there.
    fs::copy_file(ZAVREN_LLAMA_STANDIN, chat_ / "bin" / "llama-server",
                  fs::copy_options::overwrite_existing);
    std::string list = "[";
    for (const std::string& c : contents) {
      // The list holds just its opening bracket before the first item, so a length above 1 means
      // that a comma is needed.
      if (list.size() > 1) list += ",";
      list += json::Value(c).to_compact();
    }
    std::string script =
        R"({"warmup_ms":50,"mode":")" + std::string(mode) + R"(","contents":)" + list + "]}";
    // Spaces after the closing brace keep the script valid JSON, which the zero bytes of a sparse
    // file would not. The size is 100 bytes above the 20,000,000 that a model file must exceed to
    // count as installed.
    script.resize(20'000'100, ' ');
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before a message can start the server.
    std::ofstream(model_path(), std::ios::binary | std::ios::trunc) << script;
  }
  // This is the file name of the catalogue's 3B entry, which is why the tests expect "Qwen2.5 3B
  // Instruct (Q4_K_M)" as the engine used.
  fs::path model_path() const { return chat_ / "qwen2.5-3b-instruct-q4_k_m.gguf"; }
  // The request is kept beside the model file under the model's name plus ".request.json". If no
  // request was written the stream fails to open and the result is empty.
  std::string last_model_request() const {
    std::ifstream in(fs::path(model_path().string() + ".request.json"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void open_photo(std::uint32_t w = 96, std::uint32_t h = 64) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    // Every fourth byte is alpha and fully opaque. The colour bytes run from 40 to 199 (i = 0
    // gives 40, i = 1 gives 47), so the photo has varied content with no pure black or white.
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : 40 + (i * 7) % 160);
    auto image = contracts::ImageRgba8::from_raw(w, h, std::move(px));
    auto bytes = raw_io::encode_jpeg_bytes(*image, 92);
    ASSERT_TRUE(bytes.has_value());
    const fs::path photo = dir_ / "photo.jpg";
    // The temporary stream is flushed and closed when the statement ends, before open_image_file
    // reads the path.
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
    Answer a =
        call("open_image_file", "{\"path\":" + json::Value(photo.string()).to_compact() + "}");
    ASSERT_TRUE(a.ok) << a.error;
  }

  // The tests switch to "pure_math" here, the mode in which the built-in rules answer and the
  // chat-model server is stopped.
  void set_mode(std::string_view mode) {
    Answer a = call("set_engine_mode", R"({"mode":")" + std::string(mode) + R"("})");
    ASSERT_TRUE(a.ok) << a.error;
  }

  Answer call(std::string_view cmd, std::string_view args) {
    // A transport failure or a timeout is recorded as a test failure, and "{}" is then parsed in
    // place of the text. The caller gets an Answer with `ok` false and the test can go on.
    auto text = main->call(cmd, args, std::chrono::seconds(60));
    EXPECT_TRUE(text.has_value()) << cmd << ": " << (text ? std::string() : text.error());
    auto v = json::Value::parse(text ? *text : std::string("{}"));
    Answer a;
    if (!v) return a;
    if (const json::Value* ok = v->find("ok"); ok && ok->as_bool()) a.ok = *ok->as_bool();
    if (const json::Value* r = v->find("result")) a.result = *r;
    if (const json::Value* e = v->find("error"); e && e->as_string()) a.error = *e->as_string();
    return a;
  }

  // Sends one message; the events that arrived with it are in `events`.
  Answer send(std::string_view message, std::string_view language = "en") {
    // Messages from earlier commands, such as opening the photo, would otherwise be counted as
    // events of this turn.
    main->others.clear();
    Answer a = call("chat_studio_send_message", request(message, language));
    events.clear();
    for (const std::string& m : main->others) {
      auto v = json::Value::parse(m);
      // Anything without an `event` member is not a studio event and is left out.
      if (!v || !v->find("event")) continue;
      events.push_back(
          Event{str(*v, "event"), v->find("payload") ? *v->find("payload") : json::Value()});
    }
    return a;
  }
  // Frame events are dropped here, so an index into the result counts progress events only: in a
  // turn that asks the model, entry 3 is the fourth progress step.
  std::vector<Event> progress() const {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.name == "zavren://chat-progress") out.push_back(e);
    }
    return out;
  }
  // An event without a percent shows up as -1, which breaks the exact lists and the ascending
  // order that the tests expect.
  std::vector<int> percents() const {
    std::vector<int> out;
    for (const Event& e : progress()) out.push_back(static_cast<int>(num(e.payload, "percent")));
    return out;
  }
  // The lock is held by a temporary and released at the end of the expression, after the size has
  // been copied. Keeping it across a command could block the handler that needs the document.
  std::size_t timeline_steps() { return (*studio.state->document.lock())->timeline.size(); }
  // Returns a copy, so a test can keep the values while later commands change the document.
  contracts::PreviewAdjustments adjustments() {
    return (*studio.state->document.lock())->adjustments;
  }

  // Members are built in this order and destroyed in reverse: the store needs the folder, the
  // studio needs the store and the window needs the studio. Moving a declaration would break that
  // chain. The random suffix keeps test processes that share a working directory apart.
  fs::path dir_ = [] {
    std::random_device rd;
    fs::path d = fs::current_path() / ("chat_cmd_" + std::to_string(rd()));
    fs::create_directories(d);
    return d;
  }();
  std::vector<std::pair<std::string, std::string>> saved_;
  fs::path chat_;
  std::shared_ptr<session_store::SessionStore> store =
      session_store::SessionStore::open_file(dir_ / "catalogue.db").value();
  RunningStudio studio{CommandHandlers::builtin(), 0, start_engines(store)};
  std::unique_ptr<WsClient> main = studio.connect("main");
  std::vector<Event> events;
};

TEST_F(ChatCommand, EmptyMessageIsRefusedBeforeAnyEvent) {
  // The last text ends in U+3000, the ideographic space, so the check for a blank message has to
  // know Unicode white space and not just the ASCII kind.
  for (const char* blank : {"", "   ", "\t\n\u3000"}) {
    Answer a = send(blank);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "Message cannot be empty");
    EXPECT_TRUE(events.empty());
  }
  // The message is valid here, but the request lacks its language; the refusal names the missing
  // field.
  Answer unread = call("chat_studio_send_message", R"({"request":{"message":"hi"}})");
  EXPECT_FALSE(unread.ok);
  EXPECT_NE(unread.error.find("missing field `language`"), std::string::npos) << unread.error;
}

// One conversation with the chat model in three languages: each answer's actions change the
// photo, record their steps and come back as the reply's chips, with the progress of the model
// path in order and in the turn's language.
TEST_F(ChatCommand, ModelConversationAppliesItsActionsInEachLanguage) {
  // One scripted answer per turn, in the order of the turns below; changing the order of either
  // list breaks the match.
  install_model({
      model_answer("Brighter and warmer now.",
                   R"([{"tool":"set_develop","exposure":0.5,"warmth":20}])"),
      model_answer(
          "Listo, más contraste y piel suave.",
          R"([{"tool":"set_develop","contrast":25},{"tool":"set_portrait","skin_smooth":40}])"),
      model_answer("Gotowe, dodałem winietę.", R"([{"tool":"set_develop","vignette":-30}])"),
  });
  open_photo();
  struct Turn {
    const char* language;
    const char* message;
    const char* reply;
    std::vector<std::string> applied;
    const char* first_label;
    const char* prompt_language;
    // Timeline steps the turn adds, one for each action and not one for each chip. The first turn
    // sets exposure and warmth in a single action, which gives two chips and one step; the second
    // has two actions and adds two steps.
    std::size_t steps;
  };
  const Turn turns[] = {
      {"en",
       "make it brighter and warmer",
       "Brighter and warmer now.",
       {"Exposure +0.50 EV", "Warmth +20"},
       "Analyzing photo and active layers...",
       "Respond ALWAYS in English",
       1},
      {"es",
       "más contraste y suaviza la piel",
       "Listo, más contraste y piel suave.",
       {"Contrast +25", "Skin Smooth 40%"},
       "Analizando foto y capas activas...",
       "Respond ALWAYS in Spanish",
       2},
      {"pl",
       "dodaj winietę proszę",
       "Gotowe, dodałem winietę.",
       {"Vignette -30"},
       "Analizowanie zdjęcia i warstw...",
       "Respond ALWAYS in Polish",
       1},
  };
  for (const Turn& t : turns) {
    const std::size_t steps_before = timeline_steps();
    // The cursor before the turn is the place the undo must return to. With steps of 1, 2 and 1 it
    // is 0, 1 and 3 for the three turns.
    const std::uint64_t cursor_before = (*studio.state->document.lock())->timeline_cursor;
    Answer a = send(t.message, t.language);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(str(a.result, "reply"), t.reply);
    EXPECT_EQ(str(a.result, "engineUsed"), "Qwen2.5 3B Instruct (Q4_K_M)");
    EXPECT_EQ(texts(a.result, "appliedActions"), t.applied) << t.language;
    EXPECT_EQ(num(a.result, "undoToStep"), static_cast<double>(cursor_before));
    ASSERT_TRUE(a.result.find("frame") && a.result.find("frame")->as_object());
    EXPECT_FALSE(str(*a.result.find("frame"), "afterDataUrl").empty());
    const json::Value& timeline = *a.result.find("timelineState");
    EXPECT_EQ(num(timeline, "total"), static_cast<double>(steps_before + t.steps));
    // The language must reach the model's prompt as well as the progress labels.
    EXPECT_NE(last_model_request().find(t.prompt_language), std::string::npos);

    // 8, 16, 24, 34, then the turn's own events, 96 and 100, never going back.
    const std::vector<int> p = percents();
    // Four opening events plus 96 and 100 make six, and the events of the turn's actions come in
    // between.
    ASSERT_GE(p.size(), 6u);
    EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 4), (std::vector<int>{8, 16, 24, 34}));
    EXPECT_EQ(p[p.size() - 2], 96);
    EXPECT_EQ(p.back(), 100);
    // is_sorted accepts equal neighbours, which are needed: with two actions, one ends and the
    // next begins at the same percent.
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_EQ(str(progress().front().payload, "stepLabel"), t.first_label);
  }
  // Copied before the mode is switched below, so the checks at the end concern what the
  // conversation left behind.
  const contracts::PreviewAdjustments a = adjustments();
  // The photo's edit was saved with the turn.
  auto stored = store->load_photo_edit((dir_ / "photo.jpg").string());
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_FLOAT_EQ((*stored)->adjustments.vignette, -30.0f);
  // Leaving the AI mode stops the chat-model server.
  EXPECT_TRUE(**studio.state->llm.server().lock());
  set_mode("pure_math");
  // The inner value is the optional server in the slot, so the check asks whether the slot is
  // empty after the switch.
  EXPECT_FALSE(**studio.state->llm.server().lock());
  // The turns build on each other: exposure and warmth from the first are still there after the
  // third has set the vignette.
  EXPECT_FLOAT_EQ(a.exposure, 0.5f);
  EXPECT_FLOAT_EQ(a.warmth, 20.0f);
  EXPECT_FLOAT_EQ(a.contrast, 25.0f);
  // The action named only `skin_smooth`, yet the portrait group has to end up enabled with it.
  EXPECT_TRUE(a.ai_portrait.enabled);
  EXPECT_FLOAT_EQ(a.vignette, -30.0f);
}

TEST_F(ChatCommand, TwoActionsSendIntermediatePreviewsBeforeTheirCompletion) {
  install_model({model_answer(
      "Done.", R"([{"tool":"set_develop","exposure":0.4},{"tool":"set_develop","contrast":30}])")});
  open_photo();
  Answer a = send("brighter with more contrast");
  ASSERT_TRUE(a.ok) << a.error;
  // Per action: start, then the frame, then the completion (the caller's own window gets the
  // intermediate frames; the final frame is the answer).
  std::vector<std::string> order;
  for (const Event& e : events) {
    if (e.name == "zavren://frame-updated") {
      // Events outside 36 to 90 belong to the whole turn (8, 16, 24, 34, 96, 100) and are left
      // out, so the list shows just what the two actions sent.
      order.push_back("frame");
    } else if (num(e.payload, "percent") >= 36 && num(e.payload, "percent") <= 90) {
      order.push_back(std::to_string(static_cast<int>(num(e.payload, "percent"))) +
                      (is_null(e.payload, "completedStep") ? "" : " done"));
    }
  }
  // The span from 36 to 90 is shared equally by the actions: 54 / 2 = 27, so the first runs from
  // 36 to 63 and the second from 63 to 90.
  EXPECT_EQ(order, (std::vector<std::string>{"36", "frame", "63 done", "63", "frame", "90 done"}));
  const std::vector<Event> p = progress();
  // Entry 3 is the event at 34 percent, sent once the answer has been read and the number of
  // actions is known.
  EXPECT_EQ(str(p[3].payload, "stepLabel"), "Running 2 edit step(s) on photo...");
  EXPECT_EQ(num(p[3].payload, "totalSteps"), 2);
}

// A model text that holds no answer object is shown as it is, without edits; a server that
// fails leaves the turn to the built-in rules.
TEST_F(ChatCommand, AnswersTheModelGetsWrong) {
  // The first text holds no JSON object at all. The second is well formed but claims a rotation
  // that cannot happen, because no backdrop is set.
  install_model(
      {"I could not decide on any edit, sorry.",
       model_answer("I rotated your backdrop!", R"([{"tool":"rotate_backdrop","delta_deg":90}])")});
  open_photo();
  const std::size_t steps = timeline_steps();
  Answer a = send("do something nice");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(str(a.result, "reply"), "I could not decide on any edit, sorry.");
  EXPECT_EQ(str(a.result, "engineUsed"), "Qwen2.5 3B Instruct (Q4_K_M)");
  EXPECT_TRUE(texts(a.result, "appliedActions").empty());
  EXPECT_TRUE(is_null(a.result, "frame"));
  // With no edit there is nothing to undo, so the reply carries null instead of a step number.
  EXPECT_TRUE(is_null(a.result, "undoToStep"));
  EXPECT_EQ(timeline_steps(), steps);
  const std::vector<Event> p = progress();
  // One event fewer than the least an editing turn sends, since no action runs and no edited frame
  // has to be prepared.
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(str(p[3].payload, "stepLabel"), "Preparing reply...");
  EXPECT_EQ(num(p[3].payload, "totalSteps"), 1);
  EXPECT_EQ(str(p[4].payload, "stepLabel"), "Complete!");
  EXPECT_EQ(num(p[4].payload, "stepIndex"), 1);

  // A claim about a backdrop that is not there is replaced by the honest text.
  Answer claimed = send("give it a quarter turn");
  ASSERT_TRUE(claimed.ok) << claimed.error;
  EXPECT_TRUE(str(claimed.result, "reply")
                  .starts_with("To be honest, there is no active replacement backdrop layer to "
                               "rotate or flip right now."));
  EXPECT_TRUE(flag(claimed.result, "offersBackdropPicker"));
  EXPECT_TRUE(is_null(claimed.result, "undoToStep"));
  EXPECT_TRUE(is_null(claimed.result, "frame"));

  // The three modes cover an error status, a body that is not JSON and a server that ends while
  // loading. The message is the one the model answered above, so the change of engine comes from
  // the server alone.
  for (const char* mode : {"status_500", "non_json", "exit_during_load"}) {
    install_model({model_answer("never", "[]")}, mode);
    Answer fallback = send("do something nice");
    ASSERT_TRUE(fallback.ok) << fallback.error;
    // "studio_brain" is the engine name reported when the built-in rules answer.
    EXPECT_EQ(str(fallback.result, "engineUsed"), "studio_brain") << mode;
    EXPECT_TRUE(flag(fallback.result, "suggestsInstallLlm")) << mode;
    EXPECT_TRUE(texts(fallback.result, "diagnosticNotes").empty()) << mode;
  }
}

TEST_F(ChatCommand, TimelineJumpToTheReplysStepUndoesTheWholeTurn) {
  install_model({model_answer(
      "Cropped and brightened.",
      R"([{"tool":"set_develop","exposure":0.8,"shadows":30},{"tool":"set_crop","aspect":"1:1"}])")});
  open_photo(120, 80);
  contracts::PreviewAdjustments before;
  before.warmth = 15;
  ASSERT_TRUE(
      call("apply_preview_adjustments", R"({"adjustments":{"warmth":15},"commitLabel":"Warmth"})")
          .ok);
  Answer a = send("crop it square and brighten the shadows");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(texts(a.result, "appliedActions"),
            (std::vector<std::string>{"Exposure +0.80 EV", "Shadows +30", "Crop 1:1"}));
  EXPECT_EQ(adjustments().optics.crop_aspect, contracts::CropAspect::Ratio1x1);
  const double step = num(a.result, "undoToStep");
  // The warmth commit is step 1 and the turn added steps 2 and 3, so going back to 1 removes both.
  // The check is fatal because the jump below uses the number literally.
  ASSERT_EQ(step, 1);
  Answer jumped = call("timeline_jump_to", R"({"index":1})");
  ASSERT_TRUE(jumped.ok) << jumped.error;
  const contracts::PreviewAdjustments after = adjustments();
  // The user's own edit from before the turn must survive the undo.
  EXPECT_FLOAT_EQ(after.warmth, 15.0f);
  EXPECT_FLOAT_EQ(after.exposure, 0.0f);
  EXPECT_FLOAT_EQ(after.shadows, 0.0f);
  EXPECT_EQ(after.optics.crop_aspect, contracts::CropAspect::Original);
}

// The reply names the step in effect before the turn by its id: after many later steps (the
// timeline keeps 160) the undo still lands just after that step, where the turn's old index now
// names another one; once the step itself has gone the jump says so and changes nothing.
TEST_F(ChatCommand, TurnUndoFindsItsStepByIdAfterTheTimelineMovedOn) {
  install_model({model_answer("Brightened.", R"([{"tool":"set_develop","exposure":0.8}])")});
  open_photo(120, 80);
  // The label is pasted in unescaped, so it must not contain quotes or backslashes. Each later
  // commit repeats the settings made before it.
  auto commit = [&](const std::string& adjustments, const std::string& label) {
    ASSERT_TRUE(call("apply_preview_adjustments",
                     R"({"adjustments":)" + adjustments + R"(,"commitLabel":")" + label + "\"}")
                    .ok);
  };
  commit(R"({"warmth":15})", "Warmth");
  commit(R"({"warmth":15,"tint":8})", "Tint");
  // The newest step just before the message is the one the turn's undo has to name.
  const std::string tint_id = (*studio.state->document.lock())->timeline.back().id;
  Answer a = send("brighten it");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(num(a.result, "undoToStep"), 2);
  EXPECT_EQ(str(a.result, "undoToStepId"), tint_id);
  ASSERT_TRUE(tint_id.starts_with("op-"));
  EXPECT_FLOAT_EQ(adjustments().exposure, 0.8f);

  // Later commits push the oldest step ("Warmth") out: "Tint" now stands first.
  for (std::size_t i = timeline_steps(); i <= kMaxTimelineSteps; ++i) {
    commit(R"({"warmth":15,"tint":8,"exposure":)" + std::to_string(1.0 + i * 0.01) + "}", "More");
  }
  ASSERT_EQ(timeline_steps(), kMaxTimelineSteps);
  ASSERT_EQ((*studio.state->document.lock())->timeline.front().id, tint_id);
  // The index is the turn's old one and no longer matches; the id decides.
  Answer undone = call("timeline_jump_to", R"({"index":2,"opId":")" + tint_id + "\"}");
  ASSERT_TRUE(undone.ok) << undone.error;
  // "Tint" now stands first, so the cursor just after it is 1 and not the 2 that was sent.
  EXPECT_EQ(num(undone.result, "cursor"), 1);
  EXPECT_FLOAT_EQ(adjustments().exposure, 0.0f);
  EXPECT_FLOAT_EQ(adjustments().tint, 8.0f);

  // Forward to the end again, and one more commit: now "Tint" has gone too.
  ASSERT_TRUE(call("timeline_jump_to", R"({"index":160})").ok);
  // The commit is made from the end of a full timeline, so the oldest step makes room for it.
  commit(R"({"warmth":15,"tint":8,"exposure":3})", "Last");
  ASSERT_NE((*studio.state->document.lock())->timeline.front().id, tint_id);
  Answer gone = call("timeline_jump_to", R"({"index":2,"opId":")" + tint_id + "\"}");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error, std::string(kStepGoneText));
  // The index 2 sent with the missing id must not be used instead: cursor and exposure stay as the
  // last commit left them.
  EXPECT_EQ((*studio.state->document.lock())->timeline_cursor, kMaxTimelineSteps);
  EXPECT_FLOAT_EQ(adjustments().exposure, 3.0f);
}

// The quick rule answers backdrop and rotation commands before any model is asked.
TEST_F(ChatCommand, QuickRotationAndBackdropCommands) {
  open_photo(96, 64);
  Answer none = send("rotate the background 90 degrees left");
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_TRUE(str(none.result, "reply")
                  .starts_with("To be honest, there is no active replacement backdrop layer right "
                               "now to rotate or flip."));
  EXPECT_TRUE(flag(none.result, "offersBackdropPicker"));
  EXPECT_TRUE(is_null(none.result, "undoToStep"));
  EXPECT_TRUE(is_null(none.result, "frame"));
  EXPECT_EQ(texts(none.result, "diagnosticNotes"),
            std::vector<std::string>{"No active replacement backdrop layer to rotate"});
  // No action ran, so the turn goes from the start of the action straight to the end, without 90
  // or 96.
  EXPECT_EQ(percents(), (std::vector<int>{8, 36, 100}));

  Answer turned = send("gira la foto 90 grados a la derecha", "es");
  ASSERT_TRUE(turned.ok) << turned.error;
  EXPECT_EQ(str(turned.result, "reply"),
            "¡Listo! He girado la foto completa (+90°) sin pérdida de calidad.");
  EXPECT_EQ(texts(turned.result, "appliedActions"),
            std::vector<std::string>{"Rotate Photo (+90°)"});
  // Zero is a real target, the photo before its first step. A null member would read as -1 here.
  EXPECT_EQ(num(turned.result, "undoToStep"), 0);
  ASSERT_TRUE(turned.result.find("frame")->as_object());
  // A quarter turn of the 96 x 64 photo makes it 64 wide. The source image itself is checked, so
  // the rotation has to change the pixels and not merely a setting.
  EXPECT_EQ(((*studio.state->document.lock())->source)->get()->width(), 64u);
  EXPECT_EQ(percents(), (std::vector<int>{8, 36, 90, 96, 100}));
  // The completion text follows the turn's language, while the chip above stays in English.
  EXPECT_EQ(str(progress()[2].payload, "completedStep"), "Foto girada (+90°)");
}

// The built-in rules in the pure_math mode: no model events, a reset only on a whole reset
// word, undo, and the answers without a photo.
TEST_F(ChatCommand, BuiltInRules) {
  // A model is installed on purpose: the missing request file at the end then shows that the mode
  // kept it from being asked, not that there was none.
  install_model({model_answer("never asked", "[]")});
  set_mode("pure_math");
  Answer greeting = send("hola, ¿qué puedes hacer?", "es");
  ASSERT_TRUE(greeting.ok) << greeting.error;
  EXPECT_TRUE(str(greeting.result, "reply").starts_with("Todavía no tienes ninguna foto abierta"));
  // With no photo open there is nothing to edit, so only the first and last events are sent.
  EXPECT_EQ(percents(), (std::vector<int>{8, 100}));
  Answer gen = send("add a dinosaur behind me");
  EXPECT_TRUE(flag(gen.result, "suggestsGenAi"));
  EXPECT_TRUE(str(gen.result, "reply").starts_with("To be completely honest with you"));
  Answer unsure = send("something odd", "pl");
  EXPECT_NE(str(unsure.result, "reply").find("«zdjęcia»"), std::string::npos);
  EXPECT_TRUE(flag(unsure.result, "suggestsInstallLlm"));

  open_photo();
  ASSERT_TRUE(call("apply_preview_adjustments",
                   R"({"adjustments":{"exposure":1},"commitLabel":"Exposure"})")
                  .ok);
  ASSERT_TRUE(call("apply_preview_adjustments",
                   R"({"adjustments":{"exposure":1,"warmth":10},"commitLabel":"Warmth"})")
                  .ok);
  // "preset" holds "reset" but is not the word: nothing is wiped.
  Answer preset = send("apply a preset");
  ASSERT_TRUE(preset.ok) << preset.error;
  EXPECT_TRUE(str(preset.result, "reply").starts_with("I hear you"));
  // Both commits are still on the timeline and the exposure is unchanged, so the word "preset" did
  // not trigger a reset.
  EXPECT_EQ(timeline_steps(), 2u);
  EXPECT_FLOAT_EQ(adjustments().exposure, 1.0f);

  Answer undo = send("undo");
  ASSERT_TRUE(undo.ok) << undo.error;
  EXPECT_EQ(str(undo.result, "reply"),
            "I undid the last step on the timeline. What would you like to try instead?");
  EXPECT_EQ(texts(undo.result, "appliedActions"), std::vector<std::string>{"Undo last step"});
  // The undo turn adds no step of its own, so it offers none to go back to.
  EXPECT_TRUE(is_null(undo.result, "undoToStep"));
  // Only the newest commit is taken back: its warmth goes, while the exposure set by both commits
  // stays at 1.
  EXPECT_FLOAT_EQ(adjustments().warmth, 0.0f);
  EXPECT_FLOAT_EQ(adjustments().exposure, 1.0f);
  EXPECT_EQ(percents(), (std::vector<int>{8, 36, 90, 100}));

  Answer reset = send("reset everything to the original");
  ASSERT_TRUE(reset.ok) << reset.error;
  EXPECT_TRUE(str(reset.result, "reply").starts_with("Done — I restored your photo"));
  EXPECT_TRUE(reset.result.find("frame")->as_object());
  // The reset empties the timeline instead of adding a step to it.
  EXPECT_EQ(timeline_steps(), 0u);
  EXPECT_FLOAT_EQ(adjustments().exposure, 0.0f);
  EXPECT_FALSE(fs::exists(model_path().string() + ".request.json"));  // the model was never asked
}

// Without a model the rule path edits the photo from free text in each language, with the same
// actions the prompt bar applies.
TEST_F(ChatCommand, FreeTextEditsThePhotoWithoutAModel) {
  set_mode("pure_math");
  open_photo();
  struct Turn {
    const char* language;
    const char* message;
    // Chips in the order the edits are applied; the Spanish message asks for two edits at once.
    std::vector<std::string> applied;
  };
  const Turn turns[] = {
      {"en", "make it brighter", {"Brighten Exposure (+0.42 EV)"}},
      {"es",
       "más contraste y fondo negro",
       {"Contrast (+22)", "Background -> Pure Studio Black (#000)"}},
      {"pl", "wygładź skórę", {"AI Skin Smooth (48%, Pores 82%)"}},
  };
  for (const Turn& t : turns) {
    const std::size_t steps_before = timeline_steps();
    Answer a = send(t.message, t.language);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(texts(a.result, "appliedActions"), t.applied) << t.message;
    EXPECT_TRUE(a.result.find("frame")->as_object()) << t.message;
    // One step for the whole message, even for the Spanish one with its two chips. The model path
    // differs: there each action records its own step.
    EXPECT_EQ(timeline_steps(), steps_before + 1) << t.message;
  }
  // Each message keeps what the earlier ones set, so all the values are present together at the
  // end.
  EXPECT_FLOAT_EQ(adjustments().exposure, 0.42f);
  EXPECT_FLOAT_EQ(adjustments().contrast, 22.0f);
  EXPECT_EQ(adjustments().ai_scene.bg_replace_preset, contracts::BgReplacePreset::PureBlack);
  EXPECT_FLOAT_EQ(adjustments().ai_portrait.skin_smooth, 48.0f);
}

}  // namespace
}  // namespace zavren::backend::testing
