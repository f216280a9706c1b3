// Who makes the candidates of a generative run: LaMa inpainting presets for removal, NAFNet
// denoising presets for identity restore, subject harmonisation over diffusion images for
// harmonized backdrops, and the procedural synthesis for everything else and every fallback.
// Also the two keyword tests of the request's prompt the backdrop producer uses.
//
// Thread safety: the producers hold no application lock; the AI provider serialises its own
// work, and the diffusion program runs as one child process at a time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/bridge_records/tool_settings_records.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/generative_engine/diffusion_runner.hpp"
#include "zavren/generative_engine/variation_synthesis.hpp"

namespace zavren::analysis {
struct AiVisionMaskPack;
}
namespace zavren::provider_onnx_local {
class AiProvider;
using analysis::AiVisionMaskPack;
}  // namespace zavren::provider_onnx_local

namespace zavren::backend {

// True when the prompt names skin, face or portrait (Spanish, English, Polish with and without
// diacritics), as a substring of the lower-cased text.
bool prompt_mentions_portrait(std::string_view prompt);

struct SceneBackdropPreset {
  std::string name;
  bridge_records::BackdropComposeSettings settings;
};

// Three backdrop presets for the scene the prompt names (tunnel, park, beach, night, office or
// the studio default), seeded from `seed` modulo 900.
std::array<SceneBackdropPreset, 3> scene_backdrop_presets(std::string_view prompt,
                                                          std::uint64_t seed);

// The compositor's settings for a harmonized backdrop over a generated picture: edge
// decontamination 78, edge feather 3 px, light harmony `creativity` × 0.95 within 50..88, rim
// light 56, f/2 aperture, ground shadow 54, the picture unscaled, unmoved, unturned and unmirrored
// (the old-masters canvas and its colours stand behind, unused, as the style).
bridge_records::BackdropComposeSettings diffusion_backdrop_settings(float creativity);

struct ProducerInputs {
  const contracts::ImageRgba8* developed = nullptr;
  const std::optional<std::vector<std::uint8_t>>* selection = nullptr;
  const provider_onnx_local::AiVisionMaskPack* pack = nullptr;  // may be null
  const generative_engine::GenerativeRequest* request = nullptr;
  std::filesystem::path models_dir;
  provider_onnx_local::AiProvider* ai = nullptr;  // may be null: no AI modules
  generative_engine::DiffusionOptions diffusion;
};

// The candidates for the request's mode, or the error text that ends the run.
Result<std::vector<generative_engine::GenerativeVariation>, std::string> produce_variations(
    const ProducerInputs& in);

}  // namespace zavren::backend
