#include "zavren/bridge_records/preview_frame.hpp"

#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/bridge_records/reply_body.hpp"

namespace zavren::bridge_records {

void write_preview_frame(std::string& out, const PreviewFrame& frame) {
  contracts::json::write_json_text(out, frame);
}

std::string preview_frame_to_ipc_body(const PreviewFrame& frame) {
  // The two images are nearly the whole text: room for them and the rest up front saves the
  // buffer from growing (and copying megabytes) a dozen times.
  std::string out;
  out.reserve(kReplyInitialCapacity + frame.before_data_url.size() + frame.after_data_url.size() +
              8192);
  write_preview_frame(out, frame);
  return out;
}

std::string optional_frame_to_ipc_body(const std::optional<PreviewFrame>& frame) {
  return frame ? preview_frame_to_ipc_body(*frame) : std::string("null");
}

}  // namespace zavren::bridge_records
