// The diagnostics report (the reply of `get_diagnostics` and `set_engine_mode`, and the payload of
// `zavren://mode-changed`) and the replies of the lens-database commands.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/bridge_records/ai_runtime_records.hpp"
#include "zavren/bridge_records/engine_mode.hpp"
#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/bridge_records/session_records.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/exporter/develop_export.hpp"
#include "zavren/gpu_core/develop_engine.hpp"

namespace zavren::bridge_records {

inline constexpr std::string_view kAppVersion = "1.0.0";
inline constexpr std::string_view kStageText =
    "v1.0 \u2014 Zavren Studio (Full-Res Master Export + EXIF \u00b7 Pro Portrait & Relight \u00b7 "
    "Conversational AI Chat \u00b7 8 Bundled Offline ONNX Models)";
inline constexpr std::size_t kDiagnosticsRecentFolders = 8;

// The provider text of the report for a mode.
std::string_view active_provider_name(EngineMode mode);

// The graphics adapter record of the develop engine and the capability entries of the exporter and
// the AI provider, as their owners define them.
using HardwareInfo = gpu_core::GpuEngineInfo;
using CapabilityInfo = exporter::CapabilityInfo;

// Sorts by id in ascending byte order; equal ids keep their order.
void sort_capabilities(std::vector<CapabilityInfo>& capabilities);

struct DiagnosticsReport {
  std::string app_version = std::string(kAppVersion);
  std::string stage = std::string(kStageText);
  HardwareInfo hardware;
  EngineMode active_mode = EngineMode::LocalAiOffline;
  std::string active_provider_name;
  std::vector<CapabilityInfo> capabilities;  // sorted by id
  std::vector<std::string> dag_schedule;
  std::vector<std::string> detached_panels;
  ColorPipelineStatus color_status;
  AppRecoveryState recovery_info;
  std::vector<RecentFolder> recent_folders;  // at most 8, most recent first
  std::string db_journal_mode = "wal";
  AiRuntimeStatus ai_runtime;
};

struct OpticsDbStats {
  std::uint64_t camera_count = 0;
  std::uint64_t lens_count = 0;
  std::vector<std::string> camera_makers;
  std::vector<std::string> lens_makers;
  std::string db_source = "Lensfun Calibrated Optics DB (CC-BY-SA-3.0 \u00b7 100% Offline)";
  bool operator==(const OpticsDbStats&) const = default;
};

struct OpticsCameraEntry {
  std::string id;
  std::string maker;
  std::string model;
  std::string mount;
  float crop_factor = 1.0f;
  bool operator==(const OpticsCameraEntry&) const = default;
};

struct OpticsLensEntry {
  std::string id;
  std::string maker;
  std::string model;
  std::string mount;
  float crop_factor = 1.0f;
  bool has_distortion = false;
  bool has_tca = false;
  bool has_vignetting = false;
  float min_focal_mm = 0.0f;
  float max_focal_mm = 0.0f;
  bool operator==(const OpticsLensEntry&) const = default;
};

struct OpticsAutoMatch {
  std::optional<OpticsCameraEntry> matched_camera;
  std::optional<OpticsLensEntry> matched_lens;
  std::optional<float> detected_focal_mm;
  std::optional<float> detected_aperture_f;
  float confidence = 0.0f;
  bool operator==(const OpticsAutoMatch&) const = default;
};

}  // namespace zavren::bridge_records

namespace zavren::contracts::json {

template <>
struct RecordJson<bridge_records::DiagnosticsReport> {
  using R = bridge_records::DiagnosticsReport;
  static constexpr std::string_view name = "DiagnosticsReport";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::app_version>("appVersion"),
      field<&R::stage>("stage"),
      field<&R::hardware>("hardware"),
      field<&R::active_mode>("activeMode"),
      field<&R::active_provider_name>("activeProviderName"),
      field<&R::capabilities>("capabilities"),
      field<&R::dag_schedule>("dagSchedule"),
      field<&R::detached_panels>("detachedPanels"),
      field<&R::color_status>("colorStatus"),
      field<&R::recovery_info>("recoveryInfo"),
      field<&R::recent_folders>("recentFolders"),
      field<&R::db_journal_mode>("dbJournalMode"),
      field<&R::ai_runtime>("aiRuntime"),
  };
};

template <>
struct RecordJson<bridge_records::OpticsDbStats> {
  using R = bridge_records::OpticsDbStats;
  static constexpr std::string_view name = "OpticsDbStats";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::camera_count>("cameraCount"),   field<&R::lens_count>("lensCount"),
      field<&R::camera_makers>("cameraMakers"), field<&R::lens_makers>("lensMakers"),
      field<&R::db_source>("dbSource"),
  };
};

template <>
struct RecordJson<bridge_records::OpticsCameraEntry> {
  using R = bridge_records::OpticsCameraEntry;
  static constexpr std::string_view name = "OpticsCameraEntry";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::maker>("maker"),
      field<&R::model>("model"),
      field<&R::mount>("mount"),
      field<&R::crop_factor>("cropFactor"),
  };
};

template <>
struct RecordJson<bridge_records::OpticsLensEntry> {
  using R = bridge_records::OpticsLensEntry;
  static constexpr std::string_view name = "OpticsLensEntry";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::maker>("maker"),
      field<&R::model>("model"),
      field<&R::mount>("mount"),
      field<&R::crop_factor>("cropFactor"),
      field<&R::has_distortion>("hasDistortion"),
      field<&R::has_tca>("hasTca"),
      field<&R::has_vignetting>("hasVignetting"),
      field<&R::min_focal_mm>("minFocalMm"),
      field<&R::max_focal_mm>("maxFocalMm"),
  };
};

template <>
struct RecordJson<bridge_records::OpticsAutoMatch> {
  using R = bridge_records::OpticsAutoMatch;
  static constexpr std::string_view name = "OpticsAutoMatch";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::matched_camera>("matchedCamera"),
      field<&R::matched_lens>("matchedLens"),
      field<&R::detected_focal_mm>("detectedFocalMm"),
      field<&R::detected_aperture_f>("detectedApertureF"),
      field<&R::confidence>("confidence"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<bridge_records::HardwareInfo>;
extern template struct RecordIo<bridge_records::CapabilityInfo>;
extern template struct RecordIo<bridge_records::DiagnosticsReport>;
extern template struct RecordIo<bridge_records::OpticsDbStats>;
extern template struct RecordIo<bridge_records::OpticsCameraEntry>;
extern template struct RecordIo<bridge_records::OpticsLensEntry>;
extern template struct RecordIo<bridge_records::OpticsAutoMatch>;

}  // namespace zavren::contracts::json
