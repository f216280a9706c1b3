/*
 * Ties the module store, the analysis cache and the supervisor of model runs into one provider. A
 * photo analysis goes from the enabled models through a fingerprint and the cache to the
 * supervisor, and its result goes back into the cache. Inpainting and denoising look up one
 * module's model and run it without a cache. Calls that change or check modules pair the store's
 * work with a load check or an unload on the supervisor. Every use of the supervisor happens under
 * its lock, which the slower lookups before a model run stay out of.
 */
#include "zavren/provider_onnx_local/ai_provider.hpp"

#include "zavren/provider_onnx_local/in_process_supervisor.hpp"
#include "zavren/provider_onnx_local/model_signature.hpp"
#include "zavren/provider_onnx_local/module_selections.hpp"
#include "zavren/support/data_dir.hpp"

namespace zavren::provider_onnx_local {

namespace fs = std::filesystem;

namespace {
// The error of a model run whose lock attempt fails; the status, unload and load-check paths go on
// without the supervisor instead.
constexpr std::string_view kPoisoned = "AI supervisor lock poisoned";
// The pipeline hands the detector's face candidates to these two modules, so enabling either one
// brings the detector model into the analysis.
constexpr std::string_view kFaceDetectorModules[] = {"bisenet_face_parsing",
                                                     "mediapipe_face_landmarker"};
}  // namespace

// An unknown memory size counts as 0 and gets the smallest tile. Each bound belongs to the larger
// tile: 6999 MB gives 512, 7000 gives 768 and 11000 gives 1024.
std::uint32_t nafnet_max_tile(std::optional<std::uint32_t> vram_total_mb) {
  const std::uint32_t mb = vram_total_mb.value_or(0);
  if (mb < 7000) return 512;
  if (mb < 11000) return 768;
  return 1024;
}

AiProvider::AiProvider(std::unique_ptr<ModuleManager> modules, MaskCache cache,
                       std::unique_ptr<WorkerSupervisor> supervisor)
    : modules_(std::move(modules)),
      cache_(std::move(cache)),
      supervisor_("AI supervisor", std::move(supervisor)) {}

// Runs while the members are still alive, so the supervisor can be locked and stopped before it is
// destroyed.
AiProvider::~AiProvider() {
  shutdown_ai_runtime();
}

Result<std::unique_ptr<AiProvider>, EngineError> AiProvider::create(
    const fs::path& data_folder, ModuleSourceSettings sources,
    std::unique_ptr<WorkerSupervisor> supervisor) {
  // A failure to open the store or the cache returns here, before any provider exists.
  std::unique_ptr<ModuleManager> modules =
      ZAVREN_TRY(ModuleManager::open(data_folder / "models", std::move(sources)));
  MaskCache cache = ZAVREN_TRY(MaskCache::create(data_folder / "ai_mask_cache"));
  // A null supervisor has to be replaced here, since the later calls dereference it without a
  // check.
  if (!supervisor) supervisor = std::make_unique<InProcessSupervisor>();
  return std::unique_ptr<AiProvider>(
      new AiProvider(std::move(modules), std::move(cache), std::move(supervisor)));
}

Result<std::unique_ptr<AiProvider>, EngineError> init_ai_provider() {
  return AiProvider::create(support::data_dir());
}

// The cache figures and the models folder are collected first, so they can be reported even when
// the lock fails; the other fields then keep their defaults.
AiRuntimeStatus AiProvider::ai_runtime_status(bool ensure_worker) {
  const MaskCacheStats stats = cache_.stats();
  std::string models_dir = path_text(modules_->models_dir());
  // Asked before the supervisor lock is taken: the query may take a while and other AI work
  // must not wait for it.
  GraphicsAdapter adapter = adapter_.get();
  auto locked = supervisor_.lock();
  if (!locked) {
    AiRuntimeStatus fallback;
    fallback.models_dir = std::move(models_dir);
    fallback.cache_entries = stats.entries;
    fallback.cache_size_bytes = stats.bytes;
    return fallback;
  }
  AiRuntimeStatus status =
      (**locked)->query_status(ensure_worker, std::move(models_dir), stats.entries, stats.bytes);
  // A supervisor that knows the adapter itself keeps its answer.
  if (!status.gpu_device_name && !status.gpu_vram_total_mb) {
    // Reached only when the supervisor gave neither a name nor a total. The three fields are set
    // together, so figures from two sources are not mixed.
    status.gpu_device_name = std::move(adapter.name);
    status.gpu_vram_used_mb = adapter.vram_used_mb;
    status.gpu_vram_total_mb = adapter.vram_total_mb;
  }
  return status;
}

void AiProvider::shutdown_ai_runtime() {
  auto locked = supervisor_.lock();
  if (!locked) return;
  (**locked)->stop_worker();
}

// Only a verified module counts as installed; the enabled flag is passed on as the store has it,
// even for a module in another state.
std::vector<CapabilityDescriptor> AiProvider::ai_modules_summary() const {
  std::vector<CapabilityDescriptor> out;
  for (const AiModuleInfo& m : modules_->list_modules()) {
    CapabilityDescriptor c;
    c.id = m.id;
    c.name_key = m.name_key;
    c.category = m.category;
    c.requires_ai = true;
    c.installed = m.status == AiModuleInstallState::InstalledVerified;
    c.enabled = m.enabled;
    c.license = m.license;
    c.disk_size_mb = m.expected_size_mb;
    out.push_back(std::move(c));
  }
  return out;
}

// The model list is checked before the cache, so with nothing enabled the call fails even for a
// photo that was analysed before.
Result<AiPhotoAnalysisResult, EngineError> AiProvider::analyze_photo(const ImageRgba8& image,
                                                                     bool force_recompute) {
  std::vector<EnabledModel> models = collect_enabled_models(modules_->list_modules());
  if (models.empty()) {
    return Err(EngineError::InvalidParameter(
        "No offline AI modules installed or enabled. Open the AI Module Manager to install or "
        "import official .onnx packs."));
  }
  // Puts the detector at the front, once, when a face module is enabled and the detector's file is
  // known. The insert invalidates `m` and the loop's iterators, so the break must follow without
  // using them.
  for (const EnabledModel& m : models) {
    const bool face_module =
        m.module_id == kFaceDetectorModules[0] || m.module_id == kFaceDetectorModules[1];
    if (!face_module) continue;
    if (auto detector = modules_->face_detector_model_path()) {
      const FaceDetectorSource& fd = modules_->settings().face_detector;
      models.insert(models.begin(),
                    EnabledModel{fd.id, detector->string(), fd.expected_sha256.value_or("")});
    }
    break;
  }
  // The store's key goes into the fingerprint with the size and the pixels, so the cache entry
  // depends on the modules' state as well as on the photo.
  const std::string key = modules_->analysis_cache_key();
  const std::string fingerprint =
      photo_fingerprint(image.width(), image.height(), image.data(), key);
  // Forcing skips only this read; the new result is still written to the cache below.
  if (!force_recompute) {
    if (auto cached = cache_.read(fingerprint)) return std::move(*cached);
  }
  // The lambda limits the lock to the run itself, so it is released before the cache write.
  Result<AiPhotoAnalysisResult, EngineError> ran =
      [&]() -> Result<AiPhotoAnalysisResult, EngineError> {
    auto locked = supervisor_.lock();
    if (!locked) return Err(EngineError::Gpu(std::string(kPoisoned)));
    return (**locked)->analyze_photo(fingerprint, image, models);
  }();
  // A failed run is never cached, while a failed cache write does not spoil a good analysis.
  if (!ran) return ran;
  (void)cache_.write(fingerprint, *ran);
  return ran;
}

// Gives a model only for a module that is enabled, verified and has both a path and a hash on
// record.
std::optional<ModuleModelRef> AiProvider::enabled_module_model(std::string_view module_id) const {
  for (const AiModuleInfo& m : modules_->list_modules()) {
    if (m.id != module_id || !m.enabled || m.status != AiModuleInstallState::InstalledVerified) {
      continue;
    }
    if (!m.installed_path || !m.installed_sha256) return std::nullopt;
    return ModuleModelRef{*m.installed_path, *m.installed_sha256};
  }
  return std::nullopt;
}

// An empty optional means that no usable module is there, which lets the caller tell that case
// from a failed run, reported as an error.
Result<std::optional<ImageRgba8>, EngineError> AiProvider::inpaint_with_lama(
    const ImageRgba8& image, std::span<const std::uint8_t> mask) {
  auto model = enabled_module_model("lama_inpaint");
  if (!model) return std::optional<ImageRgba8>{};
  auto locked = supervisor_.lock();
  if (!locked) return Err(EngineError::Gpu(std::string(kPoisoned)));
  ImageRgba8 out =
      ZAVREN_TRY((**locked)->inpaint_lama(image, mask, model->model_path, model->sha_key));
  return std::optional<ImageRgba8>(std::move(out));
}

Result<std::optional<ImageRgba8>, EngineError> AiProvider::denoise_with_nafnet(
    const ImageRgba8& image, float strength) {
  auto model = enabled_module_model("nafnet_denoise");
  if (!model) return std::optional<ImageRgba8>{};
  // Must come before the lock below, because ai_runtime_status takes the same lock. Passing false
  // asks for the status without making sure of a worker; with no memory total the tile is 512.
  const std::uint32_t tile = nafnet_max_tile(ai_runtime_status(false).gpu_vram_total_mb);
  auto locked = supervisor_.lock();
  if (!locked) return Err(EngineError::Gpu(std::string(kPoisoned)));
  ImageRgba8 out = ZAVREN_TRY(
      (**locked)->denoise_nafnet(image, strength, tile, model->model_path, model->sha_key));
  return std::optional<ImageRgba8>(std::move(out));
}

// Disabling releases the session before the store records the change. A failed lock skips the
// unload but not the change, and enabling loads nothing here.
Result<std::vector<AiModuleInfo>, EngineError> AiProvider::set_module_enabled(std::string_view id,
                                                                              bool enabled) {
  if (!enabled) {
    if (auto locked = supervisor_.lock()) (**locked)->unload_module(std::string(id));
  }
  return modules_->store_module_enabled(id, enabled);
}

// The session goes first and the store's uninstall second, so the model is not left loaded while
// its module is removed.
Result<std::vector<AiModuleInfo>, EngineError> AiProvider::remove_ai_module(std::string_view id) {
  if (auto locked = supervisor_.lock()) (**locked)->unload_module(std::string(id));
  return modules_->uninstall_module(id);
}

// Runs up to three checks, each only if the one before passed: the store's file check, the fit to
// the module's stage, and a load by the supervisor.
Result<AiModuleInfo, EngineError> AiProvider::verify_module(std::string_view id) {
  AiModuleInfo info = ZAVREN_TRY(modules_->verify_module_file(id));
  // A model that does not fit its module's stage (imported before imports were checked) would
  // only fail when it runs: it is shown as corrupt and switched off, the manifest unchanged.
  if (info.status == AiModuleInstallState::InstalledVerified && info.installed_path &&
      !check_model_fits(info.id, *info.installed_path)) {
    info.status = AiModuleInstallState::Corrupt;
    info.enabled = false;
  }
  // The status is tested again because the fit check may just have changed it. If the lock fails,
  // the result of the earlier checks stands.
  if (info.status == AiModuleInstallState::InstalledVerified && info.installed_path) {
    if (auto locked = supervisor_.lock()) {
      if (!(**locked)->verify_model(*info.installed_path)) {
        info.status = AiModuleInstallState::Corrupt;
        info.enabled = false;
      }
    }
  }
  return info;
}

// The load check needs the installed path, so it follows the install; if it fails, its error is
// returned in place of the module record.
Result<AiModuleInfo, EngineError> AiProvider::install_builtin_module(std::string_view id) {
  AiModuleInfo info = ZAVREN_TRY(modules_->install_module(id));
  if (info.installed_path) {
    if (auto locked = supervisor_.lock()) {
      ZAVREN_TRY((**locked)->verify_model(*info.installed_path));
    }
  }
  return info;
}

Result<AiModuleInfo, EngineError> AiProvider::import_module_file(std::string_view id,
                                                                 const fs::path& source) {
  {
    // The source is loaded before the store takes it in, so a file that fails the check is not
    // imported. The block ends the lock before the import begins.
    auto locked = supervisor_.lock();
    if (locked) ZAVREN_TRY((**locked)->verify_model(source.string()));
  }
  return modules_->import_module_model(id, source);
}

Result<FaceDetectorStatus, EngineError> AiProvider::import_face_detector_file(
    const fs::path& source) {
  {
    // Same order as for a module: the load check under the lock, then the import without it.
    auto locked = supervisor_.lock();
    if (locked) ZAVREN_TRY((**locked)->verify_model(source.string()));
  }
  return modules_->import_face_detector(source);
}

Result<std::vector<AiModuleInfo>, EngineError> AiProvider::install_all_modules() {
  std::vector<AiModuleInfo> installed = ZAVREN_TRY(modules_->install_registry_modules());
  // One lock covers all these loads. Their outcome is ignored, so one model that does not load
  // does not fail the whole call.
  if (auto locked = supervisor_.lock()) {
    if (auto detector = modules_->face_detector_model_path()) {
      (void)(**locked)->verify_model(detector->string());
    }
    for (const AiModuleInfo& m : installed) {
      if (m.installed_path) (void)(**locked)->verify_model(*m.installed_path);
    }
  }
  return modules_->list_modules();
}

}  // namespace zavren::provider_onnx_local
