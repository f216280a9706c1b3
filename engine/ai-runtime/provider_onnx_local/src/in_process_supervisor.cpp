/*
 * Keeps one engine that is started on first need and shared by later calls, until stopping drops
 * it and the next analysis or model check starts another.
 */
#include "zavren/provider_onnx_local/in_process_supervisor.hpp"

#include "zavren/provider_onnx_local/analysis_pipeline.hpp"

namespace zavren::provider_onnx_local {

Result<OnnxEngine*, EngineError> InProcessSupervisor::engine() {
  // When init fails, engine_ stays empty, so the next call tries again.
  if (!engine_) engine_ = ZAVREN_TRY(OnnxEngine::init());
  return engine_.get();
}

Result<AiPhotoAnalysisResult, EngineError> InProcessSupervisor::analyze_photo(
    const std::string& fingerprint, const ImageRgba8& image,
    const std::vector<EnabledModel>& models) {
  OnnxEngine* e = ZAVREN_TRY(engine());
  return run_analysis_pipeline(*e, fingerprint, image, models);
}

Result<void, EngineError> InProcessSupervisor::verify_model(const std::string& model_path) {
  OnnxEngine* e = ZAVREN_TRY(engine());
  ZAVREN_TRY(e->build_model_session(model_path));
  return {};
}

void InProcessSupervisor::unload_module(const std::string& module_id) {
  // Without a running engine no session can be cached, so none is started here.
  if (engine_) engine_->remove_cached_session(module_id);
}

void InProcessSupervisor::stop_worker() {
  engine_.reset();
}

}  // namespace zavren::provider_onnx_local
