// The face and pose records of an analysis, under the provider's names.
#pragma once

#include "zavren/analysis/face_pose.hpp"

namespace zavren::provider_onnx_local {

using analysis::AiBodyPose;
using analysis::AiExecutionProvider;
using analysis::AiFaceDetection;
using analysis::AiKeypoint;
using analysis::AiPoint;
using analysis::kLeftIrisLandmark;
using analysis::kRightIrisLandmark;
using analysis::label;
using analysis::write_json;

}  // namespace zavren::provider_onnx_local
