/*
 * Decides between a GPU device and the CPU fallback and sets up the engine object that carries the
 * result. init_gpu_engine asks create_vulkan_device for a device; success yields an engine holding
 * the device and its status record, failure an engine without a device whose record keeps the
 * error text. The environment is read by with_environment, on which both the software-driver
 * filter and the init_gpu_engine overload without arguments rely.
 */
#include "zavren/gpu_core/develop_engine.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "vulkan_device.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::gpu_core {

GpuDevelopEngine::GpuDevelopEngine(GpuEngineInfo info) : info_(std::move(info)) {}

GpuDevelopEngine::GpuDevelopEngine(GpuEngineInfo info, std::unique_ptr<GpuDevice> device)
    : info_(std::move(info)), device_(std::move(device)) {}

GpuDevelopEngine::~GpuDevelopEngine() = default;

// Without a device the memory size counts as unknown, which gives the smallest tile.
std::uint32_t GpuDevelopEngine::preferred_tile_size() const {
  return tile_size_for_gpu_memory(device_ != nullptr ? device_->memory_mb() : std::nullopt);
}

// An adapter reporting 8192 MB gets 2048, one reporting 12288 gets 3072.
std::uint32_t tile_size_for_gpu_memory(std::optional<std::uint64_t> memory_mb) {
  if (!memory_mb || *memory_mb < 7000) return 1536;
  if (*memory_mb < 11000) return 2048;
  return 3072;
}

GpuEngineOptions GpuEngineOptions::with_environment() const {
  // Works on a copy, so an unset, empty or unrecognised variable leaves the caller's setting as it
  // was.
  GpuEngineOptions options = *this;
  const char* value = std::getenv(kSoftwareDeviceVariable);
  if (value == nullptr) return options;
  const std::string_view v(value);
  if (v == "1" || v == "true" || v == "yes" || v == "on") {
    options.allow_software_device = true;
  } else if (v == "0" || v == "false" || v == "no" || v == "off") {
    options.allow_software_device = false;
  } else if (!v.empty()) {
    // A mistyped value would otherwise be ignored without a word.
    support::logger(support::LogTarget::GpuCore)
        .warn("{}=\"{}\" is not one of 1, true, yes, on, 0, false, no, off; ignored",
              kSoftwareDeviceVariable, v);
  }
  return options;
}

// Has to run before the Vulkan instance is created, because the loader reads these variables then.
// A driver choice already present in the environment wins.
void leave_out_unrequested_software_driver() {
  for (const char* chosen : {"VK_LOADER_DRIVERS_DISABLE", "VK_LOADER_DRIVERS_SELECT",
                             "VK_DRIVER_FILES", "VK_ICD_FILENAMES"}) {
    if (std::getenv(chosen) != nullptr) return;
  }
  if (GpuEngineOptions{}.with_environment().allow_software_device) return;
  ::setenv("VK_LOADER_DRIVERS_DISABLE", "lvp_icd*", 0);
}

std::unique_ptr<GpuDevelopEngine> init_gpu_engine(const GpuEngineOptions& options) {
  auto& log = support::logger(support::LogTarget::GpuCore);
  auto created = detail::create_vulkan_device(options);
  if (!created) {
    log.warn("GPU unavailable ({}); running deterministic CPU fallback", created.error().text());
    GpuEngineInfo info;
    info.driver_info = created.error().text();
    return std::make_unique<GpuDevelopEngine>(std::move(info));
  }
  log.info("Zavren GPU Tiled Develop Engine initialized adapter=\"{}\" backend=\"{}\"",
           created->info.adapter_name, created->info.backend);
  return std::make_unique<GpuDevelopEngine>(std::move(created->info), std::move(created->device));
}

std::unique_ptr<GpuDevelopEngine> init_gpu_engine() {
  return init_gpu_engine(GpuEngineOptions{}.with_environment());
}

EngineError gpu_lock_poisoned_error() {
  return EngineError::Gpu("GPU dispatch lock poisoned");
}

}  // namespace zavren::gpu_core
