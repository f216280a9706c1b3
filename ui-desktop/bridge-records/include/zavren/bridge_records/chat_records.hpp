// The records of the chat assistant (the request of a turn, the reply, the model catalogue and
// status, the two progress payloads) and of tethered capture.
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
#include "zavren/bridge_records/timeline_records.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/style_memory_json.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"

namespace zavren::bridge_records {

struct ChatTurnInput {
  std::string role;  // "user" or "assistant"
  std::string content;
  bool operator==(const ChatTurnInput&) const = default;
};

struct ChatSendRequest {
  std::string message;
  std::string language;                // "en", "es" or "pl"
  std::vector<ChatTurnInput> history;  // oldest first; absent: none
  bool operator==(const ChatSendRequest&) const = default;
};

struct ChatModelInfo {
  std::string id;
  std::string name;
  std::string filename;
  float size_gb = 0.0f;
  std::uint32_t min_vram_gb = 0;
  bool recommended = false;
  bool installed = false;
  std::optional<std::string> installed_path;
  std::string description;
  bool operator==(const ChatModelInfo&) const = default;
};

struct ChatLlmStatus {
  bool runtime_installed = false;
  bool server_running = false;
  std::optional<std::string> active_model_id;
  std::optional<std::string> active_model_name;
  std::string backend_label;
  std::uint64_t gpu_vram_mb = 0;
  std::string recommended_model_id;
  std::string models_dir;
  std::vector<ChatModelInfo> models;
  contracts::UserStyleMemoryProfile style_memory;
};

struct ChatStudioReply {
  std::string reply;
  std::string engine_used;
  std::vector<std::string> applied_actions;
  std::vector<std::string> diagnostic_notes;
  bool offers_backdrop_picker = false;
  bool suggests_gen_ai = false;
  bool suggests_install_llm = false;
  std::optional<std::uint64_t> undo_to_step;
  std::optional<PreviewFrame> frame;
  std::optional<provider_onnx_local::AiPhotoAnalysisResult> analysis;
  TimelineState timeline_state;  // with no rendered frame
  // The id of the timeline step in effect before the turn ("op-..."), which the undo goes back
  // to wherever the step then stands; none when the turn began at the original or offers no
  // undo. Written last, after the members older callers read.
  std::optional<std::string> undo_to_step_id;
};

struct LlmDownloadProgress {
  std::string model_id;
  std::string stage;  // "model" or "runtime"
  float downloaded_mb = 0.0f;
  float total_mb = 0.0f;
  float percent = 0.0f;
  bool operator==(const LlmDownloadProgress&) const = default;
};

// The progress of a download: megabytes of 1048576 bytes and the percentage, each rounded to
// one decimal; the total is at least what arrived, and an unknown total (0) counts as 1 byte.
LlmDownloadProgress make_llm_download_progress(std::string model_id, std::string stage,
                                               std::uint64_t received_bytes,
                                               std::uint64_t total_bytes);

struct ChatProgress {
  std::uint8_t percent = 0;
  std::string step_label;
  std::optional<std::string> completed_step;
  std::uint64_t step_index = 0;
  std::uint64_t total_steps = 0;
  bool operator==(const ChatProgress&) const = default;
};

struct TetherCameraInfo {
  std::string name;
  std::string manufacturer;
  std::string transport = "Native Windows WPD/PTP";
  std::string status = "Ready";
  bool operator==(const TetherCameraInfo&) const = default;
};

struct TetherSessionStatus {
  std::string watch_folder;
  std::optional<std::string> auto_recipe_id;
  std::string overlay_guide;
  bool active = false;
  std::uint64_t shots_captured = 0;
  bool operator==(const TetherSessionStatus&) const = default;
};

}  // namespace zavren::bridge_records

namespace zavren::contracts::json {

template <>
struct RecordJson<bridge_records::ChatTurnInput> {
  using R = bridge_records::ChatTurnInput;
  static constexpr std::string_view name = "ChatTurnInput";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::role>("role", Presence::Required),
                                        field<&R::content>("content", Presence::Required)};
};

template <>
struct RecordJson<bridge_records::ChatSendRequest> {
  using R = bridge_records::ChatSendRequest;
  static constexpr std::string_view name = "ChatSendRequest";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::message>("message", Presence::Required),
                                        field<&R::language>("language", Presence::Required),
                                        field<&R::history>("history")};
};

template <>
struct RecordJson<bridge_records::ChatModelInfo> {
  using R = bridge_records::ChatModelInfo;
  static constexpr std::string_view name = "ChatModelInfo";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::filename>("filename"),
      field<&R::size_gb>("sizeGb"),
      field<&R::min_vram_gb>("minVramGb"),
      field<&R::recommended>("recommended"),
      field<&R::installed>("installed"),
      field<&R::installed_path>("installedPath"),
      field<&R::description>("description"),
  };
};

template <>
struct RecordJson<bridge_records::ChatLlmStatus> {
  using R = bridge_records::ChatLlmStatus;
  static constexpr std::string_view name = "ChatLlmStatus";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::runtime_installed>("runtimeInstalled"),
      field<&R::server_running>("serverRunning"),
      field<&R::active_model_id>("activeModelId"),
      field<&R::active_model_name>("activeModelName"),
      field<&R::backend_label>("backendLabel"),
      field<&R::gpu_vram_mb>("gpuVramMb"),
      field<&R::recommended_model_id>("recommendedModelId"),
      field<&R::models_dir>("modelsDir"),
      field<&R::models>("models"),
      field<&R::style_memory>("styleMemory"),
  };
};

template <>
struct RecordJson<bridge_records::ChatStudioReply> {
  using R = bridge_records::ChatStudioReply;
  static constexpr std::string_view name = "ChatStudioReply";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::reply>("reply"),
      field<&R::engine_used>("engineUsed"),
      field<&R::applied_actions>("appliedActions"),
      field<&R::diagnostic_notes>("diagnosticNotes"),
      field<&R::offers_backdrop_picker>("offersBackdropPicker"),
      field<&R::suggests_gen_ai>("suggestsGenAi"),
      field<&R::suggests_install_llm>("suggestsInstallLlm"),
      field<&R::undo_to_step>("undoToStep"),
      field<&R::frame>("frame"),
      field<&R::analysis>("analysis"),
      field<&R::timeline_state>("timelineState"),
      field<&R::undo_to_step_id>("undoToStepId"),
  };
};

template <>
struct RecordJson<bridge_records::LlmDownloadProgress> {
  using R = bridge_records::LlmDownloadProgress;
  static constexpr std::string_view name = "LlmDownloadProgress";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::model_id>("modelId"),
      field<&R::stage>("stage"),
      field<&R::downloaded_mb>("downloadedMb"),
      field<&R::total_mb>("totalMb"),
      field<&R::percent>("percent"),
  };
};

template <>
struct RecordJson<bridge_records::ChatProgress> {
  using R = bridge_records::ChatProgress;
  static constexpr std::string_view name = "ChatProgress";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::percent>("percent"),
      field<&R::step_label>("stepLabel"),
      field<&R::completed_step>("completedStep"),
      field<&R::step_index>("stepIndex"),
      field<&R::total_steps>("totalSteps"),
  };
};

template <>
struct RecordJson<bridge_records::TetherCameraInfo> {
  using R = bridge_records::TetherCameraInfo;
  static constexpr std::string_view name = "TetherCameraInfo";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::name>("name"),
      field<&R::manufacturer>("manufacturer"),
      field<&R::transport>("transport"),
      field<&R::status>("status"),
  };
};

template <>
struct RecordJson<bridge_records::TetherSessionStatus> {
  using R = bridge_records::TetherSessionStatus;
  static constexpr std::string_view name = "TetherSessionStatus";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::watch_folder>("watchFolder"),     field<&R::auto_recipe_id>("autoRecipeId"),
      field<&R::overlay_guide>("overlayGuide"),   field<&R::active>("active"),
      field<&R::shots_captured>("shotsCaptured"),
  };
};

}  // namespace zavren::contracts::json
