#include "zavren/gpu_core/develop_engine.hpp"

#include "zavren/support/logging.hpp"

namespace zavren::gpu_core {

GpuDevelopEngine::GpuDevelopEngine(GpuEngineInfo info) : info_(std::move(info)) {}

GpuDevelopEngine::GpuDevelopEngine(GpuEngineInfo info, std::unique_ptr<GpuDevice> device)
    : info_(std::move(info)), device_(std::move(device)) {}

GpuDevelopEngine::~GpuDevelopEngine() = default;

std::unique_ptr<GpuDevelopEngine> init_gpu_engine() {
  // This build has no GPU compute back end: the engine starts in its CPU fallback state, exactly
  // as on a machine without a primary adapter.
  const std::string reason = "No primary GPU adapter detected";
  support::logger(support::LogTarget::GpuCore)
      .warn("GPU unavailable ({}); running deterministic CPU fallback", reason);
  GpuEngineInfo info;
  info.driver_info = reason;
  return std::make_unique<GpuDevelopEngine>(std::move(info));
}

EngineError gpu_lock_poisoned_error() {
  return EngineError::Gpu("GPU dispatch lock poisoned");
}

}  // namespace zavren::gpu_core
