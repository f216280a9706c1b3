// Installing, importing and verifying module model files.
#include <cerrno>
#include <cstring>
#include <system_error>

#include "atomic_file.hpp"
#include "https_download.hpp"
#include "zavren/provider_onnx_local/module_manager.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"

namespace zavren::provider_onnx_local {

namespace fs = std::filesystem;

namespace {

EngineError io(std::string_view prefix, std::string_view text) {
  return EngineError::Io(std::string(prefix).append(text));
}

bool has_digest(const fs::path& path, std::string_view expected) {
  auto digest = sha256_file(path);
  return digest && *digest == expected;
}

Result<void, EngineError> checked_id(const ModuleDefinition& def) {
  if (!is_safe_module_id(def.id)) {
    return Err(EngineError::InvalidParameter(std::string("Unknown AI module: ").append(def.id)));
  }
  return {};
}

}  // namespace

std::optional<fs::path> ModuleManager::find_resource_model(std::string_view id,
                                                           std::string_view file_name) const {
  for (const fs::path& root : settings_.resource_roots) {
    const fs::path candidate = root / std::string(id) / std::string(file_name);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

Result<std::string, EngineError> ModuleManager::acquire_model_file(
    std::string_view id, std::string_view file_name, const std::optional<std::string>& url,
    std::string_view expected_sha256, const fs::path& destination) {
  std::error_code ec;
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return Err(io("Cannot create model folder: ", ec.message()));
  }
  if (fs::exists(destination, ec) && has_digest(destination, expected_sha256)) {
    return std::string(expected_sha256);
  }
  const fs::path partial = partial_file_path(destination);
  // A copy that ships with the program with the expected digest (another digest is passed over
  // and the download follows). The copy is proved again beside the model under the partial name,
  // so a resource file that changes while it is read never reaches the model's place.
  auto resource = find_resource_model(id, file_name);
  if (resource && has_digest(*resource, expected_sha256)) {
    fs::remove(partial, ec);
    fs::copy_file(*resource, partial, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      return Err(io("Cannot copy bundled offline model ",
                    resource->string().append(": ").append(ec.message())));
    }
    if (has_digest(partial, expected_sha256)) {
      detail::flush_file(partial);
      fs::rename(partial, destination, ec);
      if (ec) return Err(io("Cannot finalize bundled offline model: ", ec.message()));
      return std::string(expected_sha256);
    }
  }
  fs::remove(partial, ec);
  if (!url) {
    return Err(
        io("Failed downloading official ONNX pack (connect once to download, or use "
           "'Import .onnx' offline): ",
           "no download address"));
  }
  detail::DownloadOptions options{settings_.ca_file, settings_.download_timeout_seconds};
  std::string digest = ZAVREN_TRY(detail::download_hashed(*url, partial, options));
  if (digest != expected_sha256) {
    fs::remove(partial, ec);
    return Err(EngineError::InvalidParameter(
        std::string("SHA-256 verification FAILED after download! Expected ")
            .append(expected_sha256)
            .append(", got ")
            .append(digest)));
  }
  detail::flush_file(partial);
  fs::rename(partial, destination, ec);
  if (ec) return Err(io("Cannot finalize verified ONNX model: ", ec.message()));
  return digest;
}

Result<AiModuleInfo, EngineError> ModuleManager::install_module(std::string_view id) {
  std::lock_guard lock(changes_);
  return install_module_locked(id);
}

Result<AiModuleInfo, EngineError> ModuleManager::install_module_locked(std::string_view id) {
  const ModuleDefinition* def = ZAVREN_TRY(find_module(settings_.registry, id));
  ZAVREN_TRY(checked_id(*def));
  if (!def->download_url || !def->expected_sha256) {
    return Err(
        EngineError::InvalidParameter(std::string("Module '")
                                          .append(def->id)
                                          .append("' requires importing a local .onnx file.")));
  }
  if (def->needs_face_detector) {
    const FaceDetectorSource& fd = settings_.face_detector;
    if (!fd.expected_sha256) {
      return Err(
          EngineError::InvalidParameter(std::string("Module '")
                                            .append(fd.id)
                                            .append("' requires importing a local .onnx file.")));
    }
    ZAVREN_TRY(acquire_model_file(fd.id, fd.filename, fd.download_url, *fd.expected_sha256,
                                  face_detector_file_path()));
  }
  std::string digest = ZAVREN_TRY(acquire_model_file(
      def->id, def->filename, def->download_url, *def->expected_sha256, module_file_path(*def)));
  ModulesManifest manifest = load_manifest();
  manifest.records.insert_or_assign(def->id, InstalledRecord{std::move(digest), true, true});
  ZAVREN_TRY(save_manifest(manifest));
  return module_info(*def, load_manifest(), true);
}

Result<std::vector<AiModuleInfo>, EngineError> ModuleManager::install_registry_modules() {
  std::lock_guard lock(changes_);
  for (const ModuleDefinition& def : settings_.registry) {
    ZAVREN_TRY(install_module_locked(def.id));
  }
  return list_modules();
}

Result<AiModuleInfo, EngineError> ModuleManager::import_module_model(std::string_view id,
                                                                     const fs::path& source) {
  const ModuleDefinition* def = ZAVREN_TRY(find_module(settings_.registry, id));
  ZAVREN_TRY(checked_id(*def));
  std::error_code ec;
  (void)fs::status(source, ec);
  if (ec || !fs::exists(source, ec)) return Err(io("ONNX file not found: ", source.string()));
  const std::uintmax_t size = fs::file_size(source, ec);
  if (ec) return Err(io("Cannot inspect ONNX file: ", ec.message()));
  if (size < 64) {
    return Err(
        EngineError::InvalidParameter("Selected file is too small to be a valid ONNX model"));
  }
  std::lock_guard lock(changes_);
  const fs::path destination = module_file_path(*def);
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return Err(io("Cannot create module dir: ", ec.message()));
  // The copy lands beside the model under its partial name and replaces the model only once it
  // is complete and hashed; the record is written after that.
  const fs::path partial = partial_file_path(destination);
  // A file or link left under the partial name is removed, never written through.
  fs::remove(partial, ec);
  fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(partial, ec);
    return Err(io("Cannot copy ONNX file: ", ec.message()));
  }
  auto digest = sha256_file(partial);
  if (!digest) {
    fs::remove(partial, ec);
    return Err(std::move(digest).error());
  }
  detail::flush_file(partial);
  fs::rename(partial, destination, ec);
  if (ec) {
    fs::remove(partial, ec);
    return Err(io("Cannot copy ONNX file: ", ec.message()));
  }
  const bool official = def->expected_sha256 && *def->expected_sha256 == *digest;
  ModulesManifest manifest = load_manifest();
  manifest.records.insert_or_assign(def->id, InstalledRecord{*digest, true, official});
  ZAVREN_TRY(save_manifest(manifest));
  return module_info(*def, load_manifest(), true);
}

}  // namespace zavren::provider_onnx_local
