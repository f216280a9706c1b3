// The replies of the generative commands: the prompt classification, the generative status with
// its model packs, and the result of a variations run.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/bridge_records/layers_state.hpp"
#include "zavren/generative_engine/generative_records.hpp"

namespace zavren::bridge_records {

// The reply of `gen_classify_prompt`.
struct PromptClassification {
  generative_engine::PromptRoute route = generative_engine::PromptRoute::DeterministicPhotoEdit;
  generative_engine::GenerativeMode suggested_mode =
      generative_engine::GenerativeMode::GenerativeFill;
  bool operator==(const PromptClassification&) const = default;
};

// The reply of `gen_get_status_and_packs`.
struct GenerativeStatus {
  generative_engine::GenerativeTier recommended_tier = generative_engine::GenerativeTier::CpuLocal;
  std::optional<std::uint32_t> detected_vram_mb;  // null when the GPU memory is unknown
  bool sd_runtime_installed = false;
  std::string models_dir;
  std::vector<generative_engine::GenerativeTierStatus> packs;
  bool operator==(const GenerativeStatus&) const = default;
};

// The tier the detected GPU memory suits: above 11499 MB "ultra12_gb", above 7499 MB
// "studio_pro8_gb", below 3500 MB or unknown "cpu_local", otherwise "light4_gb".
generative_engine::GenerativeTier recommended_tier_for_vram(std::optional<std::uint32_t> vram_mb);

// One picture of a variations run as the interface shows it.
struct GenerativeVariationSummary {
  std::string id;
  std::uint64_t seed = 0;
  std::string label;
  std::string backend_used;
  std::string preview_data_url;  // JPEG data URL, quality 76
  std::uint32_t width = 0;       // of that picture
  std::uint32_t height = 0;
  bool operator==(const GenerativeVariationSummary&) const = default;
};

// The reply of `gen_run_variations`; the layers state is always present.
struct GenerativeRunResponse {
  std::vector<GenerativeVariationSummary> variations;
  std::string active_variation_id;
  std::string layer_id;
  LayersState layer_state;
  std::optional<PreviewFrame> rendered_frame;
};

}  // namespace zavren::bridge_records
