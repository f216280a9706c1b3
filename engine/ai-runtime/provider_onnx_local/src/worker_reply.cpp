/*
 * Turns one line from the AI worker into a WorkerResponse through the tagged-line reader, which
 * refuses trailing text and too deep nesting, and turns a response back into JSON text.
 */
#include "zavren/provider_onnx_local/worker_reply.hpp"

#include "tagged_line.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/text_reader.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::provider_onnx_local {

namespace json = contracts::json;

json::JsonResult<WorkerResponse> parse_worker_response(std::string_view line) {
  return read_tagged_line<WorkerResponse>(line);
}

std::string write_worker_response(const WorkerResponse& response) {
  return json::to_json_text(response);
}

}  // namespace zavren::provider_onnx_local
