// The model stages of the photo analysis after face detection — face landmarks and eye state,
// face parsing into 19 zones, body pose, relative depth and the subject matte — with the
// routines they share (ImageNet input tensors, the depth and matte runners with their one CPU
// retry, PNG previews, bilinear sampling) and the pure decoding steps, which the tests feed
// directly.
//
// Every stage returns its output or the EngineError that the analysis turns into one warning;
// a stage never reads past a model output: an output whose shape or value count does not match
// what the stage reads is refused with the stage's own error text, and a model without outputs
// fails the stage.
//
// Thread safety: the stages need exclusive use of the engine (the AI provider's lock, or the
// worker's single thread); the pure functions may run anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/provider_onnx_local/face_detection.hpp"
#include "zavren/provider_onnx_local/face_pose.hpp"
#include "zavren/provider_onnx_local/inference_helpers.hpp"
#include "zavren/provider_onnx_local/module_selections.hpp"

namespace zavren::provider_onnx_local {

class OnnxEngine;
using contracts::EngineError;
using contracts::ImageRgba8;

// ---- shared routines ----------------------------------------------------------------------

inline constexpr std::string_view kInvalidRgba = "Invalid RGBA buffer for AI input";

// Whether `bytes` holds at least width × height × 4 bytes (computed without overflow).
bool rgba_buffer_fits(std::size_t bytes, std::uint32_t width, std::uint32_t height);

// [1, 3, h, w]: the image resampled to exactly w × h (triangle filter), each of R, G, B as
// (v / 255 − mean) / deviation with the ImageNet mean and deviation.
Result<std::vector<float>, EngineError> prepare_imagenet_tensor(const ImageRgba8& image,
                                                                std::uint32_t w, std::uint32_t h);

struct ModelRunOutput {
  std::vector<std::uint64_t> shape;
  std::vector<float> values;  // row-major, one per element of `shape`
  AiExecutionProvider provider = AiExecutionProvider::Cpu;
};

// One single-input run of a depth or matte model: [1, 3, h, w] floats under `input_name`.
struct ModelRunArgs {
  std::string model_path;
  std::string sha_key;
  std::span<const float> tensor;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string input_name;
};

// The cached session (or, with `use_cpu_fallback`, a new CPU session replacing it) runs the
// tensor; output 0 comes back. Errors "DepthV2 tensor error: ", "... inference error: ",
// "... extract error: " (and "Matting ..." for the matte).
Result<ModelRunOutput, EngineError> run_depth_model(const ModelRunArgs& args, OnnxEngine& engine,
                                                    bool use_cpu_fallback,
                                                    RunClock* clock = nullptr);
Result<ModelRunOutput, EngineError> run_matte_model(const ModelRunArgs& args, OnnxEngine& engine,
                                                    bool use_cpu_fallback,
                                                    RunClock* clock = nullptr);

// "data:image/png;base64,..." of an 8-bit RGBA picture; Io "PNG overlay encode error: {}" when
// `rgba` does not hold width × height × 4 bytes or the encoder fails.
Result<std::string, EngineError> encode_png_data_url(std::span<const std::uint8_t> rgba,
                                                     std::uint32_t width, std::uint32_t height);

// The bilinear R, G, B (0..255) at a pixel position, clamped to the image.
std::array<float, 3> sample_rgb_bilinear(const ImageRgba8& image, float x, float y);

// Mean lid opening over the corner distance, in pixels of a width × height image, limited to
// 0.02..0.65; 0.28 when a corner is missing or the corners coincide.
float eye_aspect_ratio(std::span<const AiPoint> points, float width, float height,
                       std::size_t corner_a, std::size_t corner_b,
                       const std::array<std::pair<std::size_t, std::size_t>, 3>& lids);

// "[1, 18, 512, 512]".
std::string shape_text(std::span<const std::int64_t> shape);
std::string shape_text(std::span<const std::uint64_t> shape);

// ---- face landmarks and eye state ------------------------------------------------------------

// The crops the landmark model sees: one per candidate, or the default central crop.
std::vector<AlignedFaceCrop> landmark_crops(std::span<const FaceCandidate> candidates, float width,
                                            float height);

// One face from the landmark model's values (x, y, z per point) for a crop; none when fewer
// than 468 points came back. `face_index` numbers it; `presence` is its face presence.
std::optional<AiFaceDetection> face_from_landmarks(std::span<const float> values,
                                                   const AlignedFaceCrop& crop, float width,
                                                   float height, std::size_t face_index,
                                                   float presence);

Result<std::vector<AiFaceDetection>, EngineError> run_landmark_stage(
    OnnxEngine& engine, const ImageRgba8& image, const EnabledModel& model,
    std::span<const FaceCandidate> candidates, AiExecutionProvider& provider,
    RunClock* clock = nullptr);

// ---- face parsing ----------------------------------------------------------------------------

struct ParsingOutput {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> classes;
  std::string preview_url;
};

// The class of every pixel of a [1, C, OH, OW] output: the first largest channel (NaN never
// wins). `values` holds at least C × OH × OW values.
std::vector<std::uint8_t> parsing_argmax(std::span<const float> values, std::size_t channels,
                                         std::size_t oh, std::size_t ow);
// Pastes one crop's class map into the photo's parsing map.
void paste_parsing_crop(std::span<std::uint8_t> map, std::uint32_t pw, std::uint32_t ph,
                        std::span<const std::uint8_t> classes, std::uint32_t oh, std::uint32_t ow,
                        const FaceContextCrop& crop, float width, float height);
// The overlay colours of a class map.
std::vector<std::uint8_t> parsing_overlay(std::span<const std::uint8_t> classes);

Result<ParsingOutput, EngineError> run_parsing_stage(OnnxEngine& engine, const ImageRgba8& image,
                                                     const EnabledModel& model,
                                                     std::span<const AiFaceDetection> faces,
                                                     std::span<const FaceCandidate> candidates,
                                                     AiExecutionProvider& provider,
                                                     RunClock* clock = nullptr);

// ---- body pose -------------------------------------------------------------------------------

struct PoseInputSize {
  std::uint32_t rw = 1, rh = 1;    // the photo's resized size
  std::uint32_t pw = 32, ph = 32;  // padded to multiples of 32
};
PoseInputSize pose_input_size(std::uint32_t width, std::uint32_t height);

// The persons of the model's output (56 values each) that are sure enough.
std::vector<AiBodyPose> decode_poses(std::span<const float> values, const PoseInputSize& size,
                                     float width, float height);

Result<std::vector<AiBodyPose>, EngineError> run_pose_stage(OnnxEngine& engine,
                                                            const ImageRgba8& image,
                                                            const EnabledModel& model,
                                                            AiExecutionProvider& provider,
                                                            RunClock* clock = nullptr);

// ---- depth and subject matte -----------------------------------------------------------------

struct MapOutput {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
  std::string preview_url;
};

// Model input sizes: depth multiples of 14 in 140..518, long side 518; matte multiples of 32
// in 256..768, short side aiming at 512.
std::pair<std::uint32_t, std::uint32_t> depth_input_size(std::uint32_t width, std::uint32_t height);
std::pair<std::uint32_t, std::uint32_t> matte_input_size(std::uint32_t width, std::uint32_t height);

// The byte map and ramp preview of a depth output.
Result<MapOutput, EngineError> decode_depth(const ModelRunOutput& output);
// The matte at mask size for a width × height photo; `always_logits` for the fixed-size model.
Result<MapOutput, EngineError> decode_matte(const ModelRunOutput& output, bool always_logits,
                                            std::uint32_t width, std::uint32_t height);

Result<MapOutput, EngineError> run_depth_stage(OnnxEngine& engine, const ImageRgba8& image,
                                               const EnabledModel& model,
                                               AiExecutionProvider& provider,
                                               RunClock* clock = nullptr);
Result<MapOutput, EngineError> run_matte_stage(OnnxEngine& engine, const ImageRgba8& image,
                                               const EnabledModel& model,
                                               AiExecutionProvider& provider,
                                               RunClock* clock = nullptr);

}  // namespace zavren::provider_onnx_local
