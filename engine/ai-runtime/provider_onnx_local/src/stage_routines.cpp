// The routines the analysis stages share: input tensors, the depth and matte runners, PNG
// previews, bilinear sampling and the eye aspect ratio.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "timed_run.hpp"
#include "zavren/provider_onnx_local/analysis_stages.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::provider_onnx_local {

// The product is taken in 128 bits because two 32-bit sides times 4 can pass 64 bits and wrap to a
// small number. A buffer longer than needed is accepted.
bool rgba_buffer_fits(std::size_t bytes, std::uint32_t width, std::uint32_t height) {
  const unsigned __int128 needed = static_cast<unsigned __int128>(width) * height * 4;
  return needed <= bytes;
}

// Scales the image to w by h and returns it as three consecutive planes, red, green and blue,
// which is the {1, 3, height, width} order that run_single_input declares to the model. Alpha is
// dropped.
Result<std::vector<float>, EngineError> prepare_imagenet_tensor(const ImageRgba8& image,
                                                                std::uint32_t w, std::uint32_t h) {
  const std::span<const std::uint8_t> rgba = image.data();
  if (!rgba_buffer_fits(rgba.size(), image.width(), image.height())) {
    return Err(EngineError::InvalidParameter(std::string(kInvalidRgba)));
  }
  const std::size_t plane = static_cast<std::size_t>(w) * h;
  std::vector<float> tensor(3 * plane, 0.0f);
  // With nothing to sample the tensor goes back as it is: empty when the target has no area, all
  // zeros at the target size when the image has none.
  if (plane == 0 || image.width() == 0 || image.height() == 0) return tensor;
  // Cuts off any surplus bytes the size check let through; that check also keeps first() within
  // the buffer.
  const std::vector<std::uint8_t> scaled = resample_rgba_triangle(
      rgba.first(static_cast<std::size_t>(image.width()) * image.height() * 4), image.width(),
      image.height(), w, h);
  // The usual ImageNet channel means and deviations, for values scaled to 0..1. A red byte of 255
  // becomes (1 - 0.485) / 0.229, about 2.25, and a red byte of 0 about -2.12.
  constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
  constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
  for (std::size_t i = 0; i < plane; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Reads interleaved pixels and writes planes: the green of pixel 5 comes from scaled[21] and
      // goes to tensor[plane + 5].
      tensor[c * plane + i] = (static_cast<float>(scaled[i * 4 + c]) / 255.0f - kMean[c]) / kStd[c];
    }
  }
  return tensor;
}

namespace {

// What differs between the depth and matte runs: the id their session is requested under, and the
// prefixes that tell which step failed.
struct RunnerTexts {
  const char* module_id;
  const char* tensor_error;
  const char* run_error;
  const char* output_error;
};
constexpr RunnerTexts kDepthTexts{"depth_anything_v2_small", "DepthV2 tensor error: ",
                                  "DepthV2 inference error: ", "DepthV2 extract error: "};
constexpr RunnerTexts kMatteTexts{"birefnet_subject_matte", "Matting tensor error: ",
                                  "Matting inference error: ", "Matting extract error: "};

// Gets a session, runs it on the one input tensor and copies out the first output with its shape
// and the provider of the session used. The caller chooses the CPU fallback; a failed run is
// returned as an error and not retried here.
Result<ModelRunOutput, EngineError> run_single_input(const RunnerTexts& texts,
                                                     const ModelRunArgs& args, OnnxEngine& engine,
                                                     bool use_cpu_fallback, RunClock* clock) {
  OnnxEngine::Entry* entry =
      use_cpu_fallback
          ? ZAVREN_TRY(engine.cpu_fallback_session(texts.module_id, args.model_path, args.sha_key))
          : ZAVREN_TRY(engine.cached_model_session(texts.module_id, args.model_path, args.sha_key));
  // Height comes before width, matching the row-by-row planes of prepare_imagenet_tensor.
  const InputTensor input{
      args.input_name,
      {1, 3, static_cast<std::int64_t>(args.height), static_cast<std::int64_t>(args.width)},
      args.tensor};
  const RunOutputs outputs = ZAVREN_TRY(
      run_timed(entry->session, std::span(&input, 1), clock, texts.tensor_error, texts.run_error));
  const std::span<const float> values =
      ZAVREN_TRY(first_output_floats(outputs, texts.output_error));
  auto shape = outputs.shape(0);
  if (!shape) return Err(EngineError::Gpu(texts.output_error + shape.error().text()));
  ModelRunOutput out;
  for (std::int64_t d : *shape) out.shape.push_back(static_cast<std::uint64_t>(d));
  // `values` is only a view of the run's outputs, which end with this function, so the result
  // takes its own copy.
  out.values.assign(values.begin(), values.end());
  out.provider = entry->provider;
  return out;
}

}  // namespace

Result<ModelRunOutput, EngineError> run_depth_model(const ModelRunArgs& args, OnnxEngine& engine,
                                                    bool use_cpu_fallback, RunClock* clock) {
  return run_single_input(kDepthTexts, args, engine, use_cpu_fallback, clock);
}

Result<ModelRunOutput, EngineError> run_matte_model(const ModelRunArgs& args, OnnxEngine& engine,
                                                    bool use_cpu_fallback, RunClock* clock) {
  return run_single_input(kMatteTexts, args, engine, use_cpu_fallback, clock);
}

// ---- PNG ----------------------------------------------------------------------------------------

Result<std::string, EngineError> encode_png_data_url(std::span<const std::uint8_t> rgba,
                                                     std::uint32_t width, std::uint32_t height) {
  const auto fail = [](const std::string& why) {
    return EngineError::Io("PNG overlay encode error: " + why);
  };
  if (width == 0 || height == 0) return Err(fail("image has no pixels"));
  // PNG stores each side in 31 bits. The limit also keeps the byte count in the message below
  // within 64 bits.
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return Err(fail("image is too large"));
  // Unlike rgba_buffer_fits, this wants the exact size, so a buffer with surplus bytes is refused
  // too.
  if (static_cast<unsigned __int128>(width) * height * 4 != rgba.size()) {
    return Err(fail("buffer holds " + std::to_string(rgba.size()) + " bytes, not " +
                    std::to_string(static_cast<std::uint64_t>(width) * height * 4)));
  }
  raw_io::PngOptions options;
  options.compression_level = 1;
  auto png = raw_io::encode_png_rgba(rgba, width, height, options);
  if (!png) return Err(fail(png.error().text()));
  std::string url = "data:image/png;base64,";
  support::append_base64(url, *png);
  return url;
}

// ---- sampling -------------------------------------------------------------------------------

std::array<float, 3> sample_rgb_bilinear(const ImageRgba8& image, float x, float y) {
  const std::uint32_t w = image.width(), h = image.height();
  if (w == 0 || h == 0) return {0, 0, 0};
  // Points outside the image take the nearest edge pixel. A NaN passes through both min and max in
  // this argument order, so the lines below test for it and use coordinate 0.
  const float xc = std::min(std::max(x, 0.0f), static_cast<float>(w - 1));
  const float yc = std::min(std::max(y, 0.0f), static_cast<float>(h - 1));
  const auto ix = static_cast<std::uint32_t>(std::isnan(xc) ? 0.0f : std::floor(xc));
  const auto iy = static_cast<std::uint32_t>(std::isnan(yc) ? 0.0f : std::floor(yc));
  // On the last column or row the neighbour is the pixel itself, which keeps the reads inside the
  // image.
  const std::uint32_t ix1 = std::min(ix + 1, w - 1), iy1 = std::min(iy + 1, h - 1);
  const float fx = std::isnan(xc) ? 0.0f : xc - static_cast<float>(ix);
  const float fy = std::isnan(yc) ? 0.0f : yc - static_cast<float>(iy);
  const std::uint8_t* d = image.data().data();
  auto at = [&](std::uint32_t cx, std::uint32_t cy, int c) {
    return static_cast<float>(d[(static_cast<std::size_t>(cy) * w + cx) * 4 + c]);
  };
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    const float p00 = at(ix, iy, c), p10 = at(ix1, iy, c);
    const float p01 = at(ix, iy1, c), p11 = at(ix1, iy1, c);
    // Blends along x in both rows, then along y. With fx 0.25, a top pair of 100 and 140 gives
    // 110; if the bottom row gives 200 and fy is 0.5, the result is 155.
    const float top = p00 + (p10 - p00) * fx;
    const float bottom = p01 + (p11 - p01) * fx;
    out[c] = top + (bottom - top) * fy;
  }
  return out;
}

// Divides the mean distance of the three lid pairs by the distance between points a and b. Each
// axis is scaled by its own image side first, so an image that is not square does not skew the
// distances.
float eye_aspect_ratio(std::span<const AiPoint> pts, float width, float height, std::size_t a,
                       std::size_t b,
                       const std::array<std::pair<std::size_t, std::size_t>, 3>& lids) {
  const std::size_t n = pts.size();
  // 0.28 is the answer whenever the ratio cannot be measured: here for a missing corner point,
  // below for corners that nearly coincide.
  if (a >= n || b >= n) return 0.28f;
  auto dist = [&](std::size_t i, std::size_t j) {
    return std::hypot((pts[i][0] - pts[j][0]) * width, (pts[i][1] - pts[j][1]) * height);
  };
  const float h = dist(a, b);
  // Written as a negated comparison so that a NaN distance takes this branch as well.
  if (!(h >= 0.001f)) return 0.28f;
  float sum = 0.0f;
  // A pair with a missing point adds zero, while the divisor stays 3.
  for (const auto& [i, j] : lids) sum += (i < n && j < n) ? dist(i, j) : 0.0f;
  // Lid distances of 5, 6 and 7 over a corner distance of 20 give 18 / 3 / 20 = 0.3. Results
  // outside 0.02 to 0.65 are brought to the nearer bound.
  return std::clamp(sum / 3.0f / h, 0.02f, 0.65f);
}

namespace {
// Gives text such as "[1, 3, 518, 518]", or "[]" for an empty shape.
template <class T>
std::string list_text(std::span<const T> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}
}  // namespace

// Two overloads, because shapes are signed in the runtime's interface and unsigned in
// ModelRunOutput.
std::string shape_text(std::span<const std::int64_t> shape) {
  return list_text(shape);
}
std::string shape_text(std::span<const std::uint64_t> shape) {
  return list_text(shape);
}

}  // namespace zavren::provider_onnx_local
