// The in-process photo analysis: the model stages run in a fixed order on the engine, each
// failing stage becoming one warning, and the frame's members of the result filled in.
#pragma once

#include <string>
#include <vector>

#include "zavren/contracts/image.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/face_detection.hpp"
#include "zavren/provider_onnx_local/module_selections.hpp"

namespace zavren::provider_onnx_local {

class OnnxEngine;

// The analysis never fails: stage errors are reported in `warnings`. `candidates`, when given,
// receives the face detector's candidates (they are not part of the result).
AiPhotoAnalysisResult run_analysis_pipeline(OnnxEngine& engine, std::string fingerprint,
                                            const contracts::ImageRgba8& image,
                                            const std::vector<EnabledModel>& models,
                                            std::vector<FaceCandidate>* candidates = nullptr);

}  // namespace zavren::provider_onnx_local
