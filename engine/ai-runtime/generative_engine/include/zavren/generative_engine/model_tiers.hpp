// The three diffusion model tiers, the folder their checkpoints and the diffusion runtime live
// in, what of them is installed, the lookup of the diffusion program and the import of a
// checkpoint the user already has.
//
// Nothing is cached: every call looks at the disk again. Listing and lookup never fail; a file
// that cannot be examined counts as absent.
//
// Thread safety: plain file-system work without state; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/generative_engine/generative_records.hpp"
#include "zavren/support/runtime_provision.hpp"

namespace zavren::generative_engine {

struct TierDescriptor {
  std::string_view id;
  std::string_view name;
  std::string_view license;
  std::uint32_t min_vram_mb = 0;
  std::uint32_t disk_size_mb = 0;
  GenerativeTier tier = GenerativeTier::Light4Gb;
  std::string_view checkpoint;
};

// The fixed tier table, light first.
const std::array<TierDescriptor, 3>& generative_tier_table();

// A checkpoint counts as installed only above this size.
inline constexpr std::uintmax_t kMinCheckpointBytes = 1'048'576;

// <data folder>/"generative_models" (the shared data-folder rule); creates nothing.
std::filesystem::path generative_models_dir();

// The three rows in table order with what is on disk in `models_dir`.
std::vector<GenerativeTierStatus> list_generative_tiers(const std::filesystem::path& models_dir);

// The identity of a checkpoint: SHA-256 of its first 64 KiB followed by its length as an
// unsigned 64-bit little-endian number. None when the file cannot be read.
std::optional<std::string> checkpoint_fingerprint(const std::filesystem::path& file);

// Where the diffusion program is looked for besides the model folder (the shared rule of outside
// programs).
using support::RuntimeSearch;

// The program names, preferred first.
inline constexpr std::array<std::string_view, 2> kDiffusionProgramNames = {"sd-cli", "sd"};

// The diffusion executable: beside the program (three fixed places), the development copy,
// <models_dir>/bin, then one folder down in <models_dir>/bin. None when nothing is found.
std::optional<std::filesystem::path> locate_diffusion_runtime(
    const std::filesystem::path& models_dir,
    const RuntimeSearch& search = RuntimeSearch::for_this_process());

// Copies `source_path` over the checkpoint of `pack_id` and reports the tier. Errors: Io
// "Cannot create generative models dir: {}", InvalidParameter "Unknown generative pack {}", Io
// "Failed copying model {}: {}", Storage "Pack vanished after import". The copy goes to the
// checkpoint's partial file first (support::copy_and_install), so a failed copy leaves an earlier
// checkpoint whole.
Result<GenerativeTierStatus, contracts::EngineError> import_generative_pack(
    const std::filesystem::path& models_dir, std::string_view pack_id,
    const std::filesystem::path& source_path);

}  // namespace zavren::generative_engine
