/*
 * Describes three generative checkpoints, reports which of them are present in a models folder,
 * finds the diffusion program and copies a checkpoint in. The tier table drives the rest: listing
 * probes the folder once per row, and importing takes its target name from the matching row, then
 * lists again to return that row's fresh status. Installed state is read from disk on every call,
 * so nothing has to be invalidated after a file is added or removed. Copying runs under one
 * process-wide lock.
 */
#include "zavren/generative_engine/model_tiers.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "zavren/generative_engine/generative_downloads.hpp"
#include "zavren/support/data_dir.hpp"
#include "zavren/support/install_file.hpp"
#include "zavren/support/private_folder.hpp"
#include "zavren/support/sha256.hpp"

namespace zavren::generative_engine {

namespace fs = std::filesystem;
using contracts::EngineError;

// Rows run from the lowest video memory need to the highest. synthesis_backend_label keeps the
// last installed row it meets, so reordering them changes which tier it names.
const std::array<TierDescriptor, 3>& generative_tier_table() {
  static const std::array<TierDescriptor, 3> table = {{
      {"gen_light_4gb", "Zavren Gen Light (SD-Turbo FP16 \u00b7 4+ GB VRAM \u00b7 Fast 4-Step)",
       "Stability AI Non-Commercial / Open", 4096, 2100, GenerativeTier::Light4Gb,
       "sd_turbo.safetensors"},
      {"gen_studio_8gb",
       "Zavren Gen Studio Pro (SDXL-Turbo FP16 \u00b7 8+ GB VRAM \u00b7 High-Res)",
       "Stability AI Non-Commercial / Open", 8192, 6600, GenerativeTier::StudioPro8Gb,
       "sd_xl_turbo_1.0_fp16.safetensors"},
      {"gen_ultra_12gb",
       "Zavren Gen Ultra Fidelity (SDXL/FLUX Custom 1024px \u00b7 12\u201324+ GB VRAM)",
       "Apache-2.0 / Open", 12288, 6800, GenerativeTier::Ultra12Gb, "zavren_gen_ultra.safetensors"},
  }};
  return table;
}

fs::path generative_models_dir() {
  return support::data_dir() / "generative_models";
}

namespace {

// Follows symbolic links, so a link to a checkpoint counts. The size must exceed
// kMinCheckpointBytes, not just equal it, and a file that cannot be examined counts as absent.
bool is_large_file(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const std::uintmax_t size = fs::file_size(p, ec);
  return !ec && size > kMinCheckpointBytes;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string path_text(const fs::path& p) {
  // Paths are bytes on Linux; the JSON writer replaces what is not valid UTF-8.
  return p.string();
}

GenerativeTierStatus tier_status(const fs::path& dir, const TierDescriptor& d) {
  GenerativeTierStatus s;
  s.id = std::string(d.id);
  s.name = std::string(d.name);
  s.tier = d.tier;
  s.min_vram_mb = d.min_vram_mb;
  s.disk_size_mb = d.disk_size_mb;
  s.license = std::string(d.license);
  s.filename = std::string(d.checkpoint);
  // Both memory-saving switches hang on the same limit: the 4096 MB tier gets them, while those
  // with 8192 and 12288 MB do not.
  s.tiled_vae_enabled = d.min_vram_mb < 6145;
  s.sequential_offload = d.min_vram_mb < 6145;
  // Two names are accepted for a tier, for example sd_turbo.safetensors or gen_light_4gb.gguf. The
  // table's name wins when both are large enough.
  const fs::path a = dir / d.checkpoint;
  const fs::path b = dir / (std::string(d.id) + ".gguf");
  std::optional<fs::path> found;
  if (is_large_file(a)) {
    found = a;
  } else if (is_large_file(b)) {
    found = b;
  }
  if (found) {
    s.installed = true;
    s.installed_path = path_text(*found);
    // An unreadable file leaves this empty while installed stays true.
    s.sha256 = checkpoint_fingerprint(*found);
  }
  return s;
}

}  // namespace

// Hashes the first 64 KiB followed by the file size, so listing tiers does not read gigabytes.
// This is not the digest of the whole file: a change past the first 65536 bytes that keeps the
// size gives the same result, and it cannot be compared with a published SHA-256.
std::optional<std::string> checkpoint_fingerprint(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::array<std::uint8_t, 65536> buf{};
  const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  support::Sha256 sha;
  sha.update(std::span<const std::uint8_t>(buf.data(), n));
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (!ec) {
    std::array<std::uint8_t, 8> le{};
    // The size goes in as eight bytes, lowest first, whatever the host's byte order: 2097152
    // (0x200000) becomes 00 00 20 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(std::uint64_t{size} >> (8 * i));
    sha.update(std::span<const std::uint8_t>(le.data(), le.size()));
  }
  return sha.finish_hex();
}

std::vector<GenerativeTierStatus> list_generative_tiers(const fs::path& models_dir) {
  std::vector<GenerativeTierStatus> rows;
  for (const TierDescriptor& d : generative_tier_table())
    rows.push_back(tier_status(models_dir, d));
  return rows;
}

// The name is the outer loop, so an earlier program name in the last place beats a later name in
// the first. A match only has to be a regular file; whether it can be executed shows when it is
// started.
std::optional<fs::path> locate_diffusion_runtime(const fs::path& models_dir,
                                                 const RuntimeSearch& search) {
  const fs::path bundled = fs::path("bundled_models") / "generative_models" / "bin";
  for (std::string_view name : kDiffusionProgramNames) {
    std::vector<fs::path> places;
    if (search.program_dir) {
      places.push_back(*search.program_dir / bundled / name);
      places.push_back(*search.program_dir / "resources" / bundled / name);
      places.push_back(*search.program_dir / name);
    }
    if (search.working_dir) {
      places.push_back(*search.working_dir / "ui-desktop" / "backend" / bundled / name);
    }
    places.push_back(models_dir / "bin" / name);
    for (const fs::path& p : places) {
      if (is_regular(p)) return p;
    }
  }
  // Next come the direct subfolders of bin, one level deep. Directory order is unspecified, so
  // with several matching subfolders no particular one is promised.
  std::error_code ec;
  fs::directory_iterator it(models_dir / "bin", ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code dir_ec;
    if (!it->is_directory(dir_ec)) continue;
    for (std::string_view name : kDiffusionProgramNames) {
      const fs::path p = it->path() / name;
      if (is_regular(p)) return p;
    }
  }
  return std::nullopt;
}

// The pack id is only compared with the table and never becomes part of a path. The folder is
// created before that check, so an unknown id can still leave an empty models folder behind.
Result<GenerativeTierStatus, EngineError> import_generative_pack(const fs::path& models_dir,
                                                                 std::string_view pack_id,
                                                                 const fs::path& source_path) {
  std::error_code ec;
  support::create_private_folder(models_dir, ec);
  if (ec) return Err(EngineError::Io("Cannot create generative models dir: " + ec.message()));
  const TierDescriptor* row = nullptr;
  for (const TierDescriptor& d : generative_tier_table()) {
    if (d.id == pack_id) row = &d;
  }
  if (row == nullptr) {
    return Err(EngineError::InvalidParameter("Unknown generative pack " + std::string(pack_id)));
  }
  const fs::path target = models_dir / row->checkpoint;
  // The copy goes to a partial name the tiers never look at and is renamed when whole, so a
  // copy cut short (the studio killed) is never taken for a checkpoint. Imports run one at a
  // time: a second would find the partial file busy.
  static std::mutex one_import;
  std::lock_guard lock(one_import);
  // Runs under the lock, when no other import in this process can have a partial file in progress.
  remove_abandoned_partials(models_dir);
  auto copied = support::copy_and_install(source_path, target, {});
  if (!copied) {
    return Err(EngineError::Io("Failed copying model " + source_path.string() + ": " +
                               copied.error().reason()));
  }
  // The row was found above, so its id turns up here. Installed is not demanded: a copy too small
  // to count still comes back as a status, not as an error.
  for (GenerativeTierStatus& s : list_generative_tiers(models_dir)) {
    if (s.id == pack_id) return std::move(s);
  }
  return Err(EngineError::Storage("Pack vanished after import"));
}

}  // namespace zavren::generative_engine
