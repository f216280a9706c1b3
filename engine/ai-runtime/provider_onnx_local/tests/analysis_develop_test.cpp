// The analysis as the develop reads it: the mask pack of an in-process analysis (stand-in models)
// decoded and handed to the render's develop, as the preview render does with the open photo's
// analysis.
#include <gtest/gtest.h>

#include <filesystem>

#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/provider_onnx_local/analysis_pipeline.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using contracts::ImageRgba8;

TEST(AnalysisDevelop, ThePackDrivesThePortraitPass) {
  if (!load_onnx_runtime()) GTEST_SKIP() << "ONNX Runtime library not fetched";
  auto made = OnnxEngine::init();
  ASSERT_TRUE(made);
  const fs::path dir = ZAVREN_STAND_IN_MODELS_DIR;
  const std::vector<EnabledModel> models = {
      {"mediapipe_face_landmarker", (dir / "landmarks.onnx").string(), "k"},
      {"bisenet_face_parsing", (dir / "face_parsing.onnx").string(), "k"},
  };
  // A warm mid-tone photo with a little texture.
  const std::uint32_t w = 320, h = 320;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    const auto n = static_cast<std::uint8_t>((i / 4 * 2654435761u) >> 29);
    px[i] = 170 + n, px[i + 1] = 120 + n, px[i + 2] = 100 + n, px[i + 3] = 255;
  }
  const ImageRgba8 photo = std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
  const AiPhotoAnalysisResult analysed = run_analysis_pipeline(**made, "p", photo, models);
  ASSERT_TRUE(analysed.warnings.empty()) << analysed.warnings.front();
  ASSERT_EQ(analysed.faces.size(), 1u);
  auto pack = AiVisionMaskPack::from_gz_b64(analysed.mask_pack_gz_b64.value_or(""));
  ASSERT_TRUE(pack);

  gpu_core::GpuDevelopEngine engine{gpu_core::GpuEngineInfo{}};
  render_pipeline::RenderEngines engines;
  engines.gpu = &engine;
  contracts::PreviewAdjustments a;
  a.ai_portrait.enabled = true;
  a.ai_portrait.eye_brighten = 100.0f;
  a.ai_portrait.teeth_whiten = 100.0f;
  auto request = render_pipeline::RenderRequest::of(render_pipeline::Purpose::Develop,
                                                    render_pipeline::borrowed(photo), a);
  auto without = render_pipeline::render(request, engines);
  request.analysis = &*pack;
  auto with = render_pipeline::render(request, engines);
  ASSERT_TRUE(with && without);
  // The eyes the landmark stage placed are brightened only when the develop has the analysis.
  EXPECT_NE(with->image, without->image);
}

}  // namespace
}  // namespace zavren::provider_onnx_local
