// Face records from the detector when no landmark model runs.
#include "zavren/provider_onnx_local/detector_faces.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "zavren/provider_onnx_local/mask_pack.hpp"

namespace zavren::provider_onnx_local {
namespace {

FaceCandidate candidate(float x, float y, float w, float h, float score) {
  FaceCandidate c{};
  c[0] = x, c[1] = y, c[2] = w, c[3] = h;
  // Eyes, nose and mouth corners inside the box.
  const float px[5] = {0.3f, 0.7f, 0.5f, 0.35f, 0.65f};
  const float py[5] = {0.4f, 0.4f, 0.6f, 0.8f, 0.8f};
  for (int i = 0; i < 5; ++i) {
    c[4 + 2 * i] = x + px[i] * w;
    c[5 + 2 * i] = y + py[i] * h;
  }
  c[14] = score;
  return c;
}

TEST(DetectorFaces, ACandidateBecomesAFaceInsideThePicture) {
  FaceCandidate c = candidate(0.2f, 0.1f, 0.3f, 0.4f, 0.9f);
  std::swap(c[4], c[6]);  // eyes given right first: the irises still read left to right
  const AiFaceDetection f = face_from_candidate(c, 2);
  EXPECT_EQ(f.face_index, 2u);
  EXPECT_EQ(f.label, "Person 3");
  EXPECT_FLOAT_EQ(f.confidence, 0.9f);
  ASSERT_EQ(f.landmarks2d.size(), 5u);
  EXPECT_LT(f.left_iris[0], f.right_iris[0]);
  EXPECT_FALSE(f.eyes_closed);

  // A box over the edge is cut to the picture, a wild score to 0..1, a NaN point to 0.
  FaceCandidate over = candidate(0.8f, -0.1f, 0.5f, 0.5f, 7.0f);
  over[8] = std::numeric_limits<float>::quiet_NaN();
  const AiFaceDetection g = face_from_candidate(over, 0);
  EXPECT_FLOAT_EQ(g.bbox[1], 0.0f);
  EXPECT_LE(g.bbox[0] + g.bbox[2], 1.0f);
  EXPECT_LE(g.bbox[1] + g.bbox[3], 1.0f);
  EXPECT_FLOAT_EQ(g.confidence, 1.0f);
  EXPECT_FLOAT_EQ(g.landmarks2d[2][0], 0.0f);
}

TEST(DetectorFaces, FillsTheFacesOnlyWithoutALandmarkModel) {
  const std::vector<FaceCandidate> found = {candidate(0.1f, 0.1f, 0.2f, 0.2f, 0.8f),
                                            candidate(0.6f, 0.2f, 0.2f, 0.2f, 0.7f)};
  const EnabledModel detector{"yunet_face_detector", "/m/y.onnx", "sha"};
  const EnabledModel landmarks{"mediapipe_face_landmarker", "/m/l.onnx", "sha"};

  AiPhotoAnalysisResult with_landmarks;
  add_detector_faces(with_landmarks, found, {detector, landmarks});
  EXPECT_TRUE(with_landmarks.faces.empty());
  EXPECT_FALSE(with_landmarks.mask_pack_gz_b64);

  AiPhotoAnalysisResult none_found;
  add_detector_faces(none_found, {}, {detector});
  EXPECT_FALSE(none_found.mask_pack_gz_b64);

  // The pack carries the same faces and keeps the maps it already had.
  AiPhotoAnalysisResult result;
  result.photo_hash = "fp";
  result.width = 40;
  result.height = 30;
  AiVisionMaskPack earlier;
  earlier.matte_w = 2;
  earlier.matte_h = 1;
  earlier.subject_matte = {0, 255};
  result.mask_pack_gz_b64 = earlier.to_gz_b64().value();
  add_detector_faces(result, found, {detector});
  ASSERT_EQ(result.faces.size(), 2u);
  EXPECT_EQ(result.faces[1].label, "Person 2");
  ASSERT_TRUE(result.mask_pack_gz_b64);
  const auto pack = AiVisionMaskPack::from_gz_b64(*result.mask_pack_gz_b64);
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->faces, result.faces);
  EXPECT_EQ(pack->photo_hash, "fp");
  EXPECT_EQ(pack->width, 40u);
  EXPECT_EQ(pack->subject_matte, earlier.subject_matte);
}

}  // namespace
}  // namespace zavren::provider_onnx_local
