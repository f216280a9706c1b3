// The AI worker's request loop: one JSON request per line on the input, exactly one JSON reply
// per line on the output, strictly in turn, until the input ends, a read fails (a line that is
// not UTF-8 included) or a shutdown request has been answered.
//
// The engine is built before anything is read; when it cannot be built, one error reply with
// its text is written and the loop returns without reading. Blank lines get no reply; a line
// that is not a request gets "Malformed RPC request: ...". A reply that cannot be written is
// lost and the loop goes on.
//
// Thread safety: one loop per pair of descriptors; single-threaded by design.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/provider_onnx_local/worker_reply.hpp"
#include "zavren/provider_onnx_local/worker_request.hpp"

namespace zavren::ai_worker {

using provider_onnx_local::OnnxEngine;
using EngineFactory = std::function<Result<std::unique_ptr<OnnxEngine>, contracts::EngineError>()>;

// Serves the protocol over the two file descriptors with the engine `make_engine` builds.
void run_worker(int input_fd, int output_fd, const EngineFactory& make_engine);

// The reply to one request (the shutdown request's "ok" included).
provider_onnx_local::WorkerResponse handle_request(OnnxEngine& engine,
                                                   provider_onnx_local::WorkerRequest request);

// The reply line for one request line that is not blank: the reply to the request, or the
// "Malformed RPC request: " error.
provider_onnx_local::WorkerResponse answer_line(OnnxEngine& engine, std::string_view line,
                                                bool& shutdown);

// The compact reply with its line feed; the fixed serialization-error line when the reply
// cannot be written as JSON.
std::string reply_line(const provider_onnx_local::WorkerResponse& reply);

}  // namespace zavren::ai_worker
