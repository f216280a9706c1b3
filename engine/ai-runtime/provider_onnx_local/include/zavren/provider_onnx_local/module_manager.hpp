// The AI module manager: the models folder, its manifest "modules_manifest.json" and the model
// files, with every module operation that works on them (list, enable, uninstall, install from
// the program's resources or by a verified download, import, verify) and the start-up repair
// that brings the manifest in line with the files on disk.
//
// Layout: <models>/<id>/<id>.onnx per module, the face detector in
// <models>/yunet_face_detector/face_detection_yunet_2023mar.onnx, the manifest beside them.
// Every file the manager writes (the manifest, a copied or downloaded model) is written under a
// temporary name and renamed over its target; a model file reaches its place only complete and
// proved by its digest.
//
// Thread safety: one lock inside the manager serialises the operations that change the manifest
// or the model files (install, import, enable, uninstall, start-up repair), so two of them never
// lose each other's change. Listing, verifying and reading the manifest take no lock: they read
// a manifest that is only ever replaced whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/json/error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/provider_onnx_local/module_records.hpp"
#include "zavren/provider_onnx_local/module_registry.hpp"
#include "zavren/support/leftover_files.hpp"

namespace zavren::provider_onnx_local {

using contracts::EngineError;

struct InstalledRecord {
  std::string sha256;
  bool enabled = false;
  bool is_builtin_pack = false;
  bool operator==(const InstalledRecord&) const = default;
};

struct ModulesManifest {
  std::map<std::string, InstalledRecord> records;  // by module id
  bool operator==(const ModulesManifest&) const = default;

  // The file's text: an object whose member "records" is required; other members are skipped;
  // each record needs "sha256", "enabled" and "isBuiltinPack"; a repeated id keeps the later
  // record.
  static contracts::json::JsonResult<ModulesManifest> read_json(std::string_view text);
  // Indented with two spaces, ": " between names and values.
  std::string write_json() const;
};

// Where models come from and how they are fetched.
struct ModuleSourceSettings {
  std::vector<ModuleDefinition> registry;
  FaceDetectorSource face_detector;
  // Folders searched, in order, for <root>/<id>/<file name> before anything is downloaded.
  std::vector<std::filesystem::path> resource_roots;
  // A CA bundle the download trusts in place of the system's (empty: the system's).
  std::string ca_file;
  // The time limit of one download, from connecting to the end of the body.
  long download_timeout_seconds = 300;

  // The build's registry and face detector, the resource folders beside the program and in the
  // working folder, the system's certificates and 300 seconds.
  static ModuleSourceSettings defaults();
};

// The resource folders: "bundled_models" beside the program, "resources/bundled_models" beside
// it, ../../ui-desktop/backend/bundled_models from it, then "bundled_models" and
// "ui-desktop/backend/bundled_models" in the working folder.
std::vector<std::filesystem::path> default_resource_roots();

// How long a model's partial file must have gone unwritten before it counts as the leftover of
// a copy or download that was killed (the shared rule of leftovers).
inline constexpr std::chrono::minutes kPartialQuietTime = support::kLeftoverQuietTime;

class ModuleManager {
 public:
  // Creates the models folder with its parents (Io "Cannot create AI models dir: {}"), removes
  // the leftovers of killed installs and runs the start-up repair, whose failure is ignored.
  static Result<std::unique_ptr<ModuleManager>, EngineError> open(
      std::filesystem::path models_dir,
      ModuleSourceSettings settings = ModuleSourceSettings::defaults());

  const std::filesystem::path& models_dir() const { return models_dir_; }
  const std::filesystem::path& manifest_path() const { return manifest_path_; }
  std::span<const ModuleDefinition> registry() const { return settings_.registry; }
  const ModuleSourceSettings& settings() const { return settings_; }

  // A missing, unreadable or malformed manifest reads as empty.
  ModulesManifest load_manifest() const;
  // Io "Manifest serialize error: {}", "Manifest write error: {}" or "Manifest rename error: {}".
  Result<void, EngineError> save_manifest(const ModulesManifest& manifest) const;
  // Drops records of missing files, deletes small official files, adopts files whose digest is
  // the registry's. Saves only when something changed.
  Result<void, EngineError> reconcile_manifest();

  std::filesystem::path module_file_path(const ModuleDefinition& def) const;
  std::filesystem::path face_detector_file_path() const;

  // Removes the partial files ("<model file>.part" beside each known model and the face
  // detector) that a killed copy or download left (support::remove_abandoned_partial: regular
  // files of this user, never links, held by no install, last written kPartialQuietTime or
  // longer before `now`). Returns how many went.
  std::size_t remove_stale_partials(std::chrono::system_clock::time_point now) const;
  // The face detector's path when something exists there.
  std::optional<std::filesystem::path> face_detector_model_path() const;

  // One module's status; `rehash` hashes the file instead of trusting the record.
  AiModuleInfo module_info(const ModuleDefinition& def, const ModulesManifest& manifest,
                           bool rehash) const;
  // One entry per registry module, in registry order, without hashing.
  std::vector<AiModuleInfo> build_module_list(const ModulesManifest& manifest) const;
  std::vector<AiModuleInfo> list_modules() const { return build_module_list(load_manifest()); }

  // The sorted "<id>:<digest>" entries of the enabled, verified modules, then "v3_mask_pack",
  // joined with "|".
  std::string analysis_cache_key() const;

  Result<std::vector<AiModuleInfo>, EngineError> store_module_enabled(std::string_view id,
                                                                      bool enabled);
  Result<std::vector<AiModuleInfo>, EngineError> uninstall_module(std::string_view id);
  Result<AiModuleInfo, EngineError> install_module(std::string_view id);
  Result<std::vector<AiModuleInfo>, EngineError> install_registry_modules();
  Result<AiModuleInfo, EngineError> import_module_model(std::string_view id,
                                                        const std::filesystem::path& source);
  Result<AiModuleInfo, EngineError> verify_module_file(std::string_view id) const;
  // Puts the face detector in place from a local file, for machines that cannot download it:
  // the file must fit the face detection stage and be the build's official face detector (the
  // face modules verify with that digest). A refused file leaves the detector as it was.
  Result<FaceDetectorStatus, EngineError> import_face_detector(const std::filesystem::path& source);
  // Whether the face detector's file is in place and official (hashes the file).
  FaceDetectorStatus face_detector_status() const;

  // Fetches one model file into `destination`: keeps a valid file, else copies a resource file
  // with the expected digest, else downloads and checks it. Returns the file's digest.
  Result<std::string, EngineError> acquire_model_file(std::string_view id,
                                                      std::string_view file_name,
                                                      const std::optional<std::string>& url,
                                                      std::string_view expected_sha256,
                                                      const std::filesystem::path& destination);
  std::optional<std::filesystem::path> find_resource_model(std::string_view id,
                                                           std::string_view file_name) const;

 private:
  ModuleManager(std::filesystem::path models_dir, ModuleSourceSettings settings);
  Result<AiModuleInfo, EngineError> install_module_locked(std::string_view id);
  Result<void, EngineError> reconcile_locked();

  std::filesystem::path models_dir_;
  std::filesystem::path manifest_path_;
  ModuleSourceSettings settings_;
  // Serialises the operations that change the manifest or the model files.
  std::mutex changes_;
};

// A path as text for the interface: anything that is not valid UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace zavren::provider_onnx_local
