/*
 * Installs the diffusion runtime and the model checkpoints from the network into the models
 * folder. Both download functions take the same lock, sweep abandoned partial files and then run
 * download_runtime_locked; download_generative_pack goes on to fetch the checkpoint and reports
 * its tier from a fresh look at the disk. The shared helpers report failures as a step plus
 * details, and the code here turns each step into the message the caller sees. The lock is not
 * recursive, so code that already holds it has to call download_runtime_locked and not
 * download_diffusion_runtime.
 */
#include "zavren/generative_engine/generative_downloads.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "zavren/generative_engine/model_tiers.hpp"
#include "zavren/support/install_file.hpp"
#include "zavren/support/logging.hpp"
#include "zavren/support/private_folder.hpp"
#include "zavren/support/runtime_provision.hpp"

namespace zavren::generative_engine {

namespace fs = std::filesystem;
using contracts::EngineError;

namespace {

// The name the archive is stored under, whatever the release calls it. remove_abandoned_partials
// looks for its partial file under "bin" by this same name.
constexpr std::string_view kRuntimeArchive = "sd_vulkan_win64.zip";

// Ties a pack id to the file name its checkpoint gets in the models folder. The name has to agree
// with the tier table's checkpoint, because remove_abandoned_partials goes by the table.
struct PackSource {
  std::string_view id;
  std::string_view stored_as;
};

constexpr std::array<PackSource, 3> kPackSources = {{
    {"gen_light_4gb", "sd_turbo.safetensors"},
    {"gen_studio_8gb", "sd_xl_turbo_1.0_fp16.safetensors"},
    {"gen_ultra_12gb", "zavren_gen_ultra.safetensors"},
}};

// One install at a time: installs of one tier would share the partial file, and two runtime
// unpacks would write the same folder.
std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

// The fetch options of every download here.
support::FetchOptions fetch_options(const GenerativeDownloadSources& sources, long timeout) {
  support::FetchOptions options;
  options.ca_file = sources.ca_file;
  options.timeout_seconds = timeout;
  options.headers = {{"User-Agent", "ZavrenStudio/3.0"}};
  return options;
}

// Words a failed fetch of the runtime archive by the step it stopped at: the request itself,
// opening the partial file, or, for the remaining steps, saving the data.
std::string runtime_fetch_text(const support::InstallFailure& f) {
  switch (f.step) {
    case support::InstallStep::Request:
      return "Failed downloading Vulkan Diffusion runtime: " + f.text;
    case support::InstallStep::Partial:
    case support::InstallStep::Busy:
      return "Cannot create runtime zip: " + f.reason();
    default:
      break;
  }
  return "Failed saving Vulkan runtime zip: " + f.reason();
}

// The caller must hold install_mutex. The lambdas capture local variables by reference, which is
// sound because provision does not outlive this call.
Result<fs::path, EngineError> download_runtime_locked(const fs::path& models_dir,
                                                      const GenerativeDownloadSources& sources) {
  support::RuntimeProvision provision;
  provision.models_dir = models_dir;
  provision.archive_name = std::string(kRuntimeArchive);
  provision.release_list_url = sources.release_list_url;
  provision.runtime_sha256 = sources.runtime_sha256;
  provision.ca_file = sources.ca_file;
  provision.timeout_seconds = sources.release_timeout_seconds;
  provision.pick_asset = pick_runtime_asset_url;
  // Uses the same lookup as run_diffusion_variations, so a runtime reported here is found by the
  // rule that a later run applies.
  provision.locate = [&] { return locate_diffusion_runtime(models_dir); };
  const support::FetchOptions asset_options =
      fetch_options(sources, sources.release_timeout_seconds);
  provision.fetch = [&](const std::string& url, const fs::path& archive,
                        const support::InstallChecks& checks) {
    return support::fetch_and_install(url, archive, checks, asset_options);
  };
  auto found = support::provision_runtime(provision);
  if (found) return std::move(found).value();
  const support::RuntimeFailure& f = found.error();
  using support::RuntimeStep;
  // There is no default branch, so a compiler that checks switches over enums can point out a
  // RuntimeStep added later without a message. NotFound leaves the switch for the last return.
  switch (f.step) {
    case RuntimeStep::CreateFolder:
      return Err(EngineError::Io("Cannot create generative bin dir: " + f.text));
    case RuntimeStep::LookupRequest:
      return Err(EngineError::Io("GitHub release lookup failed: " + f.text));
    case RuntimeStep::LookupRead:
      return Err(EngineError::Io("Failed reading GitHub JSON: " + f.text));
    case RuntimeStep::Malformed:
      return Err(EngineError::Io("Malformed GitHub release JSON: " + f.text));
    case RuntimeStep::NoAsset:
      return Err(EngineError::Io("Could not find Windows Vulkan x64 release zip on " +
                                 sources.release_owner + "/stable-diffusion.cpp"));
    case RuntimeStep::NoPin:
      return Err(EngineError::Io("Vulkan Diffusion runtime refused: no pinned SHA-256 for " +
                                 f.url + "; nothing was unpacked"));
    case RuntimeStep::Fetch:
      return Err(EngineError::Io(runtime_fetch_text(f.install)));
    case RuntimeStep::Digest:
      return Err(EngineError::Io("Vulkan Diffusion runtime failed SHA-256 verification (expected " +
                                 f.expected + ", got " + f.got + "); nothing was unpacked"));
    case RuntimeStep::Unpack:
      // The details go to the log as well as into the returned error.
      support::logger(support::LogTarget::GenerativeEngine)
          .warn("Runtime archive not unpacked: {}", f.text);
      return Err(
          EngineError::Io("Expand-Archive failed extracting Vulkan Diffusion runtime: " + f.text));
    case RuntimeStep::NotFound:
      break;
  }
  return Err(EngineError::Io("Vulkan runtime extracted, but sd-cli.exe / sd.exe was not found"));
}

}  // namespace

// Does not take install_mutex, because both callers in this file already hold it and locking it
// again on the same thread would be undefined. One time stamp serves the whole sweep, so all the
// files are judged against the same moment.
void remove_abandoned_partials(const fs::path& models_dir) {
  const auto now = std::chrono::system_clock::now();
  for (const TierDescriptor& tier : generative_tier_table()) {
    support::remove_abandoned_partial(models_dir / tier.checkpoint, now);
  }
  support::remove_abandoned_partial(models_dir / "bin" / kRuntimeArchive, now);
}

GenerativeDownloadSources GenerativeDownloadSources::defaults() {
  GenerativeDownloadSources s;
  const std::string turbo =
      "https://huggingface.co/stabilityai/sd-turbo/resolve/main/sd_turbo.safetensors";
  const std::string xl =
      "https://huggingface.co/stabilityai/sdxl-turbo/resolve/main/"
      "sd_xl_turbo_1.0_fp16.safetensors";
  // The keys have to match the ids in kPackSources, since a pack is accepted only when both tables
  // know it. The two larger packs share one URL but are stored under different names, so
  // installing both keeps two files.
  s.checkpoint_urls = {{"gen_light_4gb", turbo}, {"gen_studio_8gb", xl}, {"gen_ultra_12gb", xl}};
  // In this file the owner appears only in an error message; the lookup goes by release_list_url,
  // so the two have to be changed together.
  s.release_owner = "leejet";
  s.release_list_url =
      "https://api.github.com/repos/leejet/stable-diffusion.cpp/releases?per_page=10";
  // No runtime build is pinned yet: until one is, the runtime is installed by placing it in
  // "bin" by hand and the download refuses to unpack anything.
  return s;
}

// The asset name must contain all three words, in any order, and end in ".zip". A name such as
// "sd-bin-win-vulkan-x64.zip" passes, while "sd-bin-win-cuda-x64.zip" does not. The words are
// lower case, so the test relies on being handed a lower-cased name.
std::optional<std::string> pick_runtime_asset_url(const contracts::json::Value& releases) {
  return support::first_release_asset_url(releases, [](std::string_view lower) {
    return lower.find("win") != std::string_view::npos &&
           lower.find("vulkan") != std::string_view::npos &&
           lower.find("x64") != std::string_view::npos && lower.ends_with(".zip");
  });
}

Result<fs::path, EngineError> download_diffusion_runtime(const fs::path& models_dir,
                                                         const GenerativeDownloadSources& sources) {
  std::lock_guard lock(install_mutex());
  remove_abandoned_partials(models_dir);
  return download_runtime_locked(models_dir, sources);
}

Result<GenerativeTierStatus, EngineError> download_generative_pack(
    const fs::path& models_dir, std::string_view pack_id,
    const GenerativeDownloadSources& sources) {
  std::lock_guard lock(install_mutex());
  std::error_code ec;
  // The folder has to exist before the runtime and the checkpoint are written below it.
  support::create_private_folder(models_dir, ec);
  if (ec) return Err(EngineError::Io("Cannot create generative models dir: " + ec.message()));
  remove_abandoned_partials(models_dir);
  // The runtime comes first, so when it cannot be provided the call ends before the much larger
  // checkpoint is requested.
  ZAVREN_TRY(download_runtime_locked(models_dir, sources));

  const auto source = std::find_if(kPackSources.begin(), kPackSources.end(),
                                   [&](const PackSource& p) { return p.id == pack_id; });
  const auto url = sources.checkpoint_urls.find(std::string(pack_id));
  // An id missing from either table is refused before either iterator is dereferenced.
  if (source == kPackSources.end() || url == sources.checkpoint_urls.end()) {
    return Err(
        EngineError::InvalidParameter("Unknown generative pack id: " + std::string(pack_id)));
  }
  support::InstallChecks checks;
  // The size floor catches a short reply, such as an error page, that would otherwise be installed
  // as a model.
  checks.min_bytes = kMinDownloadedCheckpointBytes;
  auto fetched =
      support::fetch_and_install(url->second, models_dir / source->stored_as, checks,
                                 fetch_options(sources, sources.checkpoint_timeout_seconds));
  if (!fetched) {
    const support::InstallFailure& f = fetched.error();
    switch (f.step) {
      case support::InstallStep::Request:
        return Err(EngineError::Io("Failed downloading " + std::string(pack_id) +
                                   " from Hugging Face: " + f.text));
      case support::InstallStep::Partial:
      case support::InstallStep::Busy:
        return Err(EngineError::Io("Cannot create temp model file: " + f.reason()));
      case support::InstallStep::TooSmall:
        return Err(EngineError::Io(
            "Downloaded checkpoint was unexpectedly small (< 50 MB); aborted cleanly."));
      case support::InstallStep::Commit:
        return Err(EngineError::Io("Failed finalizing model file: " + f.text));
      default:
        break;
    }
    // Reached by the steps without a case of their own, which are reported as a failed copy.
    return Err(
        EngineError::Io("Stream copy failed for " + std::string(pack_id) + ": " + f.reason()));
  }
  // The temporary vector lives until the loop ends, so moving a row out of it is valid. Rows are
  // matched by id alone; whether the checkpoint counts as installed is told by the returned
  // status.
  for (GenerativeTierStatus& s : list_generative_tiers(models_dir)) {
    if (s.id == pack_id) return std::move(s);
  }
  return Err(EngineError::Storage("Pack disappeared after install"));
}

}  // namespace zavren::generative_engine
