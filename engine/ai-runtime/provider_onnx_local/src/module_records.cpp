/*
 * Supplies the fixed default text for the ONNX Runtime version and explicitly instantiates the
 * JSON record codecs of three status types, so their code is emitted here.
 */
#include "zavren/provider_onnx_local/module_records.hpp"

#include "zavren/contracts/json/codec.hpp"

namespace zavren::provider_onnx_local {

std::string default_ort_version_text() {
  return "ONNX Runtime 1.31";
}

}  // namespace zavren::provider_onnx_local

namespace zavren::contracts::json {

template struct RecordIo<provider_onnx_local::AiRuntimeStatus>;
template struct RecordIo<provider_onnx_local::AiModuleInfo>;
template struct RecordIo<provider_onnx_local::FaceDetectorStatus>;

}  // namespace zavren::contracts::json
