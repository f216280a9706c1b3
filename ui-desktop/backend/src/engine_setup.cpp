#include "zavren/backend/engine_setup.hpp"

#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/kernel_table/kernel_table.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"

namespace zavren::backend {

AppEngines start_engines(std::shared_ptr<session_store::SessionStore> store) {
  AppEngines engines;
  std::unique_ptr<gpu_core::GpuDevelopEngine> gpu = gpu_core::init_gpu_engine();
  // The table is filled before the engine is shared; afterwards it is only read.
  kernel_table::install_retouch_kernels(gpu->kernels);
  engines.gpu = std::move(gpu);
  engines.color = color_mgmt::init_color_manager();
  engines.store = std::move(store);
  return engines;
}

Result<AppEngines, std::string> start_engines(std::shared_ptr<session_store::SessionStore> store,
                                              const std::filesystem::path& data_dir) {
  AppEngines engines = start_engines(std::move(store));
  auto provider = provider_onnx_local::AiProvider::create(data_dir);
  if (!provider) {
    return Err(std::string(provider_onnx_local::kProviderStartFailure)
                   .append(": ")
                   .append(provider.error().to_string()));
  }
  engines.ai = std::move(provider).value();
  return engines;
}

}  // namespace zavren::backend
