// The chat model commands over the loopback bridge, as the studio runs them: the status record,
// the style-memory commands through the catalogue, installing a catalogue model (the server
// program placed by hand, the model from a loopback HTTPS stand-in of the model hub) with its
// progress events, and importing a GGUF file.
#include "zavren/backend/chat_llm_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge_test_client.hpp"
#include "https_test_server.hpp"
#include "poisoned_lock.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/chat_commands.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/bridge_records/chat_records_json.hpp"
#include "zavren/chat_assistant/chat_models.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using support::testing::CannedAnswer;
using support::testing::HttpsTestServer;

// `text` keeps the raw reply beside the parsed value, because the status test checks the order in
// which the members were written.
struct Answer {
  bool ok = false;
  json::Value result;
  std::string error;
  std::string text;
};

// The window is a parameter because one test opens a second studio. The two-minute limit leaves
// room for an install that downloads about 20 MB within the call.
Answer call(WsClient& client, std::string_view cmd, std::string_view args) {
  auto text = client.call(cmd, args, std::chrono::seconds(120));
  EXPECT_TRUE(text.has_value()) << cmd << ": " << (text ? std::string() : text.error());
  auto v = json::Value::parse(text ? *text : std::string("{}"));
  EXPECT_TRUE(v.has_value());
  Answer a;
  a.text = text ? *text : std::string();
  if (const json::Value* ok = v->find("ok"); ok && ok->as_bool()) a.ok = *ok->as_bool();
  if (const json::Value* r = v->find("result")) a.result = *r;
  if (const json::Value* e = v->find("error"); e && e->as_string()) a.error = *e->as_string();
  return a;
}

// Returns a reference into `v`, or to one shared default value when the key is missing, so calls
// can be chained without null checks. The reference is valid only while `v` lives and is not
// assigned anew.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const json::Value* m = v.find(key);
  return m ? *m : none;
}

std::string str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_string() ? *m->as_string() : std::string("<none>");
}

// Missing and non-boolean members read as false too, so a false result does not prove that the key
// is there.
bool flag(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_bool() && *m->as_bool();
}

// Widens the parser's three number kinds to double; -1 stands for a missing or non-numeric member.
double num(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || !m->as_number()) return -1;
  const json::Number& n = *m->as_number();
  return n.kind == json::Number::Kind::Unsigned ? static_cast<double>(n.u)
         : n.kind == json::Number::Kind::Signed ? static_cast<double>(n.i)
                                                : n.f;
}

// Gives a shared empty list when the key is missing or holds no array. Tests check the size before
// they index, since an empty list has no element to read.
const std::vector<json::Value>& list(const json::Value& v, std::string_view key) {
  static const std::vector<json::Value> none;
  const json::Value* l = v.find(key);
  return l && l->as_array() ? *l->as_array() : none;
}

// A sparse file of `bytes` starting with `head`.
void make_file(const fs::path& path, std::uintmax_t bytes, const std::string& head = "GGUF") {
  // resize_file extends the file with zero bytes after `head`, so sizes of several GiB need little
  // disk space where the file system supports sparse files. A size smaller than `head` would cut
  // it off. The default head is the magic word that begins a GGUF file.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << head;
  fs::resize_file(path, bytes);
}

// A folder of the test's own, removed at the end.
struct TempFolder {
  // mkdtemp replaces the six X characters in place and creates the folder, so the pattern has to
  // be a writable string.
  fs::path path = [] {
    std::string pattern = (fs::current_path() / "zavren-chat-models-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  ~TempFolder() {
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(ChatModelCatalogue, OneModelIsRecommendedForTheGpuMemory) {
  TempFolder folder;
  // The pairs sit on the limits: 6999 MB still gives the 3B model, 7000 the 7B one and 11000 the
  // 14B one. Zero, used when no GPU memory is known, gives the smallest.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "qwen25_3b"}, {6999, "qwen25_3b"}, {7000, "qwen25_7b"}, {11000, "qwen25_14b"}};
  for (const auto& [mb, id] : cases) {
    const auto models = list_chat_models(folder.path, mb);
    ASSERT_EQ(models.size(), 3u);
    // Comparing every entry with the expected id also proves that no second model is recommended.
    for (const auto& m : models) EXPECT_EQ(m.recommended, m.id == id) << mb << " " << m.id;
  }
}

TEST(ChatModelCatalogue, EntriesAreWrittenWithTheirMembersInOrder) {
  TempFolder folder;
  // These two sizes lie on either side of the limit: a file must be larger than 20,000,000 bytes
  // to count as installed, so the 7B file does and the 14B file does not.
  make_file(folder.path / "qwen2.5-7b-instruct-q4_k_m.gguf", 20'000'001);
  make_file(folder.path / "qwen2.5-14b-instruct-q4_k_m.gguf", 20'000'000);
  const auto models = list_chat_models(folder.path, 0);
  // The whole text is compared, which pins the member order, the null for a path that is not
  // there, and 1.93 written in its short form and not with the extra digits of a float widened to
  // double.
  EXPECT_EQ(json::to_json_text(models[0]),
            "{\"id\":\"qwen25_3b\",\"name\":\"Qwen2.5 3B Instruct (Q4_K_M)\","
            "\"filename\":\"qwen2.5-3b-instruct-q4_k_m.gguf\",\"sizeGb\":1.93,\"minVramGb\":4,"
            "\"recommended\":true,\"installed\":false,\"installedPath\":null,"
            "\"description\":\"Fast trilingual ES/PL/EN Studio Chat · Fits 4 GB+ GPUs & "
            "Laptops (Apache-2.0)\"}");
  EXPECT_TRUE(models[1].installed);
  EXPECT_EQ(models[1].installed_path, (folder.path / "qwen2.5-7b-instruct-q4_k_m.gguf").string());
  // A catalogue entry reports the size listed for the model, not that of the file, which is only
  // about 20 MB here.
  EXPECT_EQ(models[1].size_gb, 4.4f);
  EXPECT_FALSE(models[2].installed);  // exactly 20,000,000 bytes
  EXPECT_EQ(models[2].description, "Workstation master assistant · Ideal for 12–24+ GB GPUs");
}

TEST(ChatModelCatalogue, AnImportedModelIsTheFourthEntryWithItsSizeInGib) {
  // Bytes are divided by 2^30 and rounded to two decimals: 5,368,709,120 gives 5.0, 1,610,612,736
  // gives 1.5, and 20,000,001 gives 0.0186 and so 0.02.
  const std::vector<std::pair<std::uintmax_t, float>> sizes = {
      {5'368'709'120, 5.0f}, {1'610'612'736, 1.5f}, {20'000'001, 0.02f}};
  for (const auto& [bytes, gb] : sizes) {
    TempFolder folder;
    make_file(folder.path / "custom_studio_llm.gguf", bytes);
    const auto models = list_chat_models(folder.path, 0);
    ASSERT_EQ(models.size(), 4u);
    // The imported model comes after the three catalogue entries, which are listed whether they
    // are installed or not.
    const auto& custom = models[3];
    EXPECT_EQ(custom.id, "custom_gguf");
    EXPECT_EQ(custom.name, "Custom Local GGUF Model");
    EXPECT_EQ(custom.filename, "custom_studio_llm.gguf");
    EXPECT_FLOAT_EQ(custom.size_gb, gb);
    EXPECT_EQ(custom.min_vram_gb, 4u);
    EXPECT_FALSE(custom.recommended);
    EXPECT_TRUE(custom.installed);
    EXPECT_EQ(custom.installed_path, (folder.path / "custom_studio_llm.gguf").string());
    EXPECT_EQ(custom.description, "User-imported local GGUF language model");
  }
  TempFolder small;
  // At exactly 20,000,000 bytes the import is left out of the list altogether, while a catalogue
  // entry of that size stays listed as not installed.
  make_file(small.path / "custom_studio_llm.gguf", 20'000'000);
  EXPECT_EQ(list_chat_models(small.path, 0).size(), 3u);
}

TEST(ChatModelCatalogue, TheServerTakesTheImportedModelThenTheLargestInstalled) {
  TempFolder folder;
  EXPECT_EQ(pick_model_to_serve(list_chat_models(folder.path, 0)), nullptr);
  // Both files have the same size on disk, so preferring the 14B model cannot come from the file
  // size. The memory of 0 recommends the 3B model, so the recommendation does not decide either.
  make_file(folder.path / "qwen2.5-7b-instruct-q4_k_m.gguf", 30'000'000);
  make_file(folder.path / "qwen2.5-14b-instruct-q4_k_m.gguf", 30'000'000);
  auto models = list_chat_models(folder.path, 0);
  EXPECT_EQ(pick_model_to_serve(models)->id, "qwen25_14b");
  make_file(folder.path / "custom_studio_llm.gguf", 30'000'000);
  // The list describes the folder at the moment it was made, so it is built again after the
  // import.
  models = list_chat_models(folder.path, 0);
  EXPECT_EQ(pick_model_to_serve(models)->id, "custom_gguf");
}

TEST(ChatStatusRecord, TheBackendLabelFollowsTheServerAndTheGpuMemory) {
  struct Case {
    bool running;
    bool ready;
    std::uint64_t mb;
    const char* label;
  };
  // A running server decides first, and then the GPU memory picks the label, with the change at
  // 2500 MB. Without a running server the memory plays no part: the last two cases depend on
  // `ready` alone.
  const std::vector<Case> cases = {
      {true, true, 0, "Local LLM (CPU)"},
      {true, true, 2499, "Local LLM (CPU)"},
      {true, false, 2500, "Local LLM (Vulkan GPU)"},
      {false, true, 2500, "Local LLM Ready (Auto-Starts on Chat)"},
      {false, false, 12000, "Instant Studio Brain (Optional Local LLM Available)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chat_backend_label(c.running, c.ready, c.mb), c.label)
        << c.running << c.ready << c.mb;
  }
  TempFolder folder;
  ChatStatusInputs inputs;
  inputs.models_dir = folder.path;
  inputs.runtime_installed = true;
  // Ready means that the server program and a model are both present. The checks here go through
  // program alone, both, and model alone.
  EXPECT_EQ(make_chat_status(inputs).backend_label,
            "Instant Studio Brain (Optional Local LLM Available)");
  make_file(folder.path / "custom_studio_llm.gguf", 20'000'001);
  EXPECT_EQ(make_chat_status(inputs).backend_label, "Local LLM Ready (Auto-Starts on Chat)");
  inputs.runtime_installed = false;
  EXPECT_EQ(make_chat_status(inputs).backend_label,
            "Instant Studio Brain (Optional Local LLM Available)");
  // The program is still marked as missing at this point, so the label shows that a running server
  // outranks that too.
  inputs.running = chat_assistant::RunningChatServer{"custom_gguf", "Custom Local GGUF Model"};
  inputs.gpu_memory_mb = 8192;
  const auto status = make_chat_status(inputs);
  EXPECT_TRUE(status.server_running);
  EXPECT_EQ(status.active_model_id, "custom_gguf");
  EXPECT_EQ(status.backend_label, "Local LLM (Vulkan GPU)");
  // The recommendation follows the memory (8192 lies between 7000 and 11000) and ignores which
  // model is running.
  EXPECT_EQ(status.recommended_model_id, "qwen25_7b");
}

// The declaration order matters: handlers() calls settings(), which reads `models_` and `hub`, and
// both must exist before `studio` is built from them. The studio in turn needs the store.
class ChatLlmCommands : public ::testing::Test {
 protected:
  fs::path dir_ = [] {
    std::string pattern = (fs::current_path() / "zavren-chat-cmd-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  fs::path models_ = dir_ / "chat_llm";
  HttpsTestServer hub{dir_};
  std::shared_ptr<session_store::SessionStore> store =
      session_store::SessionStore::open_file(dir_ / "catalogue.db").value();

  // Sends every download to the loopback hub and names its certificate file, so that the HTTPS
  // connection can be verified. Only the 3B and 7B models are given an address.
  ChatLlmSettings settings() const {
    ChatLlmSettings s;
    s.models_dir = models_;
    s.sources.ca_file = hub.ca_file().string();
    s.sources.release_owner = "owner";
    s.sources.release_list_url = hub.url("/releases?per_page=10");
    s.sources.model_urls = {{"qwen25_3b", hub.url("/3b")}, {"qwen25_7b", hub.url("/7b")}};
    return s;
  }
  CommandHandlers handlers() const {
    CommandHandlers h = CommandHandlers::builtin();
    // The built-in set already has the chat model commands, bound to the studio's usual folder.
    // Adding them again with the test's settings makes them use `models_` and the hub.
    add_chat_llm_commands(h, settings());
    return h;
  }

  RunningStudio studio{handlers(), 0, start_engines(store, dir_ / "data").value()};
  std::unique_ptr<WsClient> main = studio.connect("main");

  ~ChatLlmCommands() override {
    // The window closes before its files go. The studio itself is still alive here, because
    // members are destroyed after this body has run.
    main.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // `others` keeps messages from earlier calls as well, so a test that wants the events of one
  // command clears it first.
  std::vector<json::Value> progress_events() {
    std::vector<json::Value> out;
    for (const std::string& text : main->others) {
      auto v = json::Value::parse(text);
      if (v && str(*v, "event") == "zavren://chat-llm-progress")
        out.push_back(member(*v, "payload"));
    }
    return out;
  }
};

TEST_F(ChatLlmCommands, TheStatusIsTheRecordTheDrawerReads) {
  Answer a = call(*main, "chat_get_status", "{}");
  ASSERT_TRUE(a.ok) << a.error;
  // Each search starts where the last key was found, so a key written too early is not found and
  // the check fails. A plain search from the start would accept any order.
  std::size_t at = 0;
  for (const char* key :
       {"runtimeInstalled", "serverRunning", "activeModelId", "activeModelName", "backendLabel",
        "gpuVramMb", "recommendedModelId", "modelsDir", "models", "styleMemory"}) {
    const std::size_t found = a.text.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in order";
    at = found;
  }
  EXPECT_FALSE(flag(a.result, "runtimeInstalled"));
  EXPECT_FALSE(flag(a.result, "serverRunning"));
  EXPECT_TRUE(member(a.result, "activeModelId").is_null());
  EXPECT_TRUE(member(a.result, "activeModelName").is_null());
  EXPECT_EQ(str(a.result, "backendLabel"), "Instant Studio Brain (Optional Local LLM Available)");
  // The expected memory comes from the same runtime status, with 0 when it is unknown, so the test
  // holds on machines with and without a GPU.
  const std::uint32_t vram =
      studio.state->ai->ai_runtime_status(false).gpu_vram_total_mb.value_or(0);
  EXPECT_EQ(num(a.result, "gpuVramMb"), vram);
  EXPECT_EQ(str(a.result, "recommendedModelId"), chat_assistant::recommended_chat_model_id(vram));
  EXPECT_EQ(str(a.result, "modelsDir"), models_.string());
  ASSERT_EQ(list(a.result, "models").size(), 3u);
  EXPECT_EQ(str(list(a.result, "models")[2], "id"), "qwen25_14b");
  // Nothing has been stored yet, so these are the defaults of the style memory.
  EXPECT_TRUE(flag(member(a.result, "styleMemory"), "enabled"));
  EXPECT_EQ(num(member(a.result, "styleMemory"), "avgSkinSmooth"), 32);

  // The server program placed by hand and an imported model: ready to start on the next chat.
  make_file(models_ / "bin" / "llama-server", 10, "#!/bin/sh\n");
  make_file(models_ / "custom_studio_llm.gguf", 20'000'001);
  a = call(*main, "chat_get_status", "{}");
  EXPECT_TRUE(flag(a.result, "runtimeInstalled"));
  EXPECT_EQ(str(a.result, "backendLabel"), "Local LLM Ready (Auto-Starts on Chat)");
  ASSERT_EQ(list(a.result, "models").size(), 4u);
  EXPECT_EQ(str(list(a.result, "models")[3], "id"), "custom_gguf");
}

TEST_F(ChatLlmCommands, TheStudioLooksInChatLlmOfItsDataFolder) {
  const char* old = std::getenv("LOCALAPPDATA");
  // The value is copied because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("LOCALAPPDATA", (dir_ / "appdata").c_str(), 1);
  // This studio gets the built-in commands without the fixture's settings, so its folder comes
  // from the environment.
  RunningStudio plain{CommandHandlers::builtin(), 0, start_engines(store, dir_ / "data").value()};
  auto window = plain.connect("main");
  Answer a = call(*window, "chat_get_status", "{}");
  // The variable is restored before the first fatal check; a failing ASSERT returns at once and
  // would leave the changed value for later tests.
  if (saved) {
    ::setenv("LOCALAPPDATA", saved->c_str(), 1);
  } else {
    ::unsetenv("LOCALAPPDATA");
  }
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(str(a.result, "modelsDir"), (dir_ / "appdata" / "ZavrenStudio" / "chat_llm").string());
}

TEST_F(ChatLlmCommands, StyleMemoryCommandsChangeTheStoredProfileAndAnswerTheStatus) {
  Answer a = call(*main, "chat_set_style_memory_enabled", R"({"enabled":false})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE(flag(member(a.result, "styleMemory"), "enabled"));
  EXPECT_EQ(str(a.result, "backendLabel"), "Instant Studio Brain (Optional Local LLM Available)");

  // Disabled: an undone turn is not remembered.
  a = call(*main, "chat_record_turn_undo", R"({"undoneActions":["Skin smoothing +20"]})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(num(member(a.result, "styleMemory"), "aiUndoneCount"), 0);
  EXPECT_TRUE(list(member(a.result, "styleMemory"), "dislikedActions").empty());

  a = call(*main, "chat_set_style_memory_enabled", R"({"enabled":true})");
  ASSERT_TRUE(a.ok) << a.error;
  // With the memory enabled, an undone turn counts even when it lists no actions.
  a = call(*main, "chat_record_turn_undo", R"({"undoneActions":[]})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(num(member(a.result, "styleMemory"), "aiUndoneCount"), 1);
  // The surrounding spaces are trimmed and the empty entry is dropped, so three texts become two
  // disliked actions. The count rises by one for the turn, not by one for each action.
  a = call(*main, "chat_record_turn_undo",
           R"({"undoneActions":["  Skin smoothing +20 ", "", "Bokeh boost"]})");
  ASSERT_TRUE(a.ok) << a.error;
  // This reference points into `a` and must not be used after `a` is assigned again below.
  const json::Value& memory = member(a.result, "styleMemory");
  EXPECT_EQ(num(memory, "aiUndoneCount"), 2);
  ASSERT_EQ(list(memory, "dislikedActions").size(), 2u);
  EXPECT_EQ(*list(memory, "dislikedActions")[0].as_string(), "Skin smoothing +20");
  // Undoing a skin smoothing action pulls the learned average below its default of 32.
  EXPECT_LT(num(memory, "avgSkinSmooth"), 32);
  // Reads the store directly, so the answer is known to reflect what was saved and not just what
  // the handler held.
  EXPECT_EQ(store->load_style_memory().ai_undone_count, 2u);

  a = call(*main, "chat_reset_style_memory", "{}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(num(member(a.result, "styleMemory"), "aiUndoneCount"), 0);
  // The reset restores the whole default profile, the enabled switch included.
  EXPECT_EQ(store->load_style_memory(), contracts::UserStyleMemoryProfile{});
}

TEST_F(ChatLlmCommands, StyleMemoryFailuresAreTheStoresTextAndTheStatusStillAnswers) {
  struct Case {
    const char* cmd;
    const char* args;
  };
  // Each command is tried with a member of the wrong type and with the member missing; both must
  // be refused with a text.
  const std::vector<Case> bad_args = {
      {"chat_set_style_memory_enabled", R"({"enabled":"yes"})"},
      {"chat_set_style_memory_enabled", "{}"},
      {"chat_record_turn_undo", R"({"undoneActions":"Skin"})"},
      {"chat_record_turn_undo", "{}"},
  };
  for (const Case& c : bad_args) {
    Answer a = call(*main, c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
    EXPECT_FALSE(a.error.empty());
  }
  // Stores one undone turn while the store still works, so the count of 0 at the end can only be
  // the default and not the stored value.
  ASSERT_TRUE(call(*main, "chat_record_turn_undo", R"({"undoneActions":["Vignette"]})").ok);

  // From here on the store's calls fail on their lock, and each command has to pass on the store's
  // own text.
  store->poison_db_lock_for_testing();
  const std::vector<Case> cases = {
      {"chat_set_style_memory_enabled", R"({"enabled":false})"},
      {"chat_record_turn_undo", R"({"undoneActions":["Bokeh"]})"},
      {"chat_reset_style_memory", "{}"},
  };
  for (const Case& c : cases) {
    Answer a = call(*main, c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.error, "Session storage error: DB lock poisoned") << c.cmd;
  }
  Answer status = call(*main, "chat_get_status", "{}");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(num(member(status.result, "styleMemory"), "aiUndoneCount"), 0);  // the default
}

TEST_F(ChatLlmCommands, InstallingAModelDownloadsItWithProgressAndAnswersTheStatus) {
  // With the server program in place the install has only the model to fetch, so a single route on
  // the hub is enough.
  make_file(models_ / "bin" / "llama-server", 10, "#!/bin/sh\n");
  // Just above the 20,000,000 byte limit, so the downloaded file counts as installed.
  const std::string weights(20'000'100, 'w');
  hub.route("/3b", CannedAnswer{200, weights});
  Answer a = call(*main, "chat_install_model", R"({"modelId":"qwen25_3b"})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(flag(a.result, "runtimeInstalled"));
  EXPECT_EQ(str(a.result, "backendLabel"), "Local LLM Ready (Auto-Starts on Chat)");
  const json::Value& entry = list(a.result, "models")[0];
  EXPECT_TRUE(flag(entry, "installed"));
  EXPECT_EQ(str(entry, "installedPath"), (models_ / "qwen2.5-3b-instruct-q4_k_m.gguf").string());
  EXPECT_EQ(fs::file_size(models_ / "qwen2.5-3b-instruct-q4_k_m.gguf"), weights.size());

  const std::vector<json::Value> events = progress_events();
  // At least the opening event at 0 MB and the closing one at 100 percent; how many come between
  // is left open.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(str(events.front(), "modelId"), "qwen25_3b");
  EXPECT_EQ(str(events.front(), "stage"), "model");
  EXPECT_EQ(num(events.front(), "downloadedMb"), 0);
  EXPECT_EQ(num(events.back(), "percent"), 100);
  // 20,000,100 / 1,048,576 = 19.07, reported with one decimal as 19.1.
  EXPECT_NEAR(num(events.back(), "totalMb"), 19.1, 1e-6);

  // Present now: installing again makes no request and sends no progress.
  const int requests = hub.requests();
  // progress_events reads everything kept so far, so the first install's events have to go before
  // the second one is checked.
  main->others.clear();
  a = call(*main, "chat_install_model", R"({"modelId":"qwen25_3b"})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(hub.requests(), requests);
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(ChatLlmCommands, InstallFailuresAreReportedAndInstallNothing) {
  // No server program and no way to fetch one: the model is never requested.
  hub.route("/releases?per_page=10", CannedAnswer{503, "offline"});
  hub.route("/3b", CannedAnswer{200, std::string(1000, 'w')});
  Answer a = call(*main, "chat_install_model", R"({"modelId":"qwen25_3b"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error.rfind("GitHub release lookup failed for llama.cpp: ", 0), 0u) << a.error;
  // The single request is the release lookup. The server program is fetched first, so its failure
  // ends the install before the model is touched.
  EXPECT_EQ(hub.requests(), 1);

  // A release whose archive has no pinned digest is refused before it is fetched.
  hub.route("/releases?per_page=10",
            CannedAnswer{200, R"([{"assets":[{"name":"llama-b1-bin-win-vulkan-x64.zip",
                                  "browser_download_url":"https://127.0.0.1:9/x.zip"}]}])"});
  // The lookup now succeeds, but the refusal comes from the missing digest, before any attempt to
  // connect to the archive's address.
  a = call(*main, "chat_install_model", R"({"modelId":"qwen25_3b"})");
  EXPECT_EQ(a.error,
            "llama.cpp runtime refused: no pinned SHA-256 for https://127.0.0.1:9/x.zip; nothing "
            "was downloaded");

  make_file(models_ / "bin" / "llama-server", 10, "#!/bin/sh\n");
  // "custom_gguf" is the id the list gives to an imported file, but it has no download, so it is
  // refused like any unknown id.
  a = call(*main, "chat_install_model", R"({"modelId":"custom_gguf"})");
  EXPECT_EQ(a.error, "Unknown chat LLM model id: custom_gguf");

  // A body that ends before its announced length is not installed.
  hub.route("/7b", CannedAnswer{200, std::string(30'000'000, 'w'), 25'000'000});
  a = call(*main, "chat_install_model", R"({"modelId":"qwen25_7b"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error.rfind("Network read error during download: ", 0), 0u) << a.error;
  EXPECT_FALSE(fs::exists(models_ / "qwen2.5-7b-instruct-q4_k_m.gguf"));
  Answer status = call(*main, "chat_get_status", "{}");
  EXPECT_FALSE(flag(list(status.result, "models")[1], "installed"));

  // The request without a model id must be refused as well.
  a = call(*main, "chat_install_model", "{}");
  EXPECT_FALSE(a.ok);
}

TEST_F(ChatLlmCommands, ImportingAGgufFileListsItEvenWithoutAServerProgram) {
  // The server program cannot be fetched, but the import must succeed all the same and report the
  // program as missing.
  hub.route("/releases?per_page=10", CannedAnswer{503, "offline"});
  const fs::path mine = dir_ / "my model.gguf";
  make_file(mine, 25'000'000);
  Answer a = call(*main, "chat_import_gguf",
                  "{\"sourcePath\":" + json::Value(mine.string()).to_compact() + "}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE(flag(a.result, "runtimeInstalled"));
  ASSERT_EQ(list(a.result, "models").size(), 4u);
  const json::Value& custom = list(a.result, "models")[3];
  EXPECT_EQ(str(custom, "id"), "custom_gguf");
  // 25,000,000 / 2^30 = 0.023, which rounds to 0.02.
  EXPECT_EQ(num(custom, "sizeGb"), 0.02);
  // A model alone does not make the chat ready; the server program is still missing.
  EXPECT_EQ(str(a.result, "backendLabel"), "Instant Studio Brain (Optional Local LLM Available)");

  const fs::path photo = dir_ / "photo.jpg";
  // The file is as large as a real model but begins with the bytes of a JPEG.
  make_file(photo, 25'000'000, "\xFF\xD8\xFF");
  a = call(*main, "chat_import_gguf",
           "{\"sourcePath\":" + json::Value(photo.string()).to_compact() + "}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Failed importing GGUF model: not a GGUF model file");
  // The refused import leaves the model imported before it in place.
  EXPECT_EQ(fs::file_size(models_ / "custom_studio_llm.gguf"), 25'000'000u);
}

// A chat-model server in the studio's slot: a program that runs until it is stopped (or one
// that ends at once).
void put_server(const AppEngineState& state, const char* program, std::vector<std::string> args) {
  // A real child process is started, so that stopping it and noticing its end can be tested
  // without a model. The slot takes over the process and replaces whatever it held before; the
  // lock is held until the function returns.
  auto process = chat_assistant::start_server_process(program, args);
  ASSERT_TRUE(process.has_value());
  auto slot = llm_slot_of(state)->server().lock();
  ASSERT_TRUE(slot.has_value());
  slot.value().get() = chat_assistant::LocalLlmServer{std::move(process).value(), "qwen25_7b",
                                                      "Qwen2.5 7B Instruct (Q4_K_M)", 4242, "key"};
}

bool slot_holds_server(const AppEngineState& state) {
  // A poisoned lock also gives false, so this means a server that can be reached and not merely
  // one that was stored.
  auto slot = llm_slot_of(state)->server().lock();
  return slot.has_value() && slot.value().get().has_value();
}

TEST_F(ChatLlmCommands, TheStatusShowsTheRunningServerAndForgetsOneThatEnded) {
  // Thirty seconds is meant to outlast the checks, so the process is still running when the status
  // is asked for.
  put_server(studio.state, "/bin/sleep", {"30"});
  Answer a = call(*main, "chat_get_status", "{}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(flag(a.result, "serverRunning"));
  EXPECT_EQ(str(a.result, "activeModelId"), "qwen25_7b");
  EXPECT_EQ(str(a.result, "activeModelName"), "Qwen2.5 7B Instruct (Q4_K_M)");
  const auto vram = static_cast<std::uint64_t>(num(a.result, "gpuVramMb"));
  // `ready` is passed as false because no program or model was placed; a running server makes it
  // irrelevant.
  EXPECT_EQ(str(a.result, "backendLabel"), chat_backend_label(true, false, vram));
  EXPECT_TRUE(slot_holds_server(studio.state));

  put_server(studio.state, "/bin/true", {});
  {
    // Waits for the program's end and leaves it to be reaped by the status command's check.
    int pid = 0;
    // The pid is copied under the lock, which is released at the end of the `if`. Holding it
    // through the wait below would also keep it from the status command.
    if (auto slot = llm_slot_of(studio.state)->server().lock(); slot && slot.value().get()) {
      pid = slot.value().get()->process.pid();
    }
    ASSERT_GT(pid, 0);
    siginfo_t ended{};
    // WNOWAIT waits for the end but leaves the child unreaped, so the status command can still
    // find out by itself that the process has ended. An ordinary wait would take that result away.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT), 0);
  }
  a = call(*main, "chat_get_status", "{}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE(flag(a.result, "serverRunning"));
  EXPECT_TRUE(member(a.result, "activeModelId").is_null());
  EXPECT_TRUE(member(a.result, "activeModelName").is_null());
  // Asking for the status also clears the slot of a server that has ended.
  EXPECT_FALSE(slot_holds_server(studio.state));

  // A poisoned slot counts as no server; the status still answers.
  put_server(studio.state, "/bin/sleep", {"30"});
  poison(llm_slot_of(studio.state)->server());
  a = call(*main, "chat_get_status", "{}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE(flag(a.result, "serverRunning"));
}

TEST_F(ChatLlmCommands, AnInstallOrImportStopsTheServerOnlyWhenItSucceeds) {
  // With the release lookup failing and no server program in the folder, the install below cannot
  // succeed.
  hub.route("/releases?per_page=10", CannedAnswer{503, "offline"});
  put_server(studio.state, "/bin/sleep", {"30"});
  const fs::path text = dir_ / "notes.txt";
  make_file(text, 100, "notes");
  Answer a = call(*main, "chat_import_gguf",
                  "{\"sourcePath\":" + json::Value(text.string()).to_compact() + "}");
  EXPECT_FALSE(a.ok);
  a = call(*main, "chat_install_model", R"({"modelId":"qwen25_3b"})");
  EXPECT_FALSE(a.ok);
  // Neither failed command may touch the server, so a chat in progress keeps its model.
  EXPECT_TRUE(slot_holds_server(studio.state));

  const fs::path mine = dir_ / "mine.gguf";
  // The file has the GGUF head but only 100 bytes. The import accepts it, though it is far below
  // the size from which a model is listed.
  make_file(mine, 100);
  a = call(*main, "chat_import_gguf",
           "{\"sourcePath\":" + json::Value(mine.string()).to_compact() + "}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE(flag(a.result, "serverRunning"));
  EXPECT_FALSE(slot_holds_server(studio.state));

  make_file(models_ / "bin" / "llama-server", 10, "#!/bin/sh\n");
  // Program and model are already present, so the install has nothing to fetch; it still counts as
  // a success and stops the server.
  make_file(models_ / "qwen2.5-3b-instruct-q4_k_m.gguf", 20'000'001);
  put_server(studio.state, "/bin/sleep", {"30"});
  a = call(*main, "chat_install_model", R"({"modelId":"qwen25_3b"})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE(slot_holds_server(studio.state));
}

TEST_F(ChatLlmCommands, TwoInstallsOfOneModelAtOnceFetchItOnce) {
  make_file(models_ / "bin" / "llama-server", 10, "#!/bin/sh\n");
  const std::string weights(20'000'100, 'w');
  hub.route("/3b", CannedAnswer{200, weights});
  // Both requests are sent without waiting for an answer, so the second arrives while the first
  // may still be downloading.
  main->send_text(R"({"id":901,"cmd":"chat_install_model","args":{"modelId":"qwen25_3b"}})");
  main->send_text(R"({"id":902,"cmd":"chat_install_model","args":{"modelId":"qwen25_3b"}})");
  int answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The answers may come in either order, with progress events in between, so the loop counts
  // answers and does not compare ids. The deadline keeps a lost answer from holding the test up
  // for ever.
  while (answered < 2 && std::chrono::steady_clock::now() < deadline) {
    auto text = main->receive(std::chrono::seconds(60));
    ASSERT_TRUE(text.has_value()) << text.error();
    auto v = json::Value::parse(*text);
    ASSERT_TRUE(v.has_value());
    if (v->find("id") == nullptr) continue;  // a progress event
    EXPECT_TRUE(flag(*v, "ok")) << *text;
    ++answered;
  }
  EXPECT_EQ(answered, 2);
  // Both installs succeed with one request: the second one has to find the model that the first
  // one fetched.
  EXPECT_EQ(hub.requests(), 1);
  EXPECT_EQ(fs::file_size(models_ / "qwen2.5-3b-instruct-q4_k_m.gguf"), weights.size());
}

TEST(ChatServerStart, TheServerStartsWithTheProgramAndModelTheStatusShows) {
  TempFolder folder;
  // An empty folder gives neither a program nor a model, while the memory is passed through
  // unchanged.
  chat_assistant::ServerStart start = chat_server_start(folder.path, 8192);
  EXPECT_FALSE(start.program.has_value());
  EXPECT_FALSE(start.model.has_value());
  EXPECT_EQ(start.gpu_memory_mb, 8192u);

  // The program lies one folder deeper than in the other tests, so the search must look into
  // subfolders of `bin` as well.
  make_file(folder.path / "bin" / "b5000" / "llama-server", 10, "#!/bin/sh\n");
  make_file(folder.path / "qwen2.5-3b-instruct-q4_k_m.gguf", 20'000'001);
  make_file(folder.path / "qwen2.5-14b-instruct-q4_k_m.gguf", 20'000'001);
  start = chat_server_start(folder.path, 0);
  EXPECT_EQ(start.program, folder.path / "bin" / "b5000" / "llama-server");
  ASSERT_TRUE(start.model.has_value());
  // The 14B model is taken with 0 MB of GPU memory too: the largest installed model is served, not
  // the recommended one.
  EXPECT_EQ(start.model->id, "qwen25_14b");
  EXPECT_EQ(start.model->name, "Qwen2.5 14B Instruct (Q4_K_M)");
  EXPECT_EQ(start.model->path, folder.path / "qwen2.5-14b-instruct-q4_k_m.gguf");
}

}  // namespace
}  // namespace zavren::backend::testing
