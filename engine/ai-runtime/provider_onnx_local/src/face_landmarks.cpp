// The landmark stage: an upright 256 × 256 crop per face, the face mesh model, and each kept face
// turned into a record with its box, irises and eye state.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "timed_run.hpp"
#include "zavren/provider_onnx_local/analysis_stages.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"

namespace zavren::provider_onnx_local {

namespace {

// The model's input is a square of this many pixels; face_from_landmarks also divides by it when
// the points come back in crop pixels.
constexpr std::uint32_t kCropSide = 256;
// A mesh with fewer points than this is refused. Points past kMaxPoints are ignored, so a longer
// output is still read.
constexpr std::size_t kMinPoints = 468;
constexpr std::size_t kMaxPoints = 478;
constexpr float kClosedBelow = 0.16f;

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Builds the model input by walking the crop's pixels and looking each one up in the photo. The
// values are interleaved RGB from 0 to 1, which matches the {1, side, side, 3} shape given in
// run_landmark_stage.
std::vector<float> crop_tensor(const ImageRgba8& image, const AlignedFaceCrop& crop) {
  std::vector<float> tensor(static_cast<std::size_t>(kCropSide) * kCropSide * 3);
  const float c = std::cos(crop.roll), s = std::sin(crop.roll);
  for (std::uint32_t i = 0; i < kCropSide; ++i) {
    // The half addresses pixel centres: row 0 lies at 0.5 / 256 - 0.5, about -0.498 of the crop's
    // side from its centre.
    const float v = ((static_cast<float>(i) + 0.5f) / kCropSide - 0.5f) * crop.side;
    for (std::uint32_t j = 0; j < kCropSide; ++j) {
      const float u = ((static_cast<float>(j) + 0.5f) / kCropSide - 0.5f) * crop.side;
      // Turns the offset by the crop's roll so that a tilted face comes out upright.
      // face_from_landmarks applies the same rotation to the points, so the two must change
      // together.
      const auto rgb = sample_rgb_bilinear(image, crop.cx + u * c - v * s, crop.cy + u * s + v * c);
      float* px = tensor.data() + (static_cast<std::size_t>(i) * kCropSide + j) * 3;
      for (int k = 0; k < 3; ++k) px[k] = rgb[k] / 255.0f;
    }
  }
  return tensor;
}

}  // namespace

std::vector<AlignedFaceCrop> landmark_crops(std::span<const FaceCandidate> candidates, float width,
                                            float height) {
  if (!candidates.empty()) return face_aligned_crops(candidates, width, height);
  return {
      AlignedFaceCrop{0.5f * width, 0.45f * height, 0.85f * std::min(width, height), 0.0f, 0.7f}};
}

// Reads the values as triples, of which only the first two count, and maps them from the crop back
// to fractions of the photo. Box, iris fallbacks and eye state all derive from those mapped
// points.
std::optional<AiFaceDetection> face_from_landmarks(std::span<const float> values,
                                                   const AlignedFaceCrop& crop, float width,
                                                   float height, std::size_t face_index,
                                                   float presence) {
  if (values.size() < kMinPoints * 3) return std::nullopt;
  const std::size_t n = std::min(values.size() / 3, kMaxPoints);
  // A point that is not a number would make the face unreadable wherever it is stored (the JSON
  // forms write it as null, which no reader takes as a coordinate): such a face is dropped.
  for (std::size_t k = 0; k < n; ++k) {
    if (!std::isfinite(values[k * 3]) || !std::isfinite(values[k * 3 + 1])) return std::nullopt;
  }
  float largest = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    for (int a = 0; a < 2; ++a) {
      const float v = std::fabs(values[k * 3 + a]);
      if (!std::isnan(v)) largest = std::max(largest, v);
    }
  }
  // The points may come in crop pixels or as fractions, and a magnitude above 2 means pixels. A
  // pixel value of 128 becomes 128 / 256 = 0.5, the crop's centre, just as a fraction of 0.5 does.
  const float q = largest > 2.0f ? static_cast<float>(kCropSide) : 1.0f;
  const float c = std::cos(crop.roll), s = std::sin(crop.roll);
  AiFaceDetection face;
  face.landmarks2d.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const float u = (values[k * 3] / q - 0.5f) * crop.side;
    const float v = (values[k * 3 + 1] / q - 0.5f) * crop.side;
    const float x = crop.cx + u * c - v * s, y = crop.cy + u * s + v * c;
    // Points that fall outside the photo move to its border, so the box below stays within 0 to 1.
    face.landmarks2d.push_back({clamp01(x / width), clamp01(y / height)});
  }
  // The limits start reversed so that the first point sets both.
  float minx = 1, miny = 1, maxx = 0, maxy = 0;
  for (const AiPoint& p : face.landmarks2d) {
    if (!std::isnan(p[0])) minx = std::min(minx, p[0]), maxx = std::max(maxx, p[0]);
    if (!std::isnan(p[1])) miny = std::min(miny, p[1]), maxy = std::max(maxy, p[1]);
  }
  // The margin is 5% of the extent: points from 0.40 to 0.60 give a margin of 0.01, a left edge of
  // 0.39 and a width of 0.22.
  const float mx = 0.05f * std::max(maxx - minx, 0.02f);
  const float my = 0.05f * std::max(maxy - miny, 0.02f);
  const float x0 = clamp01(minx - mx), y0 = clamp01(miny - my);
  // The room left in the photo has the last word: a box starting at 0.99 is at most 0.01 wide,
  // despite the 0.02 minimum.
  const float w = std::min(1.0f - x0, std::max(0.02f, maxx + mx - x0));
  const float h = std::min(1.0f - y0, std::max(0.02f, maxy + my - y0));
  face.bbox = {x0, y0, w, h};
  // The iris points exist only in the longer mesh; with fewer points a fixed place within the box
  // stands in.
  face.left_iris = n > kLeftIrisLandmark ? face.landmarks2d[kLeftIrisLandmark]
                                         : AiPoint{x0 + 0.34f * w, y0 + 0.40f * h};
  face.right_iris = n > kRightIrisLandmark ? face.landmarks2d[kRightIrisLandmark]
                                           : AiPoint{x0 + 0.66f * w, y0 + 0.40f * h};
  face.left_eye_ear = eye_aspect_ratio(face.landmarks2d, width, height, 33, 133,
                                       {{{160, 144}, {158, 153}, {159, 145}}});
  face.right_eye_ear = eye_aspect_ratio(face.landmarks2d, width, height, 362, 263,
                                        {{{385, 380}, {387, 373}, {386, 374}}});
  // Both eyes must be below the limit, so a wink does not count as closed.
  face.eyes_closed = face.left_eye_ear < kClosedBelow && face.right_eye_ear < kClosedBelow;
  face.face_index = face_index;
  face.label = "Person " + std::to_string(face_index + 1);
  // A crop score of 0.7 and a presence of 0.9 give 0.42 + 0.36 = 0.78.
  face.confidence = clamp01(0.6f * crop.score + 0.4f * presence);
  return face;
}

// Runs the crops one after another. An engine error on one crop ends the stage without the faces
// found so far, and `provider` is written only on success.
Result<std::vector<AiFaceDetection>, EngineError> run_landmark_stage(
    OnnxEngine& engine, const ImageRgba8& image, const EnabledModel& model,
    std::span<const FaceCandidate> candidates, AiExecutionProvider& provider, RunClock* clock) {
  const auto width = static_cast<float>(image.width());
  const auto height = static_cast<float>(image.height());
  const std::vector<AlignedFaceCrop> crops = landmark_crops(candidates, width, height);
  const float threshold = candidates.empty() ? 0.72f : 0.3f;
  OnnxEngine::Entry* entry =
      ZAVREN_TRY(engine.cached_model_session(model.module_id, model.model_path, model.sha_key));
  const std::string input_name =
      entry->session.inputs().empty() ? "input_12" : entry->session.inputs().front().name;
  std::vector<AiFaceDetection> faces;
  // The landmark and parsing stages sample the photo's bytes directly; the byte count is what
  // an image always holds, so only an empty photo needs care (every sample is then zero).
  for (const AlignedFaceCrop& crop : crops) {
    const std::vector<float> tensor = crop_tensor(image, crop);
    const InputTensor input{input_name, {1, kCropSide, kCropSide, 3}, tensor};
    const RunOutputs outputs =
        ZAVREN_TRY(run_timed(entry->session, std::span(&input, 1), clock,
                             "MediaPipe tensor error: ", "MediaPipe inference error: "));
    const std::span<const float> values =
        ZAVREN_TRY(first_output_floats(outputs, "MediaPipe landmark extract error: "));
    float presence = crop.score;
    if (outputs.size() >= 2) {
      if (auto p = outputs.floats(1); p && !p->empty()) {
        // A presence that is not a number counts as absent: the crop's score stands.
        if (!std::isnan((*p)[0])) {
          const float v = std::clamp((*p)[0], -20.0f, 20.0f);
          // The logistic function turns the raw score into 0 to 1: a score of 0 gives 0.5, enough
          // for a detected candidate (0.3) but not for the guessed crop (0.72).
          presence = 1.0f / (1.0f + std::exp(-v));
        }
      }
    }
    if (threshold > presence) continue;
    // The count of kept faces serves as the index, so skipped crops leave no gaps in the
    // numbering.
    if (auto face = face_from_landmarks(values, crop, width, height, faces.size(), presence)) {
      faces.push_back(std::move(*face));
    }
  }
  provider = entry->provider;
  return faces;
}

}  // namespace zavren::provider_onnx_local
