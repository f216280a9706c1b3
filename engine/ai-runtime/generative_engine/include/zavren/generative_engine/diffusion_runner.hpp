// Running the outside diffusion generator ("sd-cli" or "sd") once per image with the checkpoint
// of the highest installed tier, and reading back what it wrote.
//
// Each run gets a private output folder (mode 0700, a fresh random name in the system temporary
// folder) that is removed afterwards. The generator is started directly (posix_spawn, each
// argument on its own, never a shell), standard input and output on /dev/null; its standard
// error is read while it runs, so a chatty generator never blocks, and a generous time limit
// ends a generator that hangs.
//
// Nothing is returned (not an error) whenever the caller should fall back to its own rendering:
// no runtime, no installed tier, a generator that fails, hangs or writes no image.
//
// Thread safety: no shared state; one generator at a time per call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/generative_engine/model_tiers.hpp"

namespace zavren::generative_engine {

struct DiffusionRun {
  std::string label;  // "Local Vulkan Diffusion ({} · {}×{})"
  std::vector<contracts::ImageRgba8> images;
};

inline constexpr const char* kDiffusionNegativePrompt =
    "person, people, human, face, watermark, text, blurry distortion, cartoon";

struct DiffusionOptions {
  RuntimeSearch search = RuntimeSearch::for_this_process();
  std::optional<std::filesystem::path> temp_root;  // none: the system temporary folder
  std::chrono::seconds time_limit{1800};           // per generator process
};

// The generated size for a photo of width × height at the tier's long side.
std::pair<std::uint32_t, std::uint32_t> diffusion_output_size(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::uint32_t long_side);

// seed_j = (base + 13 + j × 7919) mod 2,000,000,000, wrapping before the modulo.
std::uint64_t diffusion_seed(std::uint64_t base, std::uint64_t j);

// The generator found must pass support::trusted_file; one that another local user could have
// placed or changed is never started.
// Errors: Gpu "Local Diffusion launch failed: {}" when the generator cannot be started (also
// "refusing to start <path>, which other users can change"), Io
// "Failed decoding Diffusion output: {}" when its image cannot be decoded.
Result<std::optional<DiffusionRun>, contracts::EngineError> run_diffusion_variations(
    const std::filesystem::path& models_dir, const std::string& prompt, std::uint32_t width,
    std::uint32_t height, std::uint64_t seed, std::uint64_t variations,
    const DiffusionOptions& options = {});

}  // namespace zavren::generative_engine
