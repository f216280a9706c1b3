// The records the AI module manager reports: one module's install state and status, the AI
// runtime status (where inference runs, the graphics adapter's memory, the mask cache figures)
// and the capability entries that the diagnostics report lists for the modules.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/provider_onnx_local/face_pose.hpp"

namespace zavren::provider_onnx_local {

enum class AiModuleInstallState : std::uint8_t {
  NotInstalled,
  InstalledVerified,
  ChecksumMismatch,
  Corrupt
};

// "ONNX Runtime 1.31": the runtime's version text when no worker announced one.
std::string default_ort_version_text();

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
  bool enabled = false;  // only ever true while the status is InstalledVerified
  std::optional<std::string> installed_path;
  bool is_builtin_pack = false;

  bool operator==(const AiModuleInfo&) const = default;
};

// The face detector that the two face modules work on: whether its file is in place and whether
// it is the build's official file (the only one the face modules verify with).
struct FaceDetectorStatus {
  std::string id;
  std::string filename;
  bool installed = false;
  bool verified = false;
  std::optional<std::string> installed_path;

  bool operator==(const FaceDetectorStatus&) const = default;
};

// One entry of the diagnostics report's capability list, as the provider fills it for a module.
struct CapabilityDescriptor {
  std::string id;
  std::string name_key;
  std::string category;
  bool requires_ai = true;
  bool installed = false;
  bool enabled = false;
  std::string license;
  std::uint32_t disk_size_mb = 0;

  bool operator==(const CapabilityDescriptor&) const = default;
};

}  // namespace zavren::provider_onnx_local

namespace zavren::contracts::json {

template <>
struct EnumJson<provider_onnx_local::AiModuleInstallState> {
  static constexpr std::string_view name = "AiModuleInstallState";
  static constexpr std::array<std::string_view, 4> names = {"not_installed", "installed_verified",
                                                            "checksum_mismatch", "corrupt"};
};

template <>
struct RecordJson<provider_onnx_local::AiRuntimeStatus> {
  using R = provider_onnx_local::AiRuntimeStatus;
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
struct RecordJson<provider_onnx_local::AiModuleInfo> {
  using R = provider_onnx_local::AiModuleInfo;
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
struct RecordJson<provider_onnx_local::FaceDetectorStatus> {
  using R = provider_onnx_local::FaceDetectorStatus;
  static constexpr std::string_view name = "FaceDetectorStatus";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::filename>("filename"),
      field<&R::installed>("installed"),
      field<&R::verified>("verified"),
      field<&R::installed_path>("installedPath"),
  };
};

// Compiled once, in module_records.cpp.
extern template struct RecordIo<provider_onnx_local::AiRuntimeStatus>;
extern template struct RecordIo<provider_onnx_local::AiModuleInfo>;
extern template struct RecordIo<provider_onnx_local::FaceDetectorStatus>;

}  // namespace zavren::contracts::json
