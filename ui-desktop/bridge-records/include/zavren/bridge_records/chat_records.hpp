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
#include "zavren/contracts/style_memory.hpp"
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
