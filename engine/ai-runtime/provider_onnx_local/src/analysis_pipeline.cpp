#include "zavren/provider_onnx_local/analysis_pipeline.hpp"

#include <chrono>

#include "zavren/provider_onnx_local/onnx_engine.hpp"

namespace zavren::provider_onnx_local {

namespace {

const EnabledModel* find_model(const std::vector<EnabledModel>& models, std::string_view id) {
  for (const EnabledModel& m : models) {
    if (m.module_id == id) return &m;  // the first entry wins
  }
  return nullptr;
}

}  // namespace

AiPhotoAnalysisResult run_analysis_pipeline(OnnxEngine& engine, std::string fingerprint,
                                            const contracts::ImageRgba8& image,
                                            const std::vector<EnabledModel>& models,
                                            std::vector<FaceCandidate>* candidates_out) {
  const auto start = std::chrono::steady_clock::now();
  AiPhotoAnalysisResult result;
  result.photo_hash = std::move(fingerprint);
  result.width = image.width();
  result.height = image.height();
  result.from_cache = false;
  AiExecutionProvider provider = engine.engine_active_provider();
  std::vector<FaceCandidate> candidates;

  if (const EnabledModel* m = find_model(models, "yunet_face_detector")) {
    AiExecutionProvider used = provider;
    auto faces = detect_faces(engine, image.data(), image.width(), image.height(), m->model_path,
                              m->sha_key, used);
    if (faces) {
      candidates = std::move(faces).value();
      provider = used;  // the detector's id is never listed among the modules used
    } else {
      result.warnings.push_back(stage_warning("yunet_face_detector", faces.error().to_string()));
    }
  }
  // The landmark, parsing, pose, depth and matte stages are not part of this engine yet; their
  // modules contribute nothing and are not listed as used.

  result.provider_used = provider;
  result.engine_source = "ONNX Runtime " + engine.runtime().version + " \u00b7 ";
  result.engine_source.append(label(provider));
  if (candidates_out != nullptr) *candidates_out = std::move(candidates);
  result.inference_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace zavren::provider_onnx_local
