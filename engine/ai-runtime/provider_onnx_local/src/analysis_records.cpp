/*
 * Turns the analysis result to and from JSON through the shared codec, and builds the engine name
 * and the stage warnings that the pipeline puts into it.
 */
#include <string>
#include <string_view>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"

namespace zavren::provider_onnx_local {

namespace json = contracts::json;

// ---- analysis result -----------------------------------------------------------------------

std::string AiPhotoAnalysisResult::write_json() const {
  return json::to_json_text(*this);
}

json::JsonResult<AiPhotoAnalysisResult> AiPhotoAnalysisResult::read_json(std::string_view text) {
  return json::read_json_text<AiPhotoAnalysisResult>(text);
}

// Takes a value that is already parsed, whereas read_json starts from text.
json::JsonResult<AiPhotoAnalysisResult> AiPhotoAnalysisResult::read_content(
    const json::Value& value) {
  return json::read_json_value<AiPhotoAnalysisResult>(value);
}

std::string engine_source_for(AiExecutionProvider provider) {
  // The version is fixed text, not asked of the loaded runtime, so it has to be kept in step by
  // hand.
  std::string out = "ONNX Runtime 1.31 \u00b7 ";
  out.append(label(provider));
  return out;
}

std::string stage_warning(std::string_view module_id, std::string_view error_text) {
  struct Stage {
    std::string_view id;
    std::string_view name;
  };
  // These ids must match the ones the pipeline gives its stages.
  static constexpr Stage kStages[] = {
      {"yunet_face_detector", "YuNet Face Detector"},
      {"mediapipe_face_landmarker", "MediaPipe Face"},
      {"bisenet_face_parsing", "BiSeNet 19-Zone Parsing"},
      {"rtmpose_body", "Body Pose (MoveNet)"},
      {"depth_anything_v2_small", "Depth Anything V2"},
      {"birefnet_subject_matte", "BiRefNet Subject Matte"},
  };
  // Starting from the id keeps an unlisted module readable: "abc" with the error "no file" gives
  // "abc: no file", while "rtmpose_body" gives "Body Pose (MoveNet): no file".
  std::string out(module_id);
  for (const Stage& s : kStages) {
    if (s.id == module_id) out.assign(s.name);
  }
  out.append(": ");
  out.append(error_text);
  return out;
}

}  // namespace zavren::provider_onnx_local

namespace zavren::contracts::json {

// An explicit instantiation must stand in a namespace that encloses its template, hence the
// codec's namespace here.
template struct RecordIo<provider_onnx_local::detail::AnalysisResultMembers>;

}  // namespace zavren::contracts::json
