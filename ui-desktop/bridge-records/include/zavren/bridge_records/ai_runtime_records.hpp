// The replies of the AI module manager and of the photo analysis: the runtime status, the module
// list, a module's verification, clearing the mask cache, the analysis reply and the reply of a
// free-text edit request.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/face_pose.hpp"

namespace zavren::bridge_records {

using provider_onnx_local::AiExecutionProvider;
using provider_onnx_local::AiPhotoAnalysisResult;

enum class AiModuleInstallState : std::uint8_t {
  NotInstalled,
  InstalledVerified,
  ChecksumMismatch,
  Corrupt
};

// The inference runtime's version text when the worker reports none.
std::string default_ort_version_text();  // "ONNX Runtime 1.31"

struct AiRuntimeStatus {
  bool worker_running = false;
  std::optional<std::uint32_t> worker_pid;
  bool isolated_process = false;
  AiExecutionProvider active_provider = AiExecutionProvider::Cpu;
  std::vector<AiExecutionProvider> available_providers{AiExecutionProvider::Cpu};
  std::string ort_version = default_ort_version_text();
  std::string models_dir;
  std::uint64_t cache_entries = 0;
  std::uint64_t cache_size_bytes = 0;
  std::optional<std::string> gpu_device_name;
  std::optional<std::uint32_t> gpu_vram_used_mb;
  std::optional<std::uint32_t> gpu_vram_total_mb;

  bool operator==(const AiRuntimeStatus&) const = default;
};

struct AiModuleInfo {
  std::string id;
  std::string name_key;
  std::string description_key;
  std::string category;
  std::string license;
  std::uint8_t stage = 0;
  std::string filename;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> installed_sha256;
  std::uint32_t expected_size_mb = 0;
  std::uint64_t installed_size_bytes = 0;
  AiModuleInstallState status = AiModuleInstallState::NotInstalled;
  bool enabled = false;
  std::optional<std::string> installed_path;
  bool is_builtin_pack = false;

  bool operator==(const AiModuleInfo&) const = default;
};

struct AiModulesStatus {
  AiRuntimeStatus runtime;
  std::vector<AiModuleInfo> modules;
  bool operator==(const AiModulesStatus&) const = default;
};

struct ModuleVerifyResult {
  AiRuntimeStatus runtime;
  AiModuleInfo verified;
  std::vector<AiModuleInfo> modules;
  bool operator==(const ModuleVerifyResult&) const = default;
};

struct MaskCacheClearResult {
  AiRuntimeStatus runtime;
  std::uint64_t removed_entries = 0;
  bool operator==(const MaskCacheClearResult&) const = default;
};

struct PhotoAnalysisResponse {
  AiPhotoAnalysisResult analysis;
  AiRuntimeStatus runtime;
  std::optional<PreviewFrame> rendered_frame;
};

struct PromptInterpretation {
  std::string prompt;
  bool recognized = false;
  bool needs_ai_analysis = false;
  std::vector<std::string> applied_actions;
  PreviewAdjustments adjustments;
  std::optional<std::string> autonomous_mode;
  std::optional<std::string> suggested_scene_id;
  std::vector<std::string> diagnostic_notes;
  bool offers_backdrop_picker = false;
  bool operator==(const PromptInterpretation&) const = default;
};

struct PromptEditResult {
  PromptInterpretation result;
  std::optional<PreviewFrame> frame;
  std::optional<AiPhotoAnalysisResult> analysis;
  AiRuntimeStatus runtime;
};

}  // namespace zavren::bridge_records

namespace zavren::contracts::json {

template <>
struct EnumJson<bridge_records::AiModuleInstallState> {
  static constexpr std::array<std::string_view, 4> names = {"not_installed", "installed_verified",
                                                            "checksum_mismatch", "corrupt"};
};

template <>
struct RecordJson<bridge_records::AiRuntimeStatus> {
  using R = bridge_records::AiRuntimeStatus;
  static constexpr std::string_view name = "AiRuntimeStatus";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::worker_running>("workerRunning"),
      field<&R::worker_pid>("workerPid"),
      field<&R::isolated_process>("isolatedProcess"),
      field<&R::active_provider>("activeProvider"),
      field<&R::available_providers>("availableProviders"),
      field<&R::ort_version>("ortVersion"),
      field<&R::models_dir>("modelsDir"),
      field<&R::cache_entries>("cacheEntries"),
      field<&R::cache_size_bytes>("cacheSizeBytes"),
      field<&R::gpu_device_name>("gpuDeviceName"),
      field<&R::gpu_vram_used_mb>("gpuVramUsedMb"),
      field<&R::gpu_vram_total_mb>("gpuVramTotalMb"),
  };
};

template <>
struct RecordJson<bridge_records::AiModuleInfo> {
  using R = bridge_records::AiModuleInfo;
  static constexpr std::string_view name = "AiModuleInfo";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::name_key>("nameKey"),
      field<&R::description_key>("descriptionKey"),
      field<&R::category>("category"),
      field<&R::license>("license"),
      field<&R::stage>("stage"),
      field<&R::filename>("filename"),
      field<&R::expected_sha256>("expectedSha256"),
      field<&R::installed_sha256>("installedSha256"),
      field<&R::expected_size_mb>("expectedSizeMb"),
      field<&R::installed_size_bytes>("installedSizeBytes"),
      field<&R::status>("status"),
      field<&R::enabled>("enabled"),
      field<&R::installed_path>("installedPath"),
      field<&R::is_builtin_pack>("isBuiltinPack"),
  };
};

template <>
struct RecordJson<bridge_records::AiModulesStatus> {
  using R = bridge_records::AiModulesStatus;
  static constexpr std::string_view name = "AiModulesStatus";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::runtime>("runtime"),
                                        field<&R::modules>("modules")};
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
struct RecordJson<bridge_records::PromptInterpretation> {
  using R = bridge_records::PromptInterpretation;
  static constexpr std::string_view name = "PromptInterpretation";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::prompt>("prompt"),
      field<&R::recognized>("recognized"),
      field<&R::needs_ai_analysis>("needsAiAnalysis"),
      field<&R::applied_actions>("appliedActions"),
      field<&R::adjustments>("adjustments"),
      field<&R::autonomous_mode>("autonomousMode"),
      field<&R::suggested_scene_id>("suggestedSceneId"),
      field<&R::diagnostic_notes>("diagnosticNotes"),
      field<&R::offers_backdrop_picker>("offersBackdropPicker"),
  };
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
extern template struct RecordIo<bridge_records::AiRuntimeStatus>;
extern template struct RecordIo<bridge_records::AiModuleInfo>;
extern template struct RecordIo<bridge_records::AiModulesStatus>;
extern template struct RecordIo<bridge_records::ModuleVerifyResult>;
extern template struct RecordIo<bridge_records::MaskCacheClearResult>;
extern template struct RecordIo<bridge_records::PhotoAnalysisResponse>;
extern template struct RecordIo<bridge_records::PromptInterpretation>;
extern template struct RecordIo<bridge_records::PromptEditResult>;

}  // namespace zavren::contracts::json
