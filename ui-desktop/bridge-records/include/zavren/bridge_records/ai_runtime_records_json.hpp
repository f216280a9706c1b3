// The JSON form of the records of ai_runtime_records.hpp: their member tables. Included by the
// files that read or write them and by the tables of records that hold them, not by the record
// header, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/bridge_records/ai_runtime_records.hpp"
#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/prompt_assistant/prompt_outcome_json.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<bridge_records::AiModulesStatus> {
  using R = bridge_records::AiModulesStatus;
  static constexpr std::string_view name = "AiModulesStatus";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::runtime>("runtime"),
                                        field<&R::modules>("modules"),
                                        field<&R::face_detector>("faceDetector")};
};

template <>
struct RecordJson<bridge_records::ModuleVerifyResult> {
  using R = bridge_records::ModuleVerifyResult;
  static constexpr std::string_view name = "ModuleVerifyResult";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::runtime>("runtime"),
                                        field<&R::verified>("verified"),
                                        field<&R::modules>("modules")};
};

template <>
struct RecordJson<bridge_records::MaskCacheClearResult> {
  using R = bridge_records::MaskCacheClearResult;
  static constexpr std::string_view name = "MaskCacheClearResult";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::runtime>("runtime"),
                                        field<&R::removed_entries>("removedEntries")};
};

template <>
struct RecordJson<bridge_records::PhotoAnalysisResponse> {
  using R = bridge_records::PhotoAnalysisResponse;
  static constexpr std::string_view name = "PhotoAnalysisResponse";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::analysis>("analysis"),
                                        field<&R::runtime>("runtime"),
                                        field<&R::rendered_frame>("renderedFrame")};
};

template <>
struct RecordJson<bridge_records::PromptEditResult> {
  using R = bridge_records::PromptEditResult;
  static constexpr std::string_view name = "PromptEditResult";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::result>("result"),
      field<&R::frame>("frame"),
      field<&R::analysis>("analysis"),
      field<&R::runtime>("runtime"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<bridge_records::AiModulesStatus>;
extern template struct RecordIo<bridge_records::ModuleVerifyResult>;
extern template struct RecordIo<bridge_records::MaskCacheClearResult>;
extern template struct RecordIo<bridge_records::PhotoAnalysisResponse>;
extern template struct RecordIo<bridge_records::PromptEditResult>;

}  // namespace zavren::contracts::json
