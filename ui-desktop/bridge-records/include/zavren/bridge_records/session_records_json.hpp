// The JSON form of the records of session_records.hpp: their member tables. Included by the files
// that read or write them and by the tables of records that hold them, not by the record header, so
// that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/bridge_records/session_records.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/photo_culling_json.hpp"
#include "zavren/recipes_engine/recipe_json.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<bridge_records::SessionFolderScan> {
  using R = bridge_records::SessionFolderScan;
  static constexpr std::string_view name = "SessionFolderScan";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::folder_path>("folderPath"),
      field<&R::folder_name>("folderName"),
      field<&R::total_count>("totalCount"),
      field<&R::raw_count>("rawCount"),
      field<&R::error_count>("errorCount"),
      field<&R::scan_ms>("scanMs"),
      field<&R::items>("items"),
  };
};

template <>
struct RecordJson<bridge_records::SmartCullVerdict> {
  using R = bridge_records::SmartCullVerdict;
  static constexpr std::string_view name = "SmartCullVerdict";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::path>("path"),
      field<&R::filename>("filename"),
      field<&R::faces_count>("facesCount"),
      field<&R::blink_detected>("blinkDetected"),
      field<&R::sharpness_score>("sharpnessScore"),
      field<&R::is_soft_focus>("isSoftFocus"),
      field<&R::recommended_flag>("recommendedFlag"),
  };
};

template <>
struct RecordJson<bridge_records::StyleTrainingResult> {
  using R = bridge_records::StyleTrainingResult;
  static constexpr std::string_view name = "StyleTrainingResult";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::report>("report", Presence::Required),
      field<&R::recipe>("recipe", Presence::Required),
      field<&R::recipes>("recipes", Presence::Required),
  };
};

template <>
struct RecordJson<bridge_records::SemanticSearchHit> {
  using R = bridge_records::SemanticSearchHit;
  static constexpr std::string_view name = "SemanticSearchHit";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::path>("path"),
      field<&R::filename>("filename"),
      field<&R::score>("score"),
      field<&R::matched_tags>("matchedTags"),
  };
};

template <>
struct RecordJson<bridge_records::BurstGroup> {
  using R = bridge_records::BurstGroup;
  static constexpr std::string_view name = "BurstGroup";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::group_id>("groupId"),
      field<&R::best_path>("bestPath"),
      field<&R::best_filename>("bestFilename"),
      field<&R::member_paths>("memberPaths"),
      field<&R::best_sharpness>("bestSharpness"),
  };
};

template <>
struct RecordJson<bridge_records::ProofingGalleryResult> {
  using R = bridge_records::ProofingGalleryResult;
  static constexpr std::string_view name = "ProofingGalleryResult";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::output_path>("outputPath"),
      field<&R::photo_count>("photoCount"),
      field<&R::file_size_bytes>("fileSizeBytes"),
  };
};

template <>
struct RecordJson<bridge_records::ClientPicksImportResult> {
  using R = bridge_records::ClientPicksImportResult;
  static constexpr std::string_view name = "ClientPicksImportResult";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::requested_picks>("requestedPicks"),
      field<&R::matched_in_session>("matchedInSession"),
      field<&R::matched_paths>("matchedPaths"),
      field<&R::failed_paths>("failedPaths"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<bridge_records::SessionFolderScan>;
extern template struct RecordIo<bridge_records::SmartCullVerdict>;
extern template struct RecordIo<bridge_records::StyleTrainingResult>;
extern template struct RecordIo<bridge_records::SemanticSearchHit>;
extern template struct RecordIo<bridge_records::BurstGroup>;
extern template struct RecordIo<bridge_records::ProofingGalleryResult>;
extern template struct RecordIo<bridge_records::ClientPicksImportResult>;

}  // namespace zavren::contracts::json
