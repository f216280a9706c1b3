// Face records from the face detector alone. Without a landmark model the analysis would report
// no faces even when the detector found some, and every face tool would sit idle; in that case
// each detector box becomes a face record with the detector's five points as its landmarks.
//
// Thread safety: a pure function of its arguments.
#pragma once

#include <vector>

#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/face_detection.hpp"
#include "zavren/provider_onnx_local/module_selections.hpp"

namespace zavren::provider_onnx_local {

// The face record of one detector candidate at position `index`: its box kept inside the image,
// its score as the confidence, its five points as the landmarks, the eye points as the irises
// ("left" as seen in the image) and open eyes of the neutral aspect ratio 0.28.
AiFaceDetection face_from_candidate(const FaceCandidate& candidate, std::size_t index);

// Fills `result.faces` from the candidates when the result has no faces, the landmark model was
// not among `models` and the detector found any; the packed masks then carry the same faces (the
// pack is rebuilt around them, keeping its maps when it decodes). Otherwise nothing changes.
void add_detector_faces(AiPhotoAnalysisResult& result, const std::vector<FaceCandidate>& candidates,
                        const std::vector<EnabledModel>& models);

}  // namespace zavren::provider_onnx_local
