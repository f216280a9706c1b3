// The AI Module Manager's commands through the dispatcher: replies, the status event to every
// window, and failures that send no event.
#include "zavren/backend/ai_module_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using provider_onnx_local::AiProvider;
using provider_onnx_local::WorkerSupervisor;

// Keeps each event's name, payload and scope kind so that tests can compare them with the reply.
// The lock allows a command to emit on another thread than the one that calls take().
class RecordingEmitter final : public EventEmitter {
 public:
  Result<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                 const EventScope& scope) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::string(payload_json), scope.kind});
    return {};
  }
  struct Seen {
    std::string name, payload;
    EventScope::Kind scope;
  };
  // Hands over the events seen since the last call and leaves the list empty, so a test can count
  // one step's events alone, or drop those of a step it does not check.
  std::vector<Seen> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> events_;
};

// Models load when their file starts with "onnx"; remembers the last ensure-worker flag.
class FileCheckingSupervisor final : public WorkerSupervisor {
 public:
  // The vector belongs to the fixture and must outlive this supervisor.
  explicit FileCheckingSupervisor(std::vector<bool>* ensured) : ensured_(ensured) {}
  provider_onnx_local::AiRuntimeStatus query_status(bool ensure_worker, std::string models_dir,
                                                    std::uint64_t entries,
                                                    std::uint64_t bytes) override {
    // Only notes the flag; the base class still answers, so the status in the reply is not made up
    // here.
    ensured_->push_back(ensure_worker);
    return WorkerSupervisor::query_status(ensure_worker, std::move(models_dir), entries, bytes);
  }
  Result<void, contracts::EngineError> verify_model(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    // Zeroed first: a file that is missing or shorter than four bytes leaves zeros here, compares
    // unequal to "onnx" and is refused.
    char head[4] = {};
    in.read(head, 4);
    if (std::string(head, 4) != "onnx") {
      // A Gpu error reaches the caller with "GPU pipeline error: " in front, which is the text the
      // failure tests expect.
      return Err(contracts::EngineError::Gpu("Failed loading ONNX model " + path));
    }
    return {};
  }

 private:
  std::vector<bool>* ensured_;
};

// Gives each test its own folder, AI provider, engine state and dispatcher, and sends commands as
// a window called "main" would. Only the AI engine is filled in, which is all these commands are
// given to work with.
class AiModuleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zavren-ai-commands-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    auto sources = provider_onnx_local::ModuleSourceSettings::defaults();
    // Without the default resource roots, what a test finds does not depend on resource folders of
    // the machine it runs on.
    sources.resource_roots.clear();
    // make_supervisor() is virtual and is called from SetUp, not from a constructor, so a derived
    // fixture's override takes effect.
    auto ai = AiProvider::create(root_ / "data", sources, make_supervisor());
    ASSERT_TRUE(ai);
    AppEngines engines;
    engines.ai = std::move(ai).value();
    emitter_ = std::make_shared<RecordingEmitter>();
    app_ = std::make_shared<AppHandle>(emitter_, root_ / "config");
    state_.emplace(AppEngineState::create(std::move(engines), RenderGraph{}));
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{*state_, nullptr, app_},
                                               CommandHandlers::builtin(), 1, 1);
  }
  // The stand-in that checks a model by its first bytes; nullptr gives the studio's own.
  virtual std::unique_ptr<WorkerSupervisor> make_supervisor() {
    return std::make_unique<FileCheckingSupervisor>(&ensured_);
  }
  void TearDown() override {
    // The dispatcher goes first, so no further command can be delivered while the folder is being
    // removed.
    dispatcher_.reset();
    // TearDown also runs after a skipped SetUp, when root_ is empty and there is nothing to
    // remove. With the error code, a failed removal does not throw.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Delivers one command and blocks until its answer reaches the sink. The answer is the raw
  // reply, which callers unpack with result_of or error_of depending on the outcome they expect.
  std::string call(std::string_view command, const std::string& args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    return sink->wait_one();
  }
  // The status of one module in a list of modules.
  static std::string status_in(const json::Value& modules, const std::string& id) {
    for (const json::Value& m : *modules.as_array()) {
      if (*m.find("id")->as_string() == id) {
        // An installed module reads "installed_verified+on" while enabled and "installed_verified"
        // once disabled, so one comparison covers both fields.
        return *m.find("status")->as_string() + (*m.find("enabled")->as_bool() ? "+on" : "");
      }
    }
    return "<absent>";
  }
  // Writes beside the "data" folder, not in it, so an import has to bring the file in from
  // outside, as it does with a file the user picks.
  fs::path source(const std::string& name, const std::string& bytes) {
    const fs::path p = root_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  fs::path root_;
  // Declared before state_ and so destroyed after it: the supervisor inside the state holds a
  // pointer to this vector.
  std::vector<bool> ensured_;
  std::shared_ptr<RecordingEmitter> emitter_;
  std::shared_ptr<const AppHandle> app_;
  std::optional<AppEngineState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Takes one module through its whole life. The steps build on each other, and take() after each
// step keeps the event counts separate.
TEST_F(AiModuleCommands, ImportVerifyDisableUninstallWithEvents) {
  const std::string model = "onnx" + std::string(200, 'm');
  const fs::path file = source("matte.onnx", model);
  const std::string imported = testing::result_of(
      call("install_ai_module_from_file",
           R"({"moduleId":"birefnet_subject_matte","sourcePath":")" + file.string() + "\"}"));
  json::Value reply = testing::parse(imported);
  EXPECT_EQ(status_in(*reply.find("modules"), "birefnet_subject_matte"), "installed_verified+on");
  EXPECT_NE(reply.find("runtime")->find("modelsDir"), nullptr);
  auto events = emitter_->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "zavren://ai-modules-updated");
  EXPECT_EQ(events[0].scope, EventScope::Kind::All);
  // The payload is parsed and written compactly again before comparing, so the event has to carry
  // the same content as the reply.
  EXPECT_EQ(testing::parse(events[0].payload).to_compact(), imported);

  const std::string verified = testing::result_of(
      call("verify_ai_module_sha256", R"({"moduleId":"birefnet_subject_matte"})"));
  reply = testing::parse(verified);
  EXPECT_EQ(*reply.find("verified")->find("status")->as_string(), "installed_verified");
  events = emitter_->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(testing::parse(events[0].payload).find("verified"), nullptr)
      << "runtime and modules only";

  // A file that no longer loads verifies as corrupt; the list keeps the record's view.
  std::ofstream(root_ / "data/models/birefnet_subject_matte/birefnet_subject_matte.onnx",
                std::ios::binary)
      << "xxxx" << std::string(200, 'm');
  // The overwritten file is still 204 bytes long, so the changed verdict comes from its contents
  // and not from its size.
  reply = testing::parse(testing::result_of(
      call("verify_ai_module_sha256", R"({"moduleId":"birefnet_subject_matte"})")));
  EXPECT_EQ(*reply.find("verified")->find("status")->as_string(), "checksum_mismatch");
  // Drops this verification's event, so that the count after the next command starts from zero.
  emitter_->take();

  // Disabling leaves the module installed: only the "+on" part goes away.
  reply = testing::parse(testing::result_of(
      call("set_ai_module_enabled", R"({"moduleId":"birefnet_subject_matte","enabled":false})")));
  EXPECT_EQ(status_in(*reply.find("modules"), "birefnet_subject_matte"), "installed_verified");
  EXPECT_EQ(emitter_->take().size(), 1u);

  reply = testing::parse(
      testing::result_of(call("uninstall_ai_module", R"({"moduleId":"birefnet_subject_matte"})")));
  EXPECT_EQ(status_in(*reply.find("modules"), "birefnet_subject_matte"), "not_installed");
  EXPECT_EQ(emitter_->take().size(), 1u);
  EXPECT_FALSE(fs::exists(root_ / "data/models/birefnet_subject_matte"));
}

// Covers refusals at different depths: a malformed id or a missing argument, an id that names no
// module, and a file or module that cannot be installed. None of them may announce a change to the
// windows.
TEST_F(AiModuleCommands, FailuresSendNoEvent) {
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  // Long enough for the size check but starting with "nnnn", so it is the supervisor that refuses
  // it. The tiny file is the reverse: the right first bytes, but only four of them.
  const std::string not_a_model = source("notes.onnx", std::string(100, 'n')).string();
  const std::string tiny = source("tiny.onnx", "onnx").string();
  const Case cases[] = {
      {"uninstall_ai_module", R"({"moduleId":"../lama_inpaint"})",
       "invalid args `moduleId` for command `uninstall_ai_module`: invalid value: string "
       "\"../lama_inpaint\", expected an id of ASCII letters, digits, '_' and '-'"},
      {"uninstall_ai_module", R"({"moduleId":"face_detector"})",
       "Invalid parameter: Unknown AI module: face_detector"},
      // The face detector comes with the face modules; it is no module of its own.
      {"install_ai_module_builtin", R"({"moduleId":"yunet_face_detector"})",
       "Invalid parameter: Unknown AI module: yunet_face_detector"},
      {"verify_ai_module_sha256", R"({"moduleId":"yunet_face_detector"})",
       "Invalid parameter: Unknown AI module: yunet_face_detector"},
      {"set_ai_module_enabled", R"({"moduleId":"yunet_face_detector","enabled":false})",
       "Invalid parameter: Unknown AI module: yunet_face_detector"},
      {"uninstall_ai_module", R"({"moduleId":"yunet_face_detector"})",
       "Invalid parameter: Unknown AI module: yunet_face_detector"},
      {"set_ai_module_enabled", R"({"moduleId":"lama_inpaint"})", ""},  // argument missing
      {"install_ai_module_from_file",
       R"({"moduleId":"lama_inpaint","sourcePath":")" + not_a_model + "\"}",
       "GPU pipeline error: Failed loading ONNX model " + not_a_model},
      {"install_ai_module_from_file", R"({"moduleId":"lama_inpaint","sourcePath":")" + tiny + "\"}",
       "Invalid parameter: Selected file is too small to be a valid ONNX model"},
      {"install_ai_module_builtin", R"({"moduleId":"lama_inpaint"})",
       "Invalid parameter: Module 'lama_inpaint' requires importing a local .onnx file."},
  };
  for (const Case& c : cases) {
    const std::string error = testing::error_of(call(c.command, c.args));
    // An empty expected text means that the exact wording is left open, and the message only has
    // to name the missing argument "enabled".
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.command;
    } else {
      EXPECT_NE(error.find("enabled"), std::string::npos) << error;
    }
    EXPECT_TRUE(emitter_->take().empty()) << c.command;
  }
  // The refused imports above must not leave a folder behind for the module.
  EXPECT_FALSE(fs::exists(root_ / "data/models/lama_inpaint"));
}

TEST_F(AiModuleCommands, StatusAndCacheCommandsSendNoEvent) {
  // A stream creates no folders, so this relies on the cache folder existing once the provider is
  // created. The single file is the one entry that is counted and then removed below.
  std::ofstream(root_ / "data/ai_mask_cache/a.zvmask.gz") << "x";
  const std::string status = testing::result_of(call("get_ai_status_and_modules", "{}"));
  json::Value reply = testing::parse(status);
  EXPECT_EQ(reply.find("modules")->as_array()->size(), 7u);
  EXPECT_EQ(reply.find("runtime")->find("cacheEntries")->to_compact(), "1");
  // A null ensureWorker is accepted like a missing one.
  reply =
      testing::parse(testing::result_of(call("clear_ai_mask_cache", R"({"ensureWorker":null})")));
  EXPECT_EQ(reply.find("removedEntries")->to_compact(), "1");
  EXPECT_EQ(reply.find("runtime")->find("cacheEntries")->to_compact(), "0");
  EXPECT_TRUE(emitter_->take().empty());
}

// The worker is asked for only when the mode is local AI and the argument is true; null or absent
// counts as false.
TEST_F(AiModuleCommands, StatusStartsTheWorkerOnlyInLocalAiMode) {
  struct Case {
    bridge_records::EngineMode mode;
    const char* args;
    bool ensured;
  };
  const Case cases[] = {
      {bridge_records::EngineMode::LocalAiOffline, R"({"ensureWorker":true})", true},
      {bridge_records::EngineMode::LocalAiOffline, R"({"ensureWorker":null})", false},
      {bridge_records::EngineMode::LocalAiOffline, "{}", false},
      {bridge_records::EngineMode::PureMath, R"({"ensureWorker":true})", false},
  };
  for (const Case& c : cases) {
    **(*state_)->mode.lock() = c.mode;
    // Cleared for each case, so a size of one shows that the command queried the status exactly
    // once.
    ensured_.clear();
    testing::result_of(call("get_ai_status_and_modules", c.args));
    ASSERT_EQ(ensured_.size(), 1u) << c.args;
    EXPECT_EQ(ensured_[0], c.ensured) << c.args;
  }
  EXPECT_NE(testing::error_of(call("get_ai_status_and_modules", R"({"ensureWorker":"yes"})"))
                .find("ensureWorker"),
            std::string::npos);
  // A failed Mode lock fails the status command; the module commands do not read the mode.
  try {
    // The exception leaves the block while the lock is held, which marks the mode as poisoned for
    // later lockers.
    auto held = (*state_)->mode.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(testing::error_of(call("get_ai_status_and_modules", "{}")), "Mode lock poisoned");
  // Uninstalling a module that was not installed succeeds, so this call shows just that the
  // poisoned mode does not matter here.
  testing::result_of(call("uninstall_ai_module", R"({"moduleId":"lama_inpaint"})"));
}

// The studio's own supervisor checks imported models with the ONNX runtime itself.
class AiModuleCommandsInProcess : public AiModuleCommands {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before the base builds anything, and the test body does not run.
    if (!provider_onnx_local::load_onnx_runtime()) GTEST_SKIP() << "no ONNX runtime library";
    AiModuleCommands::SetUp();
  }
  std::unique_ptr<WorkerSupervisor> make_supervisor() override { return nullptr; }
};

TEST_F(AiModuleCommandsInProcess, ImportIsCheckedByTheRuntime) {
  const std::string junk = source("junk.onnx", std::string(200, 'j')).string();
  const std::string refused =
      testing::error_of(call("install_ai_module_from_file",
                             R"({"moduleId":"lama_inpaint","sourcePath":")" + junk + "\"}"));
  // Only the beginning is compared, because the runtime's own explanation follows the last colon.
  EXPECT_TRUE(refused.starts_with("GPU pipeline error: Failed loading ONNX model " + junk + ": "))
      << refused;
  EXPECT_FALSE(fs::exists(root_ / "data/models/lama_inpaint"));
  // A real model cut short (a broken download) is refused the same way.
  std::ifstream in(fs::path(ZAVREN_FIXTURES_DIR) / "models/face_detection_yunet_2023mar.onnx",
                   std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Half the bytes keep the genuine start of the file, so looking at the head alone would not
  // catch the damage.
  const std::string cut = source("cut.onnx", whole.substr(0, whole.size() / 2)).string();
  EXPECT_TRUE(
      testing::error_of(call("install_ai_module_from_file",
                             R"({"moduleId":"yunet_face_detector","sourcePath":")" + cut + "\"}"))
          .starts_with("GPU pipeline error: Failed loading ONNX model " + cut))
      << cut;
  // Checked before the good import below, which does create this folder.
  EXPECT_FALSE(fs::exists(root_ / "data/models/yunet_face_detector"));
  const fs::path model = root_ / "detector.onnx";
  fs::copy_file(fs::path(ZAVREN_FIXTURES_DIR) / "models/face_detection_yunet_2023mar.onnx", model);
  // The face detector, which names no module, is put in place from the file and reported
  // beside the modules.
  emitter_->take();
  const json::Value placed = testing::parse(testing::result_of(
      call("install_ai_module_from_file",
           R"({"moduleId":"yunet_face_detector","sourcePath":")" + model.string() + "\"}")));
  const json::Value* detector = placed.find("faceDetector");
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(detector->find("installed")->to_compact(), "true");
  EXPECT_EQ(detector->find("verified")->to_compact(), "true");
  EXPECT_TRUE(
      fs::exists(root_ / "data/models/yunet_face_detector/face_detection_yunet_2023mar.onnx"));
  // Placing the detector counts as a change like any module import: one event.
  EXPECT_EQ(emitter_->take().size(), 1u);
  // The same model in a module's place that feeds it something else is refused, saying what
  // the module needs and what the file has.
  EXPECT_EQ(testing::error_of(
                call("install_ai_module_from_file",
                     R"({"moduleId":"lama_inpaint","sourcePath":")" + model.string() + "\"}")),
            "Invalid parameter: The model does not fit the module 'lama_inpaint': it takes 2 "
            "inputs (float32 [1, 3, 512, 512], float32 [1, 1, 512, 512]), the file has 1 input "
            "('input' float32 [1, 3, 320, 320])");
  EXPECT_FALSE(fs::exists(root_ / "data/models/lama_inpaint/lama_inpaint.onnx"));
  const fs::path lama = root_ / "lama.onnx";
  fs::copy_file(fs::path(ZAVREN_STAND_IN_MODELS_DIR) / "lama.onnx", lama);
  testing::result_of(call("install_ai_module_from_file",
                          R"({"moduleId":"lama_inpaint","sourcePath":")" + lama.string() + "\"}"));
  EXPECT_TRUE(fs::exists(root_ / "data/models/lama_inpaint/lama_inpaint.onnx"));
}

}  // namespace
}  // namespace zavren::backend
