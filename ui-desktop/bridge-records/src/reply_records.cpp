#include <algorithm>

#include "zavren/bridge_records/ai_runtime_records.hpp"
#include "zavren/bridge_records/ai_runtime_records_json.hpp"
#include "zavren/bridge_records/diagnostics_records.hpp"
#include "zavren/bridge_records/export_records.hpp"
#include "zavren/bridge_records/reply_body.hpp"
#include "zavren/bridge_records/session_records.hpp"
#include "zavren/bridge_records/session_records_json.hpp"
#include "zavren/bridge_records/timeline_records.hpp"
#include "zavren/bridge_records/timeline_records_json.hpp"

namespace zavren::bridge_records {

std::string_view active_provider_name(EngineMode mode) {
  return mode == EngineMode::LocalAiOffline ? "Zavren Local ONNX AI Engine (100% Offline)"
                                            : "Zavren Pure Mathematical Studio Engine (0% AI)";
}

void sort_capabilities(std::vector<CapabilityInfo>& capabilities) {
  std::stable_sort(capabilities.begin(), capabilities.end(),
                   [](const CapabilityInfo& a, const CapabilityInfo& b) { return a.id < b.id; });
}

BatchExportReport make_batch_export_report(std::string output_dir, std::uint64_t total_requested,
                                           std::uint64_t exported_count, std::uint64_t total_bytes,
                                           double elapsed_ms,
                                           std::vector<BatchExportFailure> failures,
                                           std::vector<std::string> from_embedded_preview) {
  const std::uint64_t failed =
      exported_count < total_requested ? total_requested - exported_count : 0;
  return BatchExportReport{std::move(output_dir), total_requested,
                           exported_count,        failed,
                           total_bytes,           elapsed_ms,
                           std::move(failures),   std::move(from_embedded_preview)};
}

SessionFolderScan make_session_folder_scan(std::string folder_path, std::string folder_name,
                                           std::vector<SessionPhotoItem> items, double scan_ms) {
  SessionFolderScan scan;
  scan.folder_path = std::move(folder_path);
  scan.folder_name = std::move(folder_name);
  scan.total_count = items.size();
  for (const SessionPhotoItem& item : items) {
    if (item.is_raw) ++scan.raw_count;
    if (item.error) ++scan.error_count;
  }
  scan.scan_ms = scan_ms;
  scan.items = std::move(items);
  return scan;
}

std::string timeline_state_to_ipc_body(const TimelineState& state) {
  std::string out;
  std::size_t size = kReplyInitialCapacity + state.steps.size() * 96;
  if (state.rendered_frame) {
    size += state.rendered_frame->before_data_url.size() +
            state.rendered_frame->after_data_url.size() + 8192;
  }
  out.reserve(size);
  contracts::json::write_json_text(out, state);
  return out;
}

}  // namespace zavren::bridge_records
