// The one way an outside runtime (the diffusion program, the chat-model server) is looked for and
// put in place. Where a program is looked for besides its models folder; and, when none is
// found, the provisioning: the "bin" folder inside the models folder is made private, the
// project's release list names the archive, the archive is fetched only when a SHA-256 is pinned
// for it, is checked against that digest before it takes its name (install_file.hpp), is
// unpacked safely into "bin" and removed, and the program is looked for again.
//
// Each step's failure is reported with the step, so each runtime words its own message.
//
// Thread safety: any thread; callers serialise provisionings of one folder.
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
#include "zavren/support/install_file.hpp"

namespace zavren::support {

// Where an outside program is looked for besides its models folder. The folder of the running
// program always counts; the working folder's development copy only in development builds.
struct RuntimeSearch {
  std::optional<std::filesystem::path> program_dir;
  std::optional<std::filesystem::path> working_dir;  // set only for development builds
  // This process: its own folder, and the working folder when built for development.
  static RuntimeSearch for_this_process();
};

// The download address of the first asset, over a release list's releases in order, whose name in
// lower case passes `wanted`; none when no asset does or the list is not one.
std::optional<std::string> first_release_asset_url(
    const contracts::json::Value& releases, const std::function<bool(std::string_view)>& wanted);

// Unpacks a zip (or any archive libarchive reads) into `folder`. Every entry is checked first;
// an absolute path, a ".." part, or a link that leaves the folder refuses the whole archive and
// nothing is written. Errors are Io errors with the reason.
Result<void, contracts::EngineError> unpack_archive_safely(const std::filesystem::path& archive,
                                                           const std::filesystem::path& folder);

enum class RuntimeStep {
  CreateFolder,   // text: the system's reason
  LookupRequest,  // text: the request's error
  LookupRead,     // text: the reading's error
  Malformed,      // text: the JSON error
  NoAsset,        // no asset of the wanted name
  NoPin,          // url: the asset, for which no digest is pinned
  Fetch,          // install: how fetching the archive failed
  Digest,         // expected / got: the two digests; nothing was unpacked
  Unpack,         // text: why the archive was refused
  NotFound,       // unpacked, but the program is not in it
};

struct RuntimeFailure {
  RuntimeStep step = RuntimeStep::CreateFolder;
  std::string text;
  std::string url;
  std::string expected;
  std::string got;
  InstallFailure install;
};

struct RuntimeProvision {
  std::filesystem::path models_dir;
  std::string archive_name;  // the archive's name inside "bin" once fetched
  std::string release_list_url;
  std::map<std::string, std::string> runtime_sha256;  // by asset address
  std::string ca_file;
  long timeout_seconds = 240;
  // The wanted asset's address in the release list.
  std::function<std::optional<std::string>(const contracts::json::Value&)> pick_asset;
  // Fetches `url` as `archive` through support::fetch_and_install with `checks` (the pinned
  // digest) and the caller's own options (headers, progress).
  std::function<Result<InstalledFile, InstallFailure>(
      const std::string& url, const std::filesystem::path& archive, const InstallChecks& checks)>
      fetch;
  // The installed program, when there is one.
  std::function<std::optional<std::filesystem::path>()> locate;
};

// The program `locate` finds, installing the runtime first when it finds none.
Result<std::filesystem::path, RuntimeFailure> provision_runtime(const RuntimeProvision& provision);

}  // namespace zavren::support
