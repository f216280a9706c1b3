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

std::vector<std::string_view> DevelopKernels::empty_stages() const {
  const std::pair<bool, std::string_view> stages[] = {
      {apply_optics_profile != nullptr, "apply_optics_profile"},
      {expand_edges != nullptr, "expand_edges"},
      {apply_heal_clone != nullptr, "apply_heal_clone"},
      {posture_clothes_pass != nullptr, "posture_clothes_pass"},
      {apply_liquify != nullptr, "apply_liquify"},
      {denoise_luma_chroma != nullptr, "denoise_luma_chroma"},
      {apply_freq_sep_skin != nullptr, "apply_freq_sep_skin"},
      {apply_skin_lab != nullptr, "apply_skin_lab"},
      {portrait_retouch_pass != nullptr, "portrait_retouch_pass"},
      {scene_rescue_pass != nullptr, "scene_rescue_pass"},
      {apply_dodge_burn != nullptr, "apply_dodge_burn"},
      {apply_manual_masks != nullptr, "apply_manual_masks"},
  };
  // Every member is one function pointer: a stage added to the struct without a line above
  // changes the size and stops the build here.
  static_assert(sizeof(DevelopKernels) == sizeof(stages) / sizeof(stages[0]) * sizeof(void (*)()));
  std::vector<std::string_view> empty;
  for (const auto& [set, name] : stages) {
    if (!set) empty.push_back(name);
  }
  return empty;
}

std::uint32_t GpuDevelopEngine::preferred_tile_size() const {
  return tile_size_for_gpu_memory(device_ != nullptr ? device_->memory_mb() : std::nullopt);
}

std::uint32_t tile_size_for_gpu_memory(std::optional<std::uint64_t> memory_mb) {
  if (!memory_mb || *memory_mb < 7000) return 1536;
  if (*memory_mb < 11000) return 2048;
  return 3072;
}

GpuEngineOptions GpuEngineOptions::with_environment() const {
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
    log.warn("GPU unavailable ({}); running deterministic CPU fallback", created.error());
    GpuEngineInfo info;
    info.driver_info = created.error();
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
