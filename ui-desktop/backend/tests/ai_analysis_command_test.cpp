// analyze_current_photo_ai through the dispatcher: the mode and photo checks, the mask cache,
// the two mask-pack slots, the image that is analysed, the re-render; and the studio's start-up
// path, which runs the models in the worker program that sits beside it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "answer_helpers.hpp"
#include "zavren/backend/ai_module_commands.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/provider_onnx_local/synthetic_analysis.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using contracts::ImageRgba8;
using provider_onnx_local::AiPhotoAnalysisResult;
using provider_onnx_local::WorkerSupervisor;

// Answers every analysis with a synthetic one of the image's size, remembering the sizes; a
// model loads when its file starts with "onnx".
class SyntheticSupervisor final : public WorkerSupervisor {
 public:
  Result<AiPhotoAnalysisResult, contracts::EngineError> analyze_photo(
      const std::string& fingerprint, const ImageRgba8& image,
      const std::vector<provider_onnx_local::EnabledModel>&) override {
    std::lock_guard lock(mutex);
    sizes.emplace_back(image.width(), image.height());
    AiPhotoAnalysisResult r = provider_onnx_local::SyntheticAnalysis(image.width(), image.height())
                                  .face({})
                                  .parsing(32, 32)
                                  .result();
    r.photo_hash = fingerprint;
    return r;
  }
  Result<void, contracts::EngineError> verify_model(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    if (std::string(head, 4) != "onnx") return Err(contracts::EngineError::Gpu("not a model"));
    return {};
  }
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
};

class AiAnalysisCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-ai-analysis-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    store_ = session_store::SessionStore::open_file(root_ / "catalogue.db").value();
    AppEngines engines = start_engines(store_);
    auto sources = provider_onnx_local::ModuleSourceSettings::defaults();
    sources.resource_roots.clear();
    auto supervisor = std::make_unique<SyntheticSupervisor>();
    supervisor_ = supervisor.get();
    engines.ai = AiProvider::create(root_ / "data", sources, std::move(supervisor)).value();
    state_.emplace(AppEngineState::create(std::move(engines), RenderGraph::develop_chain()));
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{*state_, nullptr, nullptr},
                                               CommandHandlers::builtin(), 1, 1);
  }
  void TearDown() override {
    dispatcher_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  using AiProvider = provider_onnx_local::AiProvider;

  std::string call(std::string_view command, const std::string& args_text) {
    auto args = json::Value::parse(args_text);
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    return sink->wait_one();
  }
  void open_photo(std::uint32_t w, std::uint32_t h) {
    const fs::path photo = root_ / "photo.jpg";
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 140);
    auto bytes = raw_io::encode_jpeg_bytes(*ImageRgba8::from_raw(w, h, std::move(px)), 90);
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
    ASSERT_TRUE(open_photo_document(*state_, photo));
  }
  void install_module() {
    const fs::path file = root_ / "matte.onnx";
    std::ofstream(file, std::ios::binary) << "onnx" << std::string(200, 'm');
    testing::result_of(
        call("install_ai_module_from_file",
             R"({"moduleId":"birefnet_subject_matte","sourcePath":")" + file.string() + "\"}"));
  }
  json::Value analyze(const std::string& args = "{}") {
    return testing::parse(testing::result_of(call("analyze_current_photo_ai", args)));
  }

  fs::path root_;
  std::shared_ptr<session_store::SessionStore> store_;
  SyntheticSupervisor* supervisor_ = nullptr;
  std::optional<AppEngineState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(AiAnalysisCommand, ModeComesFirstThenThePhotoThenTheModules) {
  **(*state_)->mode.lock() = bridge_records::EngineMode::PureMath;
  EXPECT_EQ(testing::error_of(call("analyze_current_photo_ai", "{}")),
            "AI analysis requires 'Local AI (Offline)' mode. Switch mode to enable the isolated "
            "ONNX worker.");
  **(*state_)->mode.lock() = bridge_records::EngineMode::LocalAiOffline;
  EXPECT_EQ(testing::error_of(call("analyze_current_photo_ai", "{}")),
            "No photo loaded to analyze.");
  open_photo(64, 48);
  EXPECT_TRUE(testing::error_of(call("analyze_current_photo_ai", "{}"))
                  .starts_with("Invalid parameter: No offline AI modules installed or enabled."));
  EXPECT_NE(testing::error_of(call("analyze_current_photo_ai", R"({"forceRecompute":1})"))
                .find("forceRecompute"),
            std::string::npos);
  EXPECT_TRUE(supervisor_->sizes.empty());
}

TEST_F(AiAnalysisCommand, MasksReachBothSlotsAndTheCacheAnswersAgain) {
  open_photo(64, 48);
  install_module();
  json::Value reply = analyze(R"({"forceRecompute":null})");
  EXPECT_EQ(reply.find("analysis")->find("maskPackGzB64")->to_compact(), "null");
  EXPECT_EQ(reply.find("analysis")->find("fromCache")->to_compact(), "false");
  EXPECT_EQ(reply.find("renderedFrame")->to_compact(), "null") << "no AI section is active";
  EXPECT_NE(reply.find("runtime")->find("cacheEntries"), nullptr);
  const SharedMaskPack rendering = ***(*state_)->ai_analysis.lock();
  ASSERT_TRUE(rendering);
  EXPECT_EQ(rendering, ***(*state_)->matte_base.lock()) << "one pack shared by both slots";
  EXPECT_EQ(rendering->faces.size(), 1u);

  reply = analyze();
  EXPECT_EQ(reply.find("analysis")->find("fromCache")->to_compact(), "true");
  EXPECT_EQ(reply.find("analysis")->find("maskPackGzB64")->to_compact(), "null");
  EXPECT_EQ(supervisor_->sizes.size(), 1u);
  analyze(R"({"forceRecompute":true})");
  EXPECT_EQ(supervisor_->sizes.size(), 2u);
}

TEST_F(AiAnalysisCommand, TheImageAnalysedFollowsGeometryAndExpansion) {
  open_photo(200, 100);
  install_module();
  struct Case {
    const char* name;
    void (*edit)(contracts::PreviewAdjustments&);
    std::pair<std::uint32_t, std::uint32_t> size;
  };
  const Case cases[] = {
      {"neutral", [](contracts::PreviewAdjustments&) {}, {200, 100}},
      {"a rotation of 0.0005 is still neutral",
       [](contracts::PreviewAdjustments& a) { a.optics.rotation_deg = 0.0005f; },
       {200, 100}},
      {"expansion of exactly 0.2 is not active",
       [](contracts::PreviewAdjustments& a) {
         a.edge_expand.enabled = true;
         a.edge_expand.top_pct = a.edge_expand.bottom_pct = a.edge_expand.left_pct =
             a.edge_expand.right_pct = 0.2f;
       },
       {200, 100}},
      {"a crop", [](contracts::PreviewAdjustments& a) { a.optics.crop_w = 0.5f; }, {100, 100}},
  };
  for (const Case& c : cases) {
    contracts::PreviewAdjustments a;
    c.edit(a);
    **(*state_)->adjustments.lock() = a;
    analyze(R"({"forceRecompute":true})");
    ASSERT_FALSE(supervisor_->sizes.empty());
    EXPECT_EQ(supervisor_->sizes.back(), c.size) << c.name;
  }
}

TEST_F(AiAnalysisCommand, AnActivePortraitSectionRendersWithTheNewMasks) {
  open_photo(64, 48);
  install_module();
  contracts::PreviewAdjustments a;
  a.ai_portrait.enabled = true;
  a.ai_portrait.skin_smooth = 60.0f;
  **(*state_)->adjustments.lock() = a;
  json::Value reply = analyze();
  const json::Value* frame = reply.find("renderedFrame");
  ASSERT_NE(frame, nullptr);
  EXPECT_NE(frame->to_compact(), "null");
}

// The studio as start-up builds it: the worker program beside this test (and beside
// zavren-studio) runs the models.
TEST(AiStartUp, ModelsRunInTheWorkerProgramBesideTheStudio) {
  if (!provider_onnx_local::load_onnx_runtime()) GTEST_SKIP() << "no ONNX runtime library";
  char tmpl[] = "/tmp/zavren-ai-startup-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  {
    auto store = session_store::SessionStore::open_file(root / "catalogue.db").value();
    auto engines = start_engines(store, root / "data");
    ASSERT_TRUE(engines) << engines.error();
    AppEngineState state = AppEngineState::create(std::move(engines).value(), RenderGraph{});
    Dispatcher dispatcher(Dispatcher::Services{state, nullptr, nullptr}, CommandHandlers::builtin(),
                          1, 1);
    auto status = [&](const char* args) {
      auto sink = std::make_shared<testing::CollectingSink>();
      dispatcher.deliver(BridgeCall{"main", "get_ai_status_and_modules", *json::Value::parse(args),
                                    BridgeReply(sink, "1")});
      return testing::parse(testing::result_of(sink->wait_one()));
    };
    json::Value before = status("{}");
    EXPECT_EQ(before.find("runtime")->find("workerRunning")->to_compact(), "false");
    EXPECT_EQ(before.find("runtime")->find("isolatedProcess")->to_compact(), "true")
        << "the worker program is found beside the studio";
    json::Value after = status(R"({"ensureWorker":true})");
    const json::Value* rt = after.find("runtime");
    EXPECT_EQ(rt->find("workerRunning")->to_compact(), "true");
    EXPECT_EQ(rt->find("isolatedProcess")->to_compact(), "true");
    EXPECT_NE(rt->find("workerPid")->to_compact(), std::to_string(::getpid()));
    EXPECT_EQ(rt->find("ortVersion")->to_compact(), "\"ONNX Runtime 1.31\"");
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zavren::backend
