// Face detection with the YuNet detector: the photo scaled into a 640 × 640 input, the three
// output scales decoded into candidates, the best eight kept after overlap suppression and
// ordered left to right.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/provider_onnx_local/face_pose.hpp"
#include "zavren/provider_onnx_local/inference_helpers.hpp"

namespace zavren::provider_onnx_local {

class OnnxEngine;

// Time spent inside model runs, summed over an analysis stage (the rest of a stage is its
// preparation and decoding).
struct RunClock {
  double run_ms = 0.0;
};

// x, y, w, h, five points (x, y), score; fractions of the photo's width and height.
using FaceCandidate = RawFaceDetection;

inline constexpr std::uint32_t kYunetSide = 640;
inline constexpr std::size_t kMaxFaces = 8;

// Where the photo lands in the model's square input of `side` pixels (640 unless the model
// declares a fixed size of its own).
struct YunetGeometry {
  std::uint32_t side = kYunetSide;
  std::uint32_t nw = 1, nh = 1;  // scaled size in input pixels
  float sw = 1, sh = 1;          // divisors for photo-relative coordinates
};
YunetGeometry yunet_geometry(std::uint32_t width, std::uint32_t height,
                             std::uint32_t side = kYunetSide);

// The input side a model declares: its fixed square height and width, or 640 when they are
// free. A side that is not a multiple of 32 between 32 and 4096, or a non-square input, is
// refused with "YuNet tensor error: ..." before any buffer is sized.
Result<std::uint32_t, contracts::EngineError> yunet_input_side(
    std::span<const std::int64_t> declared_shape);

// The [1, 3, side, side] input: the scaled photo's blue, green and red bytes as 0..255 in the
// top left, zero elsewhere. Fails with "Invalid RGBA buffer for AI input" when `rgba` holds
// fewer than width × height × 4 bytes.
Result<std::vector<float>, contracts::EngineError> yunet_input(std::span<const std::uint8_t> rgba,
                                                               std::uint32_t width,
                                                               std::uint32_t height,
                                                               std::uint32_t side = kYunetSide);

// Resamples 8-bit RGBA to exactly `out_w` × `out_h` with a separable triangle filter whose
// reach widens with the reduction, in bands of rows on the shared pool; the bytes are the same
// on every vector path and thread count.
std::vector<std::uint8_t> resample_rgba_triangle(std::span<const std::uint8_t> rgba,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t out_w, std::uint32_t out_h);

// One output as a flat float array, or the stage's error.
using YunetOutputLookup =
    std::function<Result<std::span<const float>, contracts::EngineError>(const std::string& name)>;

// Every candidate of the three scales (stride 8, 16, 32; row by row), before selection.
Result<std::vector<FaceCandidate>, contracts::EngineError> decode_yunet_outputs(
    const YunetOutputLookup& output, const YunetGeometry& geometry);

// Overlap of two candidates' boxes (intersection over union).
float candidate_overlap(const FaceCandidate& a, const FaceCandidate& b);
// Highest score first (stable), suppression at overlap 0.3, at most eight, then by x (stable).
std::vector<FaceCandidate> select_faces(std::vector<FaceCandidate> candidates);

// The whole stage on the engine's cached "yunet_face_detector" session; `provider` receives the
// provider of the session used.
Result<std::vector<FaceCandidate>, contracts::EngineError> detect_faces(
    OnnxEngine& engine, std::span<const std::uint8_t> rgba, std::uint32_t width,
    std::uint32_t height, const std::string& model_path, const std::string& sha_key,
    AiExecutionProvider& provider, RunClock* clock = nullptr);

}  // namespace zavren::provider_onnx_local
