/*
 * Turns raw detector candidates into the faces of an analysis result and keeps the packed copy of
 * that result in step. add_detector_faces acts only when the result has no faces yet, there are
 * candidates and the landmark module is not among the models. It converts the candidates in order
 * through face_from_candidate, then unpacks the mask pack, refreshes it and packs it again.
 */
#include "zavren/provider_onnx_local/detector_faces.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "zavren/provider_onnx_local/mask_pack.hpp"

namespace zavren::provider_onnx_local {

namespace {

constexpr std::string_view kLandmarkModule = "mediapipe_face_landmarker";
// Used for both eyes of each face, since a candidate carries one point per eye and no lid shape.
constexpr float kOpenEyeRatio = 0.28f;

// Infinity becomes 0 as well, not 1.
float unit(float v) {
  return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

}  // namespace

AiFaceDetection face_from_candidate(const FaceCandidate& c, std::size_t index) {
  AiFaceDetection face;
  face.face_index = index;
  face.label = "Person " + std::to_string(index + 1);
  const float x = unit(c[0]);
  const float y = unit(c[1]);
  // The box is cut at the picture's edge: x 0.9 with width 0.3 keeps width 0.1.
  face.bbox = {x, y, std::min(unit(c[2]), 1.0f - x), std::min(unit(c[3]), 1.0f - y)};
  face.confidence = unit(c[14]);
  face.left_eye_ear = kOpenEyeRatio;
  face.right_eye_ear = kOpenEyeRatio;
  face.eyes_closed = false;
  for (std::size_t p = 0; p < 5; ++p) {
    face.landmarks2d.push_back({unit(c[4 + 2 * p]), unit(c[5 + 2 * p])});
  }
  // The first two points are the eyes; the one further left in the picture is the left iris.
  const bool swapped = face.landmarks2d[1][0] < face.landmarks2d[0][0];
  face.left_iris = face.landmarks2d[swapped ? 1 : 0];
  face.right_iris = face.landmarks2d[swapped ? 0 : 1];
  return face;
}

void add_detector_faces(AiPhotoAnalysisResult& result, const std::vector<FaceCandidate>& candidates,
                        const std::vector<EnabledModel>& models) {
  if (!result.faces.empty() || candidates.empty()) return;
  const bool has_landmarks = std::any_of(models.begin(), models.end(), [](const EnabledModel& m) {
    return m.module_id == kLandmarkModule;
  });
  if (has_landmarks) return;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    result.faces.push_back(face_from_candidate(candidates[i], i));
  }
  AiVisionMaskPack pack;
  if (result.mask_pack_gz_b64) {
    // If unpacking fails, the pack starts out empty.
    if (auto held = AiVisionMaskPack::from_gz_b64(*result.mask_pack_gz_b64))
      pack = std::move(*held);
  }
  pack.photo_hash = result.photo_hash;
  pack.width = result.width;
  pack.height = result.height;
  pack.faces = result.faces;
  pack.poses = result.poses;
  auto packed = pack.to_gz_b64();
  if (packed) {
    result.mask_pack_gz_b64 = std::move(*packed);
  } else {
    // Dropped, as the old pack would lack the new faces.
    result.mask_pack_gz_b64.reset();
  }
}

}  // namespace zavren::provider_onnx_local
