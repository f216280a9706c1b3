// Filling the generative model folder from the network: the checkpoint of one tier from the
// model hub (support::fetch_and_install: its partial file, its size checked before the rename),
// and the diffusion runtime from the project's release list (support::provision_runtime: the
// archive checked against a pinned SHA-256 before anything in it is unpacked, and unpacked only
// inside "bin", with no absolute paths, no ".." and no links that leave the folder).
//
// Installs are serialised in the process: two installs never write the same partial file.
//
// Thread safety: any thread; concurrent calls wait for each other.
#pragma once

#include <filesystem>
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

// Removes what installs cut short long ago left in `models_dir`
// (support::remove_abandoned_partial): the partial files of the tiers' checkpoints and of the
// runtime archive. Every install and import does this first.
void remove_abandoned_partials(const std::filesystem::path& models_dir);

// The address of the first asset named like a Windows Vulkan x64 zip, or none.
std::optional<std::string> pick_runtime_asset_url(const contracts::json::Value& releases);

}  // namespace zavren::generative_engine
