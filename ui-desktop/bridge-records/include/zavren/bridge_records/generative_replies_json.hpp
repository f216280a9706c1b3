// The JSON form of the records of generative_replies.hpp: their member tables. Included by the
// files that read or write them and by the tables of records that hold them, not by the record
// header, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/bridge_records/generative_replies.hpp"
#include "zavren/bridge_records/layers_state_json.hpp"
#include "zavren/contracts/json/tables.hpp"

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
