#include "zavren/provider_onnx_local/in_process_supervisor.hpp"

#include <unistd.h>

#include "zavren/provider_onnx_local/analysis_pipeline.hpp"
#include "zavren/provider_onnx_local/image_models.hpp"

namespace zavren::provider_onnx_local {

Result<OnnxEngine*, EngineError> InProcessSupervisor::engine() {
  if (!engine_) engine_ = ZAVREN_TRY(OnnxEngine::init());
  return engine_.get();
}

Result<AiPhotoAnalysisResult, EngineError> InProcessSupervisor::analyze_photo(
    const std::string& fingerprint, const ImageRgba8& image,
    const std::vector<EnabledModel>& models) {
  OnnxEngine* e = ZAVREN_TRY(engine());
  return run_analysis_pipeline(*e, fingerprint, image, models);
}

Result<ImageRgba8, EngineError> InProcessSupervisor::inpaint_lama(
    const ImageRgba8& image, std::span<const std::uint8_t> mask, const std::string& model_path,
    const std::string& sha_key) {
  OnnxEngine* e = ZAVREN_TRY(engine());
  ImageModelResult done = ZAVREN_TRY(run_lama_inpaint(*e, model_path, sha_key, image, mask));
  return std::move(done.image);
}

Result<ImageRgba8, EngineError> InProcessSupervisor::denoise_nafnet(const ImageRgba8& image,
                                                                    float strength,
                                                                    std::uint32_t max_tile,
                                                                    const std::string& model_path,
                                                                    const std::string& sha_key) {
  OnnxEngine* e = ZAVREN_TRY(engine());
  ImageModelResult done =
      ZAVREN_TRY(run_nafnet_denoise(*e, model_path, sha_key, image, strength, max_tile));
  return std::move(done.image);
}

Result<void, EngineError> InProcessSupervisor::verify_model(const std::string& model_path) {
  OnnxEngine* e = ZAVREN_TRY(engine());
  ZAVREN_TRY(e->build_model_session(model_path));
  return {};
}

void InProcessSupervisor::unload_module(const std::string& module_id) {
  if (engine_) engine_->remove_cached_session(module_id);
}

AiRuntimeStatus InProcessSupervisor::query_status(bool ensure_worker, std::string models_dir,
                                                  std::uint64_t cache_entries,
                                                  std::uint64_t cache_bytes) {
  if (ensure_worker) (void)engine();  // a missing runtime leaves the status "not running"
  AiRuntimeStatus status = WorkerSupervisor::query_status(ensure_worker, std::move(models_dir),
                                                          cache_entries, cache_bytes);
  if (!engine_) return status;
  status.worker_running = true;
  status.worker_pid = static_cast<std::uint32_t>(::getpid());
  status.isolated_process = false;
  status.active_provider = engine_->engine_active_provider();
  status.available_providers = engine_->providers();
  return status;
}

void InProcessSupervisor::stop_worker() {
  engine_.reset();
}

}  // namespace zavren::provider_onnx_local
