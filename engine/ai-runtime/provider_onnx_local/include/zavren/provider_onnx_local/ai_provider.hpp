// AiProvider: the studio's one way to its local AI models. It holds the module manager (the
// "models" folder with its manifest), the mask cache ("ai_mask_cache") and, behind the
// supervisor lock, the WorkerSupervisor that owns the worker process and the in-process engine.
//
// Every model run, model check, unload and stop happens under the supervisor lock, one at a
// time; file work on the manifest, the model files and the cache happens outside it. A lock
// whose holder failed stays poisoned: analysis and AI edits then fail with "AI supervisor lock
// poisoned", the status answers a fallback, module operations skip the worker step and go on,
// and the shutdown does nothing.
//
// Thread safety: every operation may be called from any thread, several at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/graphics_adapter.hpp"
#include "zavren/provider_onnx_local/mask_cache.hpp"
#include "zavren/provider_onnx_local/module_manager.hpp"
#include "zavren/provider_onnx_local/module_records.hpp"
#include "zavren/provider_onnx_local/worker_supervisor.hpp"
#include "zavren/support/poison_mutex.hpp"

namespace zavren::provider_onnx_local {

// The model file and installed digest of an enabled, verified module.
struct ModuleModelRef {
  std::string model_path;
  std::string sha_key;
  bool operator==(const ModuleModelRef&) const = default;
};

// The NAFNet tile edge for the graphics memory: 512 below 7000 MB (or unknown), 768 below
// 11000 MB, else 1024.
std::uint32_t nafnet_max_tile(std::optional<std::uint32_t> vram_total_mb);

// The text start-up stops with when the provider cannot be made.
inline constexpr std::string_view kProviderStartFailure =
    "initialize Zavren Local ONNX AI provider";

class AiProvider {
 public:
  using SupervisorLock = support::PoisonMutex<std::unique_ptr<WorkerSupervisor>>;

  // Creates "models" and "ai_mask_cache" under `data_folder` (Io "Cannot create AI models dir:
  // {}", Storage "Failed creating AI mask cache dir: {}") and an idle supervisor (without one
  // given, the in-process supervisor, which loads the ONNX runtime on first use); nothing is
  // started.
  static Result<std::unique_ptr<AiProvider>, EngineError> create(
      const std::filesystem::path& data_folder,
      ModuleSourceSettings sources = ModuleSourceSettings::defaults(),
      std::unique_ptr<WorkerSupervisor> supervisor = nullptr);
  // Stops the worker (unless the lock is poisoned).
  ~AiProvider();
  AiProvider(const AiProvider&) = delete;
  AiProvider& operator=(const AiProvider&) = delete;

  ModuleManager& modules() { return *modules_; }
  const MaskCache& mask_cache() const { return cache_; }
  SupervisorLock& supervisor_lock() { return supervisor_; }
  // The graphics adapter of the status, queried and kept outside the supervisor lock.
  GraphicsAdapterCache& graphics_adapter() { return adapter_; }

  // Never fails; with the lock poisoned, a status with a stopped worker on the CPU and no
  // adapter.
  AiRuntimeStatus ai_runtime_status(bool ensure_worker);
  void shutdown_ai_runtime();
  std::vector<CapabilityDescriptor> ai_modules_summary() const;

  // Answers from the mask cache by photo fingerprint unless `force_recompute`; otherwise runs
  // the analysis and stores it. InvalidParameter when no module is enabled and verified.
  Result<AiPhotoAnalysisResult, EngineError> analyze_photo(const ImageRgba8& image,
                                                           bool force_recompute);

  std::optional<ModuleModelRef> enabled_module_model(std::string_view module_id) const;
  // nullopt: the module is not installed, enabled and verified; the caller renders without it.
  Result<std::optional<ImageRgba8>, EngineError> inpaint_with_lama(
      const ImageRgba8& image, std::span<const std::uint8_t> mask);
  Result<std::optional<ImageRgba8>, EngineError> denoise_with_nafnet(const ImageRgba8& image,
                                                                     float strength);

  std::vector<AiModuleInfo> list_ai_modules() const { return modules_->list_modules(); }
  Result<std::vector<AiModuleInfo>, EngineError> set_module_enabled(std::string_view id,
                                                                    bool enabled);
  Result<std::vector<AiModuleInfo>, EngineError> remove_ai_module(std::string_view id);
  Result<AiModuleInfo, EngineError> verify_module(std::string_view id);
  Result<AiModuleInfo, EngineError> install_builtin_module(std::string_view id);
  Result<AiModuleInfo, EngineError> import_module_file(std::string_view id,
                                                       const std::filesystem::path& source);
  Result<std::vector<AiModuleInfo>, EngineError> install_all_modules();
  // The face detector from a local file: the same load check as a module's import first, then
  // the module manager's import.
  Result<FaceDetectorStatus, EngineError> import_face_detector_file(
      const std::filesystem::path& source);
  FaceDetectorStatus face_detector_status() const { return modules_->face_detector_status(); }
  const std::string& face_detector_id() const { return modules_->settings().face_detector.id; }
  std::uint64_t clear_mask_cache() const { return cache_.delete_files(); }

 private:
  AiProvider(std::unique_ptr<ModuleManager> modules, MaskCache cache,
             std::unique_ptr<WorkerSupervisor> supervisor);

  std::unique_ptr<ModuleManager> modules_;
  MaskCache cache_;
  GraphicsAdapterCache adapter_;
  SupervisorLock supervisor_;
};

// The provider over the studio's data folder (support::data_dir()); a failure carries the
// display text that start-up reports after kProviderStartFailure.
Result<std::unique_ptr<AiProvider>, EngineError> init_ai_provider();

}  // namespace zavren::provider_onnx_local
