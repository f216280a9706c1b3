// The JSON form of the records of chat_records.hpp: their member tables. Included by the files that
// read or write them and by the tables of records that hold them, not by the record header,
// so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/bridge_records/chat_records.hpp"
#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/bridge_records/timeline_records_json.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/style_memory_json.hpp"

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
