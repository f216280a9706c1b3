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
#include "zavren/contracts/json/tables.hpp"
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

namespace zavren::contracts::json {

template <>
struct RecordJson<bridge_records::PromptClassification> {
  using R = bridge_records::PromptClassification;
  static constexpr std::string_view name = "PromptClassification";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::route>("route"),
                                        field<&R::suggested_mode>("suggestedMode")};
};

template <>
struct RecordJson<bridge_records::GenerativeStatus> {
  using R = bridge_records::GenerativeStatus;
  static constexpr std::string_view name = "GenerativeStatus";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::recommended_tier>("recommendedTier"),
      field<&R::detected_vram_mb>("detectedVramMb"),
      field<&R::sd_runtime_installed>("sdRuntimeInstalled"),
      field<&R::models_dir>("modelsDir"),
      field<&R::packs>("packs"),
  };
};

template <>
struct RecordJson<bridge_records::GenerativeVariationSummary> {
  using R = bridge_records::GenerativeVariationSummary;
  static constexpr std::string_view name = "GenerativeVariationSummary";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::seed>("seed"),
      field<&R::label>("label"),
      field<&R::backend_used>("backendUsed"),
      field<&R::preview_data_url>("previewDataUrl"),
      field<&R::width>("width"),
      field<&R::height>("height"),
  };
};

template <>
struct RecordJson<bridge_records::GenerativeRunResponse> {
  using R = bridge_records::GenerativeRunResponse;
  static constexpr std::string_view name = "GenerativeRunResponse";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::variations>("variations"),
      field<&R::active_variation_id>("activeVariationId"),
      field<&R::layer_id>("layerId"),
      field<&R::layer_state>("layerState"),
      field<&R::rendered_frame>("renderedFrame"),
  };
};

// Compiled once, in generative_replies.cpp.
extern template struct RecordIo<bridge_records::PromptClassification>;
extern template struct RecordIo<bridge_records::GenerativeStatus>;
extern template struct RecordIo<bridge_records::GenerativeRunResponse>;

}  // namespace zavren::contracts::json
