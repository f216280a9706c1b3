// The supervisor of a studio that runs its models in its own process: the ONNX Runtime engine
// is created on first use and released when the supervisor stops. Without the runtime library
// every model operation answers that no runtime is available.
#pragma once

#include <memory>

#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/provider_onnx_local/worker_supervisor.hpp"

namespace zavren::provider_onnx_local {

class InProcessSupervisor : public WorkerSupervisor {
 public:
  Result<AiPhotoAnalysisResult, EngineError> analyze_photo(
      const std::string& fingerprint, const ImageRgba8& image,
      const std::vector<EnabledModel>& models) override;
  Result<ImageRgba8, EngineError> inpaint_lama(const ImageRgba8& image,
                                               std::span<const std::uint8_t> mask,
                                               const std::string& model_path,
                                               const std::string& sha_key) override;
  Result<ImageRgba8, EngineError> denoise_nafnet(const ImageRgba8& image, float strength,
                                                 std::uint32_t max_tile,
                                                 const std::string& model_path,
                                                 const std::string& sha_key) override;
  // Builds the model's session and releases it again.
  Result<void, EngineError> verify_model(const std::string& model_path) override;
  void unload_module(const std::string& module_id) override;
  void stop_worker() override;
  // With the engine running: the studio's own process, in process, the engine's providers. The
  // ensure flag starts the engine first; without a runtime library nothing runs.
  AiRuntimeStatus query_status(bool ensure_worker, std::string models_dir,
                               std::uint64_t cache_entries, std::uint64_t cache_bytes) override;
  // The engine, created when none is held.
  Result<OnnxEngine*, EngineError> engine();
  bool holds_engine() const { return engine_ != nullptr; }

 private:
  std::unique_ptr<OnnxEngine> engine_;
};

}  // namespace zavren::provider_onnx_local
