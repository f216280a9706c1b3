#pragma once
// One model run of an analysis stage: timed into the stage's clock, its failure given the
// stage's own texts.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "zavren/provider_onnx_local/face_detection.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"

namespace zavren::provider_onnx_local {

// Runs the session and adds the time spent to `clock` (when given). A failure reads
// `tensor_error` or `run_error` (whichever half failed) followed by ONNX Runtime's text.
inline Result<RunOutputs, EngineError> run_timed(ModelSession& session,
                                                 std::span<const InputTensor> inputs,
                                                 RunClock* clock, std::string_view tensor_error,
                                                 std::string_view run_error) {
  const auto started = std::chrono::steady_clock::now();
  auto run = session.run(inputs);
  if (clock != nullptr) {
    clock->run_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
  }
  if (!run) {
    const RunFailure& f = run.error();
    return Err(EngineError::Gpu(std::string(f.in_tensor ? tensor_error : run_error) + f.text));
  }
  return std::move(run).value();
}

// The first output's values; "<extract_error>the model gave no output" when there is none.
inline Result<std::span<const float>, EngineError> first_output_floats(
    const RunOutputs& outputs, std::string_view extract_error) {
  if (outputs.size() == 0) {
    return Err(EngineError::Gpu(std::string(extract_error) + "the model gave no output"));
  }
  auto values = outputs.floats(0);
  if (!values) return Err(EngineError::Gpu(std::string(extract_error) + values.error().text()));
  return values.value();
}

}  // namespace zavren::provider_onnx_local
