/*
 * Keeps a folder of AI model files in step with a JSON manifest that records each installed file's
 * digest, whether it is enabled and whether it is a built-in one. Opening a manager creates the
 * folder, clears leftovers and reconciles the manifest with the files found. The manifest is not
 * held in a field: it is loaded from disk for the work at hand, and changes are loaded, altered
 * and saved under the changes_ lock. Listing takes a file's digest from its record, while
 * verification hashes the file again.
 */
#include "zavren/provider_onnx_local/module_manager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/text_reader.hpp"
#include "zavren/contracts/json/writer.hpp"
#include "zavren/provider_onnx_local/module_selections.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"
#include "zavren/support/atomic_file.hpp"
#include "zavren/support/install_file.hpp"
#include "zavren/support/leftover_files.hpp"
#include "zavren/support/private_folder.hpp"

namespace zavren::provider_onnx_local {

namespace fs = std::filesystem;
namespace json = contracts::json;

}  // namespace zavren::provider_onnx_local

namespace zavren::contracts::json {

// A specialization must stand in its template's namespace and before the first use that
// instantiates it, so it comes ahead of read_json. The quoted names are the manifest's keys;
// changing one makes manifests already on disk unreadable.
template <>
struct RecordJson<provider_onnx_local::InstalledRecord> {
  using R = provider_onnx_local::InstalledRecord;
  static constexpr std::string_view name = "InstalledRecord";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::sha256>("sha256", Presence::Required),
      field<&R::enabled>("enabled", Presence::Required),
      field<&R::is_builtin_pack>("isBuiltinPack", Presence::Required),
  };
};

}  // namespace zavren::contracts::json

namespace zavren::provider_onnx_local {

// ---- manifest text --------------------------------------------------------------------------

json::JsonResult<ModulesManifest> ModulesManifest::read_json(std::string_view text) {
  // Walks the text once, and ZAVREN_TRY returns the first error to the caller. Unknown top-level
  // keys are skipped, but "records" must appear exactly once, even if its map is empty.
  json::TextReader src(text);
  ModulesManifest out;
  bool seen_records = false;
  if (ZAVREN_TRY(src.peek()) != json::ValueKind::Object) {
    ZAVREN_TRY(json::detail::invalid_type(src, "struct ModulesManifest"));
  }
  bool more = ZAVREN_TRY(src.begin_object());
  while (more) {
    const std::string key(ZAVREN_TRY(src.read_key()));
    if (key == "records") {
      if (seen_records) return Err(src.error(json::duplicate_field_message("records")));
      seen_records = true;
      if (ZAVREN_TRY(src.peek()) != json::ValueKind::Object) {
        ZAVREN_TRY(json::detail::invalid_type(src, "a map"));
      }
      bool more_records = ZAVREN_TRY(src.begin_object());
      while (more_records) {
        std::string id(ZAVREN_TRY(src.read_key()));
        InstalledRecord record = ZAVREN_TRY(json::Codec<InstalledRecord>::read_new(src));
        // A module id that occurs twice is no error: the later record replaces the earlier one.
        out.records.insert_or_assign(std::move(id), std::move(record));
        more_records = ZAVREN_TRY(src.next_member());
      }
    } else {
      ZAVREN_TRY(src.skip_value());
    }
    more = ZAVREN_TRY(src.next_member());
  }
  if (!seen_records) return Err(src.error(json::missing_field_message("records")));
  ZAVREN_TRY(src.finish());
  return out;
}

// Writes the same layout that read_json accepts: one "records" object keyed by module id. An empty
// manifest still gets the key, because reading requires it.
std::string ModulesManifest::write_json() const {
  std::string out;
  out.reserve(128);
  json::Writer w(out, "  ");
  w.begin_object();
  w.key("records");
  w.begin_object();
  for (const auto& [id, record] : records) {
    w.key(id);
    json::Codec<InstalledRecord>::write(w, record);
  }
  w.end_object();
  w.end_object();
  return out;
}

// ---- settings -------------------------------------------------------------------------------

std::vector<fs::path> default_resource_roots() {
  std::vector<fs::path> roots;
  std::error_code ec;
  // On Linux this link names the running program, so the folders below are found whatever the
  // working directory is.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    const fs::path dir = exe.parent_path();
    roots.push_back(dir / "bundled_models");
    roots.push_back(dir / "resources" / "bundled_models");
    // The root folder is its own parent, so having a parent is not enough; the comparisons make
    // sure that two real levels lie above dir. For /opt/app they are /opt and /, and the path is
    // added; for /opt there is only /, and it is not.
    if (dir.has_parent_path() && dir.parent_path().has_parent_path() && dir.parent_path() != dir &&
        dir.parent_path().parent_path() != dir.parent_path()) {
      roots.push_back(dir / ".." / ".." / "ui-desktop" / "backend" / "bundled_models");
    }
  }
  // current_path clears ec when it succeeds, so a failed link read above does not keep these
  // folders out.
  const fs::path cwd = fs::current_path(ec);
  if (!ec) {
    roots.push_back(cwd / "bundled_models");
    roots.push_back(cwd / "ui-desktop" / "backend" / "bundled_models");
  }
  return roots;
}

ModuleSourceSettings ModuleSourceSettings::defaults() {
  ModuleSourceSettings s;
  const auto reg = module_registry();
  s.registry.assign(reg.begin(), reg.end());
  s.face_detector = face_detector_source();
  s.resource_roots = default_resource_roots();
  return s;
}

// ---- manager --------------------------------------------------------------------------------

ModuleManager::ModuleManager(fs::path models_dir, ModuleSourceSettings settings)
    : models_dir_(std::move(models_dir)),
      manifest_path_(models_dir_ / "modules_manifest.json"),
      settings_(std::move(settings)) {}

Result<std::unique_ptr<ModuleManager>, EngineError> ModuleManager::open(
    fs::path models_dir, ModuleSourceSettings settings) {
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  // create_directories returns false for a folder that already exists, so its result is ignored;
  // the error code and the directory test decide instead.
  if (ec || !fs::is_directory(models_dir)) {
    const std::string why =
        ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message();
    return Err(EngineError::Io(std::string("Cannot create AI models dir: ").append(why)));
  }
  std::error_code private_ec;
  support::create_private_folder(models_dir, private_ec);
  support::remove_own_leftovers(models_dir, support::SweptFolder::Studio);
  // models_dir is moved away here, so the steps that still need the path have to come before this
  // line.
  std::unique_ptr<ModuleManager> manager(
      new ModuleManager(std::move(models_dir), std::move(settings)));
  manager->remove_stale_partials(std::chrono::system_clock::now());
  (void)manager->reconcile_manifest();
  return manager;
}

// Returns how many files were removed. One moment is passed in, so all partial files are judged
// against the same time. The face detector is handled apart because it is a setting of its own,
// outside the loop over the registry.
std::size_t ModuleManager::remove_stale_partials(std::chrono::system_clock::time_point now) const {
  std::size_t removed = 0;
  for (const ModuleDefinition& def : settings_.registry) {
    removed += support::remove_abandoned_partial(module_file_path(def), now) ? 1 : 0;
  }
  removed += support::remove_abandoned_partial(face_detector_file_path(), now) ? 1 : 0;
  return removed;
}

namespace {

// The manifest is a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t kMaxManifestBytes = std::uintmax_t{4} << 20;

// The size is tested before the file is opened, so an oversized file is not loaded into memory.
// Missing, too large and unreadable files all give an empty result.
std::optional<std::string> read_small_file(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

// A missing, oversized or malformed manifest counts as an empty one. Callers cannot tell these
// cases apart; reconcile_locked then adds records again for files that match their expected
// digest.
ModulesManifest ModuleManager::load_manifest() const {
  auto text = read_small_file(manifest_path_, kMaxManifestBytes);
  if (!text) return {};
  auto parsed = ModulesManifest::read_json(*text);
  if (!parsed) return {};
  return std::move(parsed).value();
}

// The failed step picks the message, so a rename that failed can be told from a write that failed.
Result<void, EngineError> ModuleManager::save_manifest(const ModulesManifest& manifest) const {
  const std::string text = manifest.write_json();
  // Owner-only: which models are installed is nobody else's business.
  if (auto saved = support::write_file_atomically(manifest_path_, text); !saved) {
    const char* prefix = saved.error().step == support::AtomicWriteStep::Rename
                             ? "Manifest rename error: "
                             : "Manifest write error: ";
    return Err(EngineError::Io(std::string(prefix).append(saved.error().system_text())));
  }
  return {};
}

// Each module has a folder named after its id, which uninstall_module removes as a whole.
fs::path ModuleManager::module_file_path(const ModuleDefinition& def) const {
  return models_dir_ / def.id / def.filename;
}

fs::path ModuleManager::face_detector_file_path() const {
  return models_dir_ / settings_.face_detector.id / settings_.face_detector.filename;
}

// Tells only whether the file is there. Its content is not checked here; verify_module_file does
// that by hashing it.
std::optional<fs::path> ModuleManager::face_detector_model_path() const {
  const fs::path p = face_detector_file_path();
  std::error_code ec;
  (void)fs::status(p, ec);
  if (ec || !fs::exists(fs::status(p, ec))) return std::nullopt;
  return p;
}

Result<void, EngineError> ModuleManager::reconcile_manifest() {
  std::lock_guard lock(changes_);
  return reconcile_locked();
}

// The caller must hold changes_, since the manifest is loaded, altered and saved here as one step.
// Records of missing files are dropped, files that match their expected digest are recorded, and
// the manifest is written only if something changed.
Result<void, EngineError> ModuleManager::reconcile_locked() {
  ModulesManifest manifest = load_manifest();
  bool changed = false;
  for (const ModuleDefinition& def : settings_.registry) {
    const fs::path path = module_file_path(def);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
      // erase returns how many records it removed, so a module that was never recorded does not
      // cause a needless save.
      changed |= manifest.records.erase(def.id) > 0;
      continue;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    const bool small = ec || size < 50000;
    auto record = manifest.records.find(def.id);
    // A record that is not marked built-in belongs to an imported file, which is never deleted for
    // being small.
    const bool imported = record != manifest.records.end() && !record->second.is_builtin_pack;
    if (!imported) {
      if (small && def.expected_sha256) {
        fs::remove(path, ec);
        manifest.records.erase(def.id);
        changed = true;
        continue;
      }
    }
    if (!def.expected_sha256) continue;
    // A record that already holds the expected digest saves hashing a large file at each start.
    // The file itself is not compared here; a later change to it shows only when it is hashed
    // again.
    if (record != manifest.records.end() && record->second.sha256 == *def.expected_sha256) {
      continue;
    }
    auto digest = sha256_file(path);
    // A match also replaces an imported record that held another digest, and switches the module
    // on. A file that does not match stays on disk, and without a record module_info reports it as
    // a checksum mismatch.
    if (digest && *digest == *def.expected_sha256) {
      manifest.records.insert_or_assign(def.id, InstalledRecord{*digest, true, true});
      changed = true;
    }
  }
  if (changed) return save_manifest(manifest);
  return {};
}

std::string path_text(const fs::path& p) {
  // Paths come from the folder rule and module ids; invalid UTF-8 is replaced by U+FFFD.
  std::string raw = p.string();
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    // The high bits of the first byte give the length of the sequence: 0xC3 >> 5 is 6, so two
    // bytes; 0xE2 >> 4 is 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte or
    // 0xFF gives 0, which is invalid.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    // A sequence cut off by the end of the text is invalid too, and this test keeps the loop below
    // from reading past it.
    bool ok = len > 0 && i + len <= raw.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    }
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      // Only one byte is given up for each replacement, so valid text after a bad byte survives:
      // 0xFF followed by "a" becomes U+FFFD and "a".
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// The descriptive fields are filled first, so a module that is not installed still has them. The
// status is then settled by the first test that fails: presence, readable size, least size and
// last the digest or record.
AiModuleInfo ModuleManager::module_info(const ModuleDefinition& def,
                                        const ModulesManifest& manifest, bool rehash) const {
  AiModuleInfo info;
  info.id = def.id;
  info.name_key = def.name_key;
  info.description_key = def.description_key;
  info.category = def.category;
  info.license = def.license;
  info.stage = def.stage;
  info.filename = def.filename;
  info.expected_size_mb = def.expected_size_mb;
  const auto record_it = manifest.records.find(def.id);
  const InstalledRecord* record =
      record_it == manifest.records.end() ? nullptr : &record_it->second;
  info.expected_sha256 = def.expected_sha256;
  // A module without a digest in the registry shows the recorded one instead.
  if (!info.expected_sha256 && record != nullptr) info.expected_sha256 = record->sha256;

  const fs::path path = module_file_path(def);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    info.status = AiModuleInstallState::NotInstalled;
    return info;
  }
  info.installed_path = path_text(path);
  info.is_builtin_pack = record != nullptr && record->is_builtin_pack;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    info.status = AiModuleInstallState::Corrupt;
    return info;
  }
  info.installed_size_bytes = size;
  // A file of 63 bytes or fewer is reported as corrupt without being hashed; 64 bytes is the least
  // that goes on to the digest.
  if (size <= 63) {
    info.status = AiModuleInstallState::Corrupt;
    return info;
  }
  if (rehash) {
    auto digest = sha256_file(path);
    if (!digest) {
      info.status = AiModuleInstallState::Corrupt;
    } else {
      info.installed_sha256 = *digest;
      // The record's digest goes before the registry's, so an imported file is compared with what
      // was recorded for it. With neither at hand there is nothing to contradict the file, and it
      // counts as verified.
      const std::optional<std::string> reference =
          record != nullptr ? std::optional<std::string>(record->sha256) : def.expected_sha256;
      info.status = !reference || *reference == *digest ? AiModuleInstallState::InstalledVerified
                                                        : AiModuleInstallState::ChecksumMismatch;
    }
  } else if (record != nullptr) {
    // Without rehashing, the record stands in for the digest: a file altered after it was recorded
    // still shows as verified here.
    info.status = AiModuleInstallState::InstalledVerified;
    info.installed_sha256 = record->sha256;
  } else {
    info.status = AiModuleInstallState::ChecksumMismatch;
  }
  // The manifest's switch alone is not enough: a module whose file is corrupt or does not match is
  // shown as disabled, though its record keeps the setting.
  info.enabled = record != nullptr && record->enabled &&
                 info.status == AiModuleInstallState::InstalledVerified;
  return info;
}

// Gives one entry per registry module, installed or not, in registry order. No file is hashed, so
// the list stays cheap to build.
std::vector<AiModuleInfo> ModuleManager::build_module_list(const ModulesManifest& manifest) const {
  std::vector<AiModuleInfo> out;
  out.reserve(settings_.registry.size());
  for (const ModuleDefinition& def : settings_.registry) {
    out.push_back(module_info(def, manifest, false));
  }
  return out;
}

std::string ModuleManager::analysis_cache_key() const {
  std::vector<std::string> entries = cache_key_module_entries(list_modules());
  // Sorting keeps the key the same when only the order of the modules changes. The fixed marker is
  // added afterwards and so stays last: entries b and a give "a|b|v3_mask_pack".
  std::sort(entries.begin(), entries.end());
  entries.emplace_back("v3_mask_pack");
  std::string key;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) key.push_back('|');
    key.append(entries[i]);
  }
  return key;
}

Result<std::vector<AiModuleInfo>, EngineError> ModuleManager::store_module_enabled(
    std::string_view id, bool enabled) {
  // Called only for its error: an unknown id returns before the lock is taken or the manifest is
  // read.
  ZAVREN_TRY(find_module(settings_.registry, id));
  std::lock_guard lock(changes_);
  ModulesManifest manifest = load_manifest();
  auto it = manifest.records.find(std::string(id));
  // A module without a record has no switch to set; nothing is saved, and the caller gets the
  // current list as usual.
  if (it != manifest.records.end()) {
    it->second.enabled = enabled;
    ZAVREN_TRY(save_manifest(manifest));
  }
  return list_modules();
}

Result<std::vector<AiModuleInfo>, EngineError> ModuleManager::uninstall_module(
    std::string_view id) {
  const ModuleDefinition* def = ZAVREN_TRY(find_module(settings_.registry, id));
  std::lock_guard lock(changes_);
  // The id becomes part of a path that is deleted with everything in it, so it must pass this test
  // first. If it does not, the folder stays and only the record is dropped.
  if (is_safe_module_id(def->id)) {
    std::error_code ec;
    const fs::path folder = models_dir_ / def->id;
    if (fs::exists(folder, ec)) fs::remove_all(folder, ec);
  }
  ModulesManifest manifest = load_manifest();
  manifest.records.erase(def->id);
  ZAVREN_TRY(save_manifest(manifest));
  return list_modules();
}

// Hashes the file again and reports the result without changing the manifest. Where the module
// needs the face detector, that file has to match as well.
Result<AiModuleInfo, EngineError> ModuleManager::verify_module_file(std::string_view id) const {
  const ModuleDefinition* def = ZAVREN_TRY(find_module(settings_.registry, id));
  AiModuleInfo info = module_info(*def, load_manifest(), true);
  if (info.status == AiModuleInstallState::InstalledVerified && def->needs_face_detector) {
    // A missing detector leaves the result as it is; only one that is present can turn it into a
    // mismatch. A detector without an expected digest counts as not valid.
    if (auto detector = face_detector_model_path()) {
      auto digest = sha256_file(*detector);
      const bool valid = digest && settings_.face_detector.expected_sha256 &&
                         *digest == *settings_.face_detector.expected_sha256;
      if (!valid) {
        info.status = AiModuleInstallState::ChecksumMismatch;
        // module_info worked out enabled from the earlier status, so it has to be cleared along
        // with it.
        info.enabled = false;
      }
    }
  }
  return info;
}

}  // namespace zavren::provider_onnx_local
