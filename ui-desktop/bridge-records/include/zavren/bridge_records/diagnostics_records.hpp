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

#include "zavren/bridge_records/engine_mode.hpp"
#include "zavren/color_mgmt/color_status.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/exporter/capabilities.hpp"
#include "zavren/gpu_core/gpu_engine_info.hpp"
#include "zavren/optics_db/optics_summaries.hpp"
#include "zavren/provider_onnx_local/module_records.hpp"
#include "zavren/session_store/recovery_state.hpp"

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

// The report's other parts, as their owners define them.
using color_mgmt::ColorPipelineStatus;
using provider_onnx_local::AiRuntimeStatus;
using session_store::AppRecoveryState;
using session_store::RecentFolder;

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
  // Why the data folder's catalogue could not be used, while the studio keeps its edits in the
  // temporary fallback catalogue; none on the normal catalogue.
  std::optional<std::string> catalogue_fallback;
};

// The lens database's replies are its own records.
using OpticsDbStats = optics_db::OpticsDbStats;
using OpticsCameraEntry = optics_db::OpticsCameraSummary;
using OpticsLensEntry = optics_db::OpticsLensSummary;
using OpticsAutoMatch = optics_db::OpticsAutoMatch;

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
      field<&R::catalogue_fallback>("catalogueFallback"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<bridge_records::HardwareInfo>;
extern template struct RecordIo<bridge_records::CapabilityInfo>;
extern template struct RecordIo<bridge_records::DiagnosticsReport>;

}  // namespace zavren::contracts::json
