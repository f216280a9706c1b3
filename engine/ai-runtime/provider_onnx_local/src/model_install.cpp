// Installing, importing and verifying module model files.
#include <system_error>

#include "https_download.hpp"
#include "zavren/provider_onnx_local/model_signature.hpp"
#include "zavren/provider_onnx_local/module_manager.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"
#include "zavren/support/install_file.hpp"

namespace zavren::provider_onnx_local {

namespace fs = std::filesystem;

namespace {

EngineError io(std::string_view prefix, std::string_view text) {
  return EngineError::Io(std::string(prefix).append(text));
}

// A file that cannot be read counts as a mismatch, so callers go on to replace it. The comparison
// is exact text, so the expected digest must be written in the form sha256_file returns.
bool has_digest(const fs::path& path, std::string_view expected) {
  auto digest = sha256_file(path);
  return digest && *digest == expected;
}

Result<void, EngineError> checked_id(const ModuleDefinition& def) {
  // The id becomes a folder name when models are looked up, so it is checked even though it comes
  // from the registry.
  if (!is_safe_module_id(def.id)) {
    return Err(EngineError::InvalidParameter(std::string("Unknown AI module: ").append(def.id)));
  }
  return {};
}

// The file chosen for an import: present and large enough to be a model.
Result<void, EngineError> checked_import_source(const fs::path& source) {
  std::error_code ec;
  (void)fs::status(source, ec);
  if (ec || !fs::exists(source, ec)) return Err(io("ONNX file not found: ", source.string()));
  const std::uintmax_t size = fs::file_size(source, ec);
  if (ec) return Err(io("Cannot inspect ONNX file: ", ec.message()));
  // A cheap floor before anything is copied: 63 bytes are refused and 64 pass. Whether the content
  // suits the module is decided later, on the copy.
  if (size < 64) {
    return Err(
        EngineError::InvalidParameter("Selected file is too small to be a valid ONNX model"));
  }
  return {};
}

// Copies `source` beside `destination` under the partial name, proves that the copy fits the
// module's stage (and, with `required_digest`, that it is that file), then renames it over the
// destination (support::copy_and_install). The copy is checked rather than the source, so what
// is checked is what stays; a refused file leaves the model in place as it was. Returns the
// copy's digest.
Result<std::string, EngineError> place_imported_file(
    std::string_view module_id, const fs::path& source, const fs::path& destination,
    const std::optional<std::string>& required_digest) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return Err(io("Cannot create module dir: ", ec.message()));
  support::InstallChecks checks;
  // Without a required digest, the stage check alone decides. The digest is requested in either
  // case, because import_module_model records it and compares it with the official one.
  checks.sha256 = required_digest;
  checks.report_digest = true;
  // copy_and_install reports failures in its own type, so the inspection's error is kept here and
  // handed to the caller unchanged instead of as a general copy error.
  std::optional<EngineError> unfit;
  checks.inspect = [&](const fs::path& copy) -> Result<void, EngineError> {
    auto fits = check_model_fits(module_id, copy);
    if (fits) return {};
    unfit = fits.error();
    return Err(std::move(fits).error());
  };
  auto placed = support::copy_and_install(source, destination, checks);
  if (placed) return std::move(placed->sha256);
  const support::InstallFailure& f = placed.error();
  if (f.step == support::InstallStep::Refused && unfit) return Err(std::move(*unfit));
  // The wording names the face detector because import_face_detector is the caller that passes a
  // required digest; a module import passes none. Another caller with a digest would need a
  // different message.
  if (f.step == support::InstallStep::Digest) {
    return Err(EngineError::InvalidParameter(
        std::string("This is not the face detector file the face modules are checked against "
                    "(\"")
            .append(fs::path(destination).filename().string())
            .append("\"): its SHA-256 is ")
            .append(f.got)
            .append(", expected ")
            .append(f.expected)));
  }
  return Err(io("Cannot copy ONNX file: ", f.reason()));
}

}  // namespace

std::optional<fs::path> ModuleManager::find_resource_model(std::string_view id,
                                                           std::string_view file_name) const {
  // The order of the roots matters: the first one that holds the file wins, and later roots are
  // not tried even if its digest turns out wrong.
  for (const fs::path& root : settings_.resource_roots) {
    const fs::path candidate = root / std::string(id) / std::string(file_name);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Tries the cheapest source first: the file already in place, then a bundled copy, then the
// download. Each must match the expected digest, so the digest returned is the same whichever
// source served.
Result<std::string, EngineError> ModuleManager::acquire_model_file(
    std::string_view id, std::string_view file_name, const std::optional<std::string>& url,
    std::string_view expected_sha256, const fs::path& destination) {
  std::error_code ec;
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return Err(io("Cannot create model folder: ", ec.message()));
  }
  // An installed file with the right digest ends the work without network access, which makes
  // repeated installs cheap apart from the hashing. A file with another digest is left for the
  // later steps to replace.
  if (fs::exists(destination, ec) && has_digest(destination, expected_sha256)) {
    return std::string(expected_sha256);
  }
  // A copy that ships with the program with the expected digest (another digest is passed over
  // and the download follows). The copy is proved again beside the model under the partial name,
  // so a resource file that changes while it is read never reaches the model's place.
  auto resource = find_resource_model(id, file_name);
  if (resource && has_digest(*resource, expected_sha256)) {
    support::InstallChecks checks;
    checks.sha256 = std::string(expected_sha256);
    auto copied = support::copy_and_install(*resource, destination, checks);
    if (copied) return std::string(expected_sha256);
    const support::InstallFailure& f = copied.error();
    // If the final step into place fails, the error is returned at once, since a download would
    // have to end at the same destination.
    if (f.step == support::InstallStep::Commit) {
      return Err(io("Cannot finalize bundled offline model: ", f.text));
    }
    // Only a digest mismatch falls through to the download, because then the bundled file itself
    // is the problem. Other copy failures are reported.
    if (f.step != support::InstallStep::Digest) {
      return Err(io("Cannot copy bundled offline model ",
                    resource->string().append(": ").append(f.reason())));
    }
  }
  if (!url) {
    return Err(
        io("Failed downloading official ONNX pack (connect once to download, or use "
           "'Import .onnx' offline): ",
           "no download address"));
  }
  detail::DownloadOptions options{settings_.ca_file, settings_.download_timeout_seconds};
  return detail::download_verified_model(*url, destination, expected_sha256, options);
}

Result<AiModuleInfo, EngineError> ModuleManager::install_module(std::string_view id) {
  std::lock_guard lock(changes_);
  // The lock is taken here and not in install_module_locked, so install_registry_modules can hold
  // it once for its whole run. Code that already holds changes_ must call the locked form.
  return install_module_locked(id);
}

Result<AiModuleInfo, EngineError> ModuleManager::install_module_locked(std::string_view id) {
  const ModuleDefinition* def = ZAVREN_TRY(find_module(settings_.registry, id));
  ZAVREN_TRY(checked_id(*def));
  // Both are needed: the address to fetch the file and the digest to prove it. A module lacking
  // either can only be imported.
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
    // The detector comes first, so a module is not recorded while a file it depends on is missing.
    // If the module's own file then fails, the detector stays and the next attempt finds it by its
    // digest.
    ZAVREN_TRY(acquire_model_file(fd.id, fd.filename, fd.download_url, *fd.expected_sha256,
                                  face_detector_file_path()));
  }
  std::string digest = ZAVREN_TRY(acquire_model_file(
      def->id, def->filename, def->download_url, *def->expected_sha256, module_file_path(*def)));
  // The manifest is changed only once the model is in place, so a failed download adds no record.
  // It is loaded afresh to keep other modules' records, and a reinstall replaces the module's
  // earlier one. If saving fails, the file remains and a retry reuses it.
  ModulesManifest manifest = load_manifest();
  manifest.records.insert_or_assign(def->id, InstalledRecord{std::move(digest), true, true});
  ZAVREN_TRY(save_manifest(manifest));
  return module_info(*def, load_manifest(), true);
}

Result<std::vector<AiModuleInfo>, EngineError> ModuleManager::install_registry_modules() {
  std::lock_guard lock(changes_);
  for (const ModuleDefinition& def : settings_.registry) {
    // The first failure ends the run, including a module that can only be imported. Modules
    // handled before it keep their files and records, so a repeat passes over them after hashing.
    ZAVREN_TRY(install_module_locked(def.id));
  }
  return list_modules();
}

Result<AiModuleInfo, EngineError> ModuleManager::import_module_model(std::string_view id,
                                                                     const fs::path& source) {
  const ModuleDefinition* def = ZAVREN_TRY(find_module(settings_.registry, id));
  ZAVREN_TRY(checked_id(*def));
  ZAVREN_TRY(checked_import_source(source));
  // The checks above read only the settings and the chosen file, so the lock starts here. It must
  // cover both the copy and the manifest update, or a concurrent install could overwrite one
  // record with an older manifest.
  std::lock_guard lock(changes_);
  const std::string digest =
      ZAVREN_TRY(place_imported_file(def->id, source, module_file_path(*def), std::nullopt));
  // A fitting file with another digest is still installed, but recorded as not official. A module
  // without an expected digest is never marked official by an import.
  const bool official = def->expected_sha256 && *def->expected_sha256 == digest;
  ModulesManifest manifest = load_manifest();
  manifest.records.insert_or_assign(def->id, InstalledRecord{digest, true, official});
  ZAVREN_TRY(save_manifest(manifest));
  return module_info(*def, load_manifest(), true);
}

Result<FaceDetectorStatus, EngineError> ModuleManager::import_face_detector(
    const fs::path& source) {
  ZAVREN_TRY(checked_import_source(source));
  const FaceDetectorSource& fd = settings_.face_detector;
  std::lock_guard lock(changes_);
  // The returned digest is dropped, because the detector gets no manifest record here; its status
  // is worked out from the file itself. When no digest is expected, a fitting file is accepted but
  // later reported as unverified.
  ZAVREN_TRY(place_imported_file(fd.id, source, face_detector_file_path(), fd.expected_sha256));
  return face_detector_status();
}

FaceDetectorStatus ModuleManager::face_detector_status() const {
  const FaceDetectorSource& fd = settings_.face_detector;
  FaceDetectorStatus status;
  status.id = fd.id;
  status.filename = fd.filename;
  if (auto path = face_detector_model_path()) {
    status.installed = true;
    status.installed_path = path_text(*path);
    // The file is hashed on each call when a digest is expected, so the cost grows with the
    // model's size, and a file changed after its import shows up as unverified.
    status.verified = fd.expected_sha256 && has_digest(*path, *fd.expected_sha256);
  }
  return status;
}

}  // namespace zavren::provider_onnx_local
