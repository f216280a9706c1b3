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
  // Builds the model's session and releases it again.
  Result<void, EngineError> verify_model(const std::string& model_path) override;
  void unload_module(const std::string& module_id) override;
  void stop_worker() override;
  // The engine, created when none is held.
  Result<OnnxEngine*, EngineError> engine();
  bool holds_engine() const { return engine_ != nullptr; }

 private:
  std::unique_ptr<OnnxEngine> engine_;
};

}  // namespace zavren::provider_onnx_local
