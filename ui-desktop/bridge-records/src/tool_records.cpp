#include <algorithm>
#include <cmath>

#include "zavren/bridge_records/chat_records.hpp"
#include "zavren/bridge_records/chat_records_json.hpp"
#include "zavren/bridge_records/layers_state.hpp"
#include "zavren/bridge_records/layers_state_json.hpp"
#include "zavren/bridge_records/reply_body.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::bridge_records {

namespace {

float round_one_decimal(double v) {
  return static_cast<float>(std::round(v * 10.0) / 10.0);
}

}  // namespace

LlmDownloadProgress make_llm_download_progress(std::string model_id, std::string stage,
                                               std::uint64_t received_bytes,
                                               std::uint64_t total_bytes) {
  constexpr double kMb = 1048576.0;
  const std::uint64_t total = std::max(total_bytes, received_bytes);
  const double denominator = total == 0 ? 1.0 : static_cast<double>(total);
  const double percent = std::min(100.0, static_cast<double>(received_bytes) / denominator * 100.0);
  return LlmDownloadProgress{std::move(model_id), std::move(stage),
                             round_one_decimal(static_cast<double>(received_bytes) / kMb),
                             round_one_decimal(static_cast<double>(total) / kMb),
                             round_one_decimal(percent)};
}

float selection_coverage_pct(std::span<const std::uint8_t> mask) {
  if (mask.empty()) return 0.0f;
  std::uint64_t sum = 0;
  for (std::uint8_t v : mask) sum += v;
  return static_cast<float>(100.0 * static_cast<double>(sum) /
                            (255.0 * static_cast<double>(mask.size())));
}

std::string layers_state_to_ipc_body(const LayersState& state) {
  std::string out;
  std::size_t size = kReplyInitialCapacity + state.layers.size() * 640 +
                     state.brush_strokes.size() * 256 + state.custom_brushes.size() * 160;
  if (state.rendered_frame) {
    size += state.rendered_frame->before_data_url.size() +
            state.rendered_frame->after_data_url.size() + 8192;
  }
  out.reserve(size);
  contracts::json::write_json_text(out, state);
  return out;
}

}  // namespace zavren::bridge_records
