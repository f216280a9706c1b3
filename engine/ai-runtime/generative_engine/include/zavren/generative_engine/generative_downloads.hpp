// Filling the generative model folder from the network: the checkpoint of one tier from the
// model hub, and the diffusion runtime from the project's release list. The runtime archive is
// checked against a pinned SHA-256 before anything in it is unpacked, and unpacking writes only
// inside "bin" (no absolute paths, no "..", no links that leave the folder).
//
// Installs are serialised in the process: two installs never write the same partial file.
//
// Thread safety: any thread; concurrent calls wait for each other.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/generative_engine/generative_records.hpp"

namespace zavren::generative_engine {

// Where the downloads come from: settings of the system.
struct GenerativeDownloadSources {
  std::map<std::string, std::string> checkpoint_urls;  // by pack id
  std::string release_list_url;                        // the releases resource, first page of ten
  std::string release_owner;  // the project's owner account, for the not-found message
  // The expected SHA-256 of the runtime archive, by asset download address. An asset without one
  // is never unpacked.
  std::map<std::string, std::string> runtime_sha256;
  std::string ca_file;  // empty: the system's certificates
  long checkpoint_timeout_seconds = 1800;
  long release_timeout_seconds = 240;

  // The public locations.
  static GenerativeDownloadSources defaults();
};

// A checkpoint below this size is refused.
inline constexpr std::uintmax_t kMinDownloadedCheckpointBytes = 52'428'800;

// Makes sure the runtime is present, then fetches the checkpoint of `pack_id`; the tier status
// afterwards.
Result<GenerativeTierStatus, contracts::EngineError> download_generative_pack(
    const std::filesystem::path& models_dir, std::string_view pack_id,
    const GenerativeDownloadSources& sources);

// The runtime executable, fetched and unpacked when `locate_diffusion_runtime` finds none.
Result<std::filesystem::path, contracts::EngineError> download_diffusion_runtime(
    const std::filesystem::path& models_dir, const GenerativeDownloadSources& sources);

// The download address of the first asset, over a release list's releases in order, whose name in
// ASCII lower case passes `wanted`; none when no asset does or the list is not one.
std::optional<std::string> first_release_asset_url(
    const contracts::json::Value& releases, const std::function<bool(std::string_view)>& wanted);

// The address of the first asset named like a Windows Vulkan x64 zip, or none.
std::optional<std::string> pick_runtime_asset_url(const contracts::json::Value& releases);

// Unpacks a zip (or any archive libarchive reads) into `folder`. Every entry is checked first;
// an absolute path, a ".." part, or a link that leaves the folder refuses the whole archive and
// nothing is written. Errors are the reason as text.
Result<void, std::string> unpack_archive_safely(const std::filesystem::path& archive,
                                                const std::filesystem::path& folder);

// The one way an outside runtime (the diffusion program, the chat-model server) is put in place:
// the "bin" folder inside the models folder is made private, the project's release list names
// the archive, the archive is fetched only when a SHA-256 is pinned for it, is checked against
// that digest, is unpacked safely into "bin" and removed, and the program is looked for again.
// Each step's failure is reported with the step, so each runtime words its own message.
enum class RuntimeStep {
  CreateFolder,   // text: the system's reason
  LookupRequest,  // text: the request's error
  LookupRead,     // text: the reading's error
  Malformed,      // text: the JSON error
  NoAsset,        // no asset of the wanted name
  NoPin,          // url: the asset, for which no digest is pinned
  Fetch,          // the fetch callback's own error, as it gave it
  Digest,         // expected / got: the two digests
  Unpack,         // text: why the archive was refused
  NotFound,       // unpacked, but the program is not in it
};

struct RuntimeFailure {
  RuntimeStep step = RuntimeStep::CreateFolder;
  std::string text;
  std::string url;
  std::string expected;
  std::string got;
};

struct RuntimeProvision {
  std::filesystem::path models_dir;
  std::string archive_name;  // the archive's name inside "bin" while it is fetched
  std::string release_list_url;
  std::map<std::string, std::string> runtime_sha256;  // by asset address
  std::string ca_file;
  long timeout_seconds = 240;
  // The wanted asset's address in the release list.
  std::function<std::optional<std::string>(const contracts::json::Value&)> pick_asset;
  // Fetches `url` to `archive`; the archive's SHA-256 in lower-case hex.
  std::function<Result<std::string, RuntimeFailure>(const std::string& url,
                                                    const std::filesystem::path& archive)>
      fetch;
  // The installed program, when there is one.
  std::function<std::optional<std::filesystem::path>()> locate;
};

// The program `locate` finds, installing the runtime first when it finds none.
Result<std::filesystem::path, RuntimeFailure> provision_runtime(const RuntimeProvision& provision);

}  // namespace zavren::generative_engine
