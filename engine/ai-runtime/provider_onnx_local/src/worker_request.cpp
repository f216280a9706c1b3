/*
 * Reads an AI worker request from one JSON line and appends or writes one into a string the caller
 * supplies. The codec for EnabledModel stands ahead of the parse and write functions because a
 * template specialization must be declared before the first use that would instantiate it.
 */
#include "zavren/provider_onnx_local/worker_request.hpp"

#include "tagged_line.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts::json {

// An enabled model travels as an array of exactly three strings: module id, model path, SHA key.
template <>
struct Codec<provider_onnx_local::EnabledModel> {
  static constexpr std::string_view expected = "a tuple of size 3";
  template <class Source>
  static JsonResult<void> read(Source& src, provider_onnx_local::EnabledModel& out) {
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind != ValueKind::Array) return detail::invalid_type(src, expected);
    // The order of these pointers is the order on the wire; write must put out the same members in
    // the same order.
    std::string* parts[] = {&out.module_id, &out.model_path, &out.sha_key};
    std::size_t count = 0;
    bool more = ZAVREN_TRY(src.begin_array());
    while (more) {
      // Checked before the element is read, so a fourth element never indexes past the three
      // pointers.
      if (count == 3) return Err(detail::too_many_elements(src, 3));
      ZAVREN_TRY(Codec<std::string>::read(src, *parts[count]));
      ++count;
      more = ZAVREN_TRY(src.next_element());
    }
    // An array of two strings leaves the loop with count 2 and is refused here; `out` may already
    // hold those two, so it is not to be used after an error.
    if (count < 3) return Err(src.error(invalid_length_message(count, expected)));
    return {};
  }
  static void write(Writer& w, const provider_onnx_local::EnabledModel& m) {
    w.begin_array();
    w.string(m.module_id);
    w.string(m.model_path);
    w.string(m.sha_key);
    w.end_array();
  }
};

}  // namespace zavren::contracts::json

namespace zavren::provider_onnx_local {

namespace json = contracts::json;

json::JsonResult<WorkerRequest> parse_worker_request(std::string_view line) {
  return read_tagged_line<WorkerRequest>(line);
}

void write_worker_request(std::string& out, const WorkerRequest& request) {
  json::write_json_text(out, request);
}

}  // namespace zavren::provider_onnx_local
