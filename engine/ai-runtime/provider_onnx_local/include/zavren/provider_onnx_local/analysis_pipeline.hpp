// The in-process photo analysis: the model stages run in a fixed order on the engine (face
// detection, landmarks and eye state, face parsing, body pose, depth, subject matte), each
// failing stage becoming one warning, and the result assembled with its previews and the packed
// mask pack. Both programs call this one entry: the studio when it works without a worker, the
// worker program for its analyze requests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zavren/contracts/image.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/face_detection.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/provider_onnx_local/module_selections.hpp"

namespace zavren::provider_onnx_local {

class OnnxEngine;

// Where one stage's time went: the whole stage, and the part spent inside model runs (the rest
// is preparing inputs and decoding outputs).
struct StageTiming {
  std::string module_id;
  double total_ms = 0.0;
  double run_ms = 0.0;
  bool succeeded = false;
};

// What the analysis can report besides its result (for tests and the benchmark).
struct AnalysisTrace {
  std::vector<FaceCandidate> candidates;  // the face detector's, not part of the result
  std::vector<StageTiming> stages;        // the stages that ran, in order
  double assembly_ms = 0.0;               // previews already made; the mask pack packed
};

// The analysis never fails: stage errors are reported in `warnings`. `candidates`, when given,
// receives the face detector's candidates (they are not part of the result); `trace`, when
// given, receives them too with the stages' timings.
AiPhotoAnalysisResult run_analysis_pipeline(OnnxEngine& engine, std::string fingerprint,
                                            const contracts::ImageRgba8& image,
                                            const std::vector<EnabledModel>& models,
                                            std::vector<FaceCandidate>* candidates = nullptr,
                                            AnalysisTrace* trace = nullptr);

// The packed text of a mask pack (base64 of one gzip member of its compact JSON); none when
// packing fails.
std::optional<std::string> encode_mask_pack(const AiVisionMaskPack& pack);

}  // namespace zavren::provider_onnx_local
