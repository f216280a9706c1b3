// The body-pose stage: the photo shrunk to at most 256 pixels, padded to multiples of 32, one run
// of the multi-person pose model, and each sure person turned into a pose with two tilt angles.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "timed_run.hpp"
#include "zavren/provider_onnx_local/analysis_stages.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"

namespace zavren::provider_onnx_local {

namespace {

// One person's row: 17 keypoints of y, x and score fill places 0 to 50, and the person's score is
// at 55. The four values between are not read.
constexpr std::size_t kPersonValues = 56;
constexpr std::size_t kKeypoints = 17;
constexpr float kPersonScore = 0.22f;
// A keypoint counts as seen from this score up, but a tilt needs both of its points above it.
constexpr float kKeypointScore = 0.25f;

// The negated test also sends NaN to `lo`, so the cast only meets values in range. A photo of 0 by
// 0 gets here as NaN.
std::uint32_t round_side(float v, std::uint32_t lo, std::uint32_t hi) {
  const float r = std::round(v);
  if (!(r >= static_cast<float>(lo))) return lo;
  if (r >= static_cast<float>(hi)) return hi;
  return static_cast<std::uint32_t>(r);
}

// Rounds up to a multiple of 32: 171 gives 192, and 256 stays 256.
std::uint32_t up_to_32(std::uint32_t v) {
  return (v + 31) / 32 * 32;
}

// Keypoints are fractions of the photo, so the differences are scaled to pixels first; otherwise
// the angle would be wrong on a photo that is not square. Swapping a and b gives the same angle:
// 100 pixels across and 10 down is about 5.7 degrees.
float tilt(const AiBodyPose& pose, std::size_t a, std::size_t b, float width, float height) {
  const AiKeypoint& ka = pose.keypoints[a];
  const AiKeypoint& kb = pose.keypoints[b];
  if (!(ka[2] > kKeypointScore && kb[2] > kKeypointScore)) return 0.0f;
  const float dx = (ka[0] - kb[0]) * width;
  // Points no more than one pixel apart across give 0, which avoids dividing by almost nothing.
  if (!(std::fabs(dx) > 1.0f)) return 0.0f;
  return std::atan((ka[1] - kb[1]) * height / dx) * 57.29578f;
}

}  // namespace

// The longer side becomes 256, so a smaller photo is enlarged. For 6000 by 4000 the scaled size is
// 256 by 171 and the padded size 256 by 192.
PoseInputSize pose_input_size(std::uint32_t width, std::uint32_t height) {
  const float t = 256.0f / static_cast<float>(std::max(width, height));
  PoseInputSize s;
  s.rw = round_side(static_cast<float>(width) * t, 1, 256);
  s.rh = round_side(static_cast<float>(height) * t, 1, 256);
  s.pw = up_to_32(s.rw);
  s.ph = up_to_32(s.rh);
  return s;
}

std::vector<AiBodyPose> decode_poses(std::span<const float> values, const PoseInputSize& size,
                                     float width, float height) {
  std::vector<AiBodyPose> poses;
  const auto pw = static_cast<float>(size.pw), rw = static_cast<float>(size.rw);
  const auto ph = static_cast<float>(size.ph), rh = static_cast<float>(size.rh);
  // The whole-number division drops an incomplete row at the end.
  for (std::size_t r = 0; r < values.size() / kPersonValues; ++r) {
    const std::span<const float> p = values.subspan(r * kPersonValues, kPersonValues);
    if (kPersonScore > p[55]) continue;
    // A person with a value that is not finite is skipped: the stored poses must stay readable
    // (their JSON forms write such a number as null).
    if (!std::isfinite(p[55]) || !std::all_of(p.begin(), p.begin() + 3 * kKeypoints,
                                              [](float v) { return std::isfinite(v); })) {
      continue;
    }
    AiBodyPose pose;
    std::size_t seen = 0;
    for (std::size_t k = 0; k < kKeypoints; ++k) {
      const float y = p[3 * k], x = p[3 * k + 1], score = p[3 * k + 2];
      // The model counts in fractions of the padded input, and padded over scaled size turns them
      // into fractions of the photo: with 171 rows padded to 192, y 0.5 becomes about 0.56. Points
      // in the padding are clamped to 1. The stored order is x before y.
      pose.keypoints.push_back(
          {std::clamp(x * pw / rw, 0.0f, 1.0f), std::clamp(y * ph / rh, 0.0f, 1.0f), score});
      if (score >= kKeypointScore) ++seen;
    }
    if (seen < 4) continue;
    // In the COCO keypoint order, 5 and 6 are the shoulders, 1 and 2 the eyes.
    pose.shoulder_tilt_deg = tilt(pose, 5, 6, width, height);
    pose.head_tilt_deg = tilt(pose, 1, 2, width, height);
    // Counts the kept poses, so the indexes have no gaps when rows are skipped.
    pose.person_index = poses.size();
    poses.push_back(std::move(pose));
  }
  return poses;
}

Result<std::vector<AiBodyPose>, EngineError> run_pose_stage(OnnxEngine& engine,
                                                            const ImageRgba8& image,
                                                            const EnabledModel& model,
                                                            AiExecutionProvider& provider,
                                                            RunClock* clock) {
  const std::span<const std::uint8_t> rgba = image.data();
  if (!rgba_buffer_fits(rgba.size(), image.width(), image.height())) {
    return Err(EngineError::InvalidParameter(std::string(kInvalidRgba)));
  }
  const PoseInputSize size = pose_input_size(image.width(), image.height());
  // Filled with zeros, so the padding to the right of the photo and below it stays black.
  std::vector<std::int32_t> tensor(static_cast<std::size_t>(size.ph) * size.pw * 3, 0);
  if (image.width() > 0 && image.height() > 0) {
    const std::vector<std::uint8_t> scaled =
        resample_rgba_triangle(rgba, image.width(), image.height(), size.rw, size.rh);
    for (std::uint32_t y = 0; y < size.rh; ++y) {
      for (std::uint32_t x = 0; x < size.rw; ++x) {
        const std::uint8_t* px = scaled.data() + (static_cast<std::size_t>(y) * size.rw + x) * 4;
        // Target rows are `pw` pixels apart, source rows `rw`. Alpha is dropped and the values
        // stay 0 to 255.
        std::int32_t* dst = tensor.data() + (static_cast<std::size_t>(y) * size.pw + x) * 3;
        for (int c = 0; c < 3; ++c) dst[c] = px[c];
      }
    }
  }
  OnnxEngine::Entry* entry =
      ZAVREN_TRY(engine.cached_model_session(model.module_id, model.model_path, model.sha_key));
  const std::string input_name =
      entry->session.inputs().empty() ? "input" : entry->session.inputs().front().name;
  const InputTensor input{input_name, {1, size.ph, size.pw, 3}, {}, TensorElement::Int32, tensor};
  const RunOutputs outputs =
      ZAVREN_TRY(run_timed(entry->session, std::span(&input, 1), clock,
                           "MoveNet tensor error: ", "MoveNet inference error: "));
  const std::span<const float> values =
      ZAVREN_TRY(first_output_floats(outputs, "MoveNet extract error: "));
  std::vector<AiBodyPose> poses = decode_poses(values, size, static_cast<float>(image.width()),
                                               static_cast<float>(image.height()));
  // Set last, so a failed stage leaves the caller's provider alone.
  provider = entry->provider;
  return poses;
}

}  // namespace zavren::provider_onnx_local
