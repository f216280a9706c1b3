// The photo analysis command through the dispatcher: the checks before any work, the analysis of
// the open photo with the real face detector, the cache, the picture framed as the edit frames it
// and the mask pack handed to the develop stages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using provider_onnx_local::AiProvider;

class CountingEmitter final : public EventEmitter {
 public:
  Result<void, std::string> emit(std::string_view event, std::string_view,
                                 const EventScope&) override {
    std::lock_guard lock(mutex_);
    names_.emplace_back(event);
    return {};
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(names_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

class AnalysisCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-ai-analysis-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    auto sources = provider_onnx_local::ModuleSourceSettings::defaults();
    sources.resource_roots.clear();
    auto ai = AiProvider::create(root_ / "data", sources, nullptr);
    ASSERT_TRUE(ai);
    AppEngines engines;
    engines.ai = std::move(ai).value();
    emitter_ = std::make_shared<CountingEmitter>();
    app_ = std::make_shared<AppHandle>(emitter_, root_ / "config");
    state_.emplace(AppEngineState::create(std::move(engines), RenderGraph{}));
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{*state_, nullptr, app_},
                                               CommandHandlers::builtin(), 1, 1);
  }
  void TearDown() override {
    dispatcher_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string call(std::string_view command, const std::string& args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    return sink->wait_one();
  }
  void open_portrait() {
    auto decoded =
        raw_io::decode_image_file(fs::path(ZAVREN_FIXTURES_DIR) / "photos/astronaut.png");
    ASSERT_TRUE(decoded) << decoded.error().text();
    (*(*state_)->document.lock())->source =
        std::make_shared<const contracts::ImageRgba8>(std::move(decoded->image));
  }
  // The face detector where installing a face module leaves it, and the landmark model imported
  // in the manager: a stand-in that places its face ring in whatever crop it is given, so the
  // points land where the detector's box says the face is.
  void import_landmarker() {
    const fs::path detector = root_ / "data/models/yunet_face_detector";
    fs::create_directories(detector);
    fs::copy_file(fs::path(ZAVREN_FIXTURES_DIR) / "models/face_detection_yunet_2023mar.onnx",
                  detector / "face_detection_yunet_2023mar.onnx");
    const fs::path model = root_ / "landmarks.onnx";
    fs::copy_file(fs::path(ZAVREN_STAND_IN_MODELS_DIR) / "landmarks.onnx", model);
    testing::result_of(
        call("install_ai_module_from_file",
             R"({"moduleId":"mediapipe_face_landmarker","sourcePath":")" + model.string() + "\"}"));
    emitter_->take();
  }

  fs::path root_;
  std::shared_ptr<CountingEmitter> emitter_;
  std::shared_ptr<const AppHandle> app_;
  std::optional<AppEngineState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(AnalysisCommand, RefusesBeforeAnyWork) {
  // The mode is checked first, even without a photo.
  **(*state_)->mode.lock() = bridge_records::EngineMode::PureMath;
  EXPECT_EQ(testing::error_of(call("analyze_current_photo_ai", "{}")),
            "AI analysis requires 'Local AI (Offline)' mode. Switch mode to enable the isolated "
            "ONNX worker.");
  **(*state_)->mode.lock() = bridge_records::EngineMode::LocalAiOffline;
  EXPECT_EQ(testing::error_of(call("analyze_current_photo_ai", R"({"forceRecompute":null})")),
            "No photo loaded to analyze.");
  open_portrait();
  EXPECT_EQ(testing::error_of(call("analyze_current_photo_ai", "{}")),
            "Invalid parameter: No offline AI modules installed or enabled. Open the AI Module "
            "Manager to install or import official .onnx packs.");
  EXPECT_NE(testing::error_of(call("analyze_current_photo_ai", R"({"forceRecompute":1})"))
                .find("forceRecompute"),
            std::string::npos);
  EXPECT_FALSE((*(*state_)->document.lock())->ai_analysis);
  EXPECT_TRUE(emitter_->take().empty());
}

class AnalysisWithRuntime : public AnalysisCommand {
 protected:
  void SetUp() override {
    if (!provider_onnx_local::load_onnx_runtime()) GTEST_SKIP() << "no ONNX runtime library";
    AnalysisCommand::SetUp();
  }
};

TEST_F(AnalysisWithRuntime, FindsTheFaceAndKeepsItsMasksForTheDevelop) {
  import_landmarker();
  open_portrait();
  const json::Value reply =
      testing::parse(testing::result_of(call("analyze_current_photo_ai", "{}")));
  const json::Value& analysis = *reply.find("analysis");
  EXPECT_EQ(analysis.find("width")->to_compact(), "512");
  EXPECT_EQ(analysis.find("fromCache")->to_compact(), "false");
  EXPECT_EQ(analysis.find("maskPackGzB64")->to_compact(), "null");
  EXPECT_EQ(reply.find("renderedFrame")->to_compact(), "null");
  ASSERT_NE(reply.find("runtime"), nullptr);
  const auto& faces = *analysis.find("faces")->as_array();
  ASSERT_EQ(faces.size(), 1u);
  const auto& box = *faces[0].find("bbox")->as_array();
  const auto num = [](const json::Value& v) { return v.as_number()->as_f64(); };
  const double x = num(box[0]), y = num(box[1]), w = num(box[2]), h = num(box[3]);
  // The astronaut's face: upper middle of the picture, a little left of centre.
  EXPECT_GT(x + w / 2, 0.3);
  EXPECT_LT(x + w / 2, 0.6);
  EXPECT_GT(y + h / 2, 0.1);
  EXPECT_LT(y + h / 2, 0.4);
  const auto& points = *faces[0].find("landmarks2d")->as_array();
  ASSERT_EQ(points.size(), 478u);
  for (const json::Value& p : points) {
    const double px = num((*p.as_array())[0]), py = num((*p.as_array())[1]);
    EXPECT_TRUE(px >= x && px <= x + w && py >= y && py <= y + h) << p.to_compact();
  }
  EXPECT_EQ(*faces[0].find("label")->as_string(), "Person 1");
  // No AI develop section is active: nothing rendered, no frame event.
  EXPECT_TRUE(emitter_->take().empty());
  // The pack reaches both slots, the same copy.
  const auto rendering = (*(*state_)->document.lock())->ai_analysis;
  const auto refinement = (*(*state_)->document.lock())->matte_base;
  ASSERT_TRUE(rendering && *rendering);
  EXPECT_EQ(*rendering, *refinement);
  ASSERT_EQ((*rendering)->faces.size(), 1u);
  EXPECT_EQ((*rendering)->width, 512u);

  // Again: from the cache, unless asked to analyse anew.
  const auto again = [&](const char* args) {
    return testing::parse(testing::result_of(call("analyze_current_photo_ai", args)))
        .find("analysis")
        ->find("fromCache")
        ->to_compact();
  };
  EXPECT_EQ(again(R"({"forceRecompute":false})"), "true");
  EXPECT_EQ(again(R"({"forceRecompute":true})"), "false");
}

TEST_F(AnalysisWithRuntime, DetectorBoxesAloneAreNoFaces) {
  // Face parsing brings the detector along, but without the landmark model no face is reported:
  // the detector's boxes only guide the parsing.
  const fs::path detector = root_ / "data/models/yunet_face_detector";
  fs::create_directories(detector);
  fs::copy_file(fs::path(ZAVREN_FIXTURES_DIR) / "models/face_detection_yunet_2023mar.onnx",
                detector / "face_detection_yunet_2023mar.onnx");
  const fs::path model = root_ / "parsing.onnx";
  fs::copy_file(fs::path(ZAVREN_STAND_IN_MODELS_DIR) / "face_parsing.onnx", model);
  testing::result_of(
      call("install_ai_module_from_file",
           R"({"moduleId":"bisenet_face_parsing","sourcePath":")" + model.string() + "\"}"));
  open_portrait();
  const json::Value reply =
      testing::parse(testing::result_of(call("analyze_current_photo_ai", "{}")));
  const json::Value& analysis = *reply.find("analysis");
  EXPECT_EQ(analysis.find("warnings")->to_compact(), "[]");
  EXPECT_EQ(analysis.find("faces")->to_compact(), "[]");
  EXPECT_NE(analysis.find("faceParsingPreviewUrl")->to_compact(), "null");
}

TEST_F(AnalysisWithRuntime, AnalysesThePictureAsTheEditFramesIt) {
  import_landmarker();
  open_portrait();
  struct Case {
    float rotation, crop_w;
    std::string width;
  };
  const Case cases[] = {
      {0.0005f, 1.0f, "512"},  // below the tolerance: the source itself
      {0.0f, 0.5f, "256"},     // the left half
  };
  for (const Case& c : cases) {
    {
      auto adj = (*state_)->document.lock();
      (*adj)->adjustments.optics.rotation_deg = c.rotation;
      (*adj)->adjustments.optics.crop_w = c.crop_w;
    }
    const json::Value reply = testing::parse(
        testing::result_of(call("analyze_current_photo_ai", R"({"forceRecompute":true})")));
    EXPECT_EQ(reply.find("analysis")->find("width")->to_compact(), c.width);
  }
}

TEST_F(AnalysisWithRuntime, AFailedRenderStillAnswersTheAnalysis) {
  import_landmarker();
  open_portrait();
  {
    auto adj = (*state_)->document.lock();
    (*adj)->adjustments.ai_portrait.enabled = true;
    (*adj)->adjustments.ai_portrait.skin_smooth = 40.0f;
  }
  ASSERT_TRUE(((*(*state_)->document.lock())->adjustments).ai_portrait.is_active());
  // This state has no develop engine: the render fails, the analysis still answers.
  const json::Value reply =
      testing::parse(testing::result_of(call("analyze_current_photo_ai", "{}")));
  EXPECT_EQ(reply.find("renderedFrame")->to_compact(), "null");
  EXPECT_EQ(reply.find("analysis")->find("faces")->as_array()->size(), 1u);
  EXPECT_TRUE(emitter_->take().empty());
}

}  // namespace
}  // namespace zavren::backend
