#include <algorithm>
#include <cmath>
#include <limits>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/face_pose.hpp"
#include "zavren/provider_onnx_local/mask_cache.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::provider_onnx_local {

namespace json = contracts::json;

std::string_view label(AiExecutionProvider provider) {
  switch (provider) {
    case AiExecutionProvider::Cuda:
      return "NVIDIA CUDA GPU";
    case AiExecutionProvider::DirectMl:
      return "DirectML GPU (DX12)";
    case AiExecutionProvider::CoreMl:
      return "Apple CoreML";
    case AiExecutionProvider::Cpu:
      break;
  }
  return "CPU (AVX2)";
}

void write_json(json::Writer& w, const AiFaceDetection& face) {
  json::Codec<AiFaceDetection>::write(w, face);
}
void write_json(json::Writer& w, const AiBodyPose& pose) {
  json::Codec<AiBodyPose>::write(w, pose);
}
void write_json(json::Writer& w, AiExecutionProvider provider) {
  json::Codec<AiExecutionProvider>::write(w, provider);
}

// ---- mask pack -----------------------------------------------------------------------------

std::uint8_t MapGrid::at_normalized(float u, float v) const {
  const float cu = std::isfinite(u) ? std::clamp(u, 0.0f, 1.0f) : 0.0f;
  const float cv = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
  const std::uint32_t width = cells_.width(), height = cells_.height();
  const auto x = std::min<std::uint32_t>(static_cast<std::uint32_t>(cu * static_cast<float>(width)),
                                         width - 1);
  const auto y = std::min<std::uint32_t>(
      static_cast<std::uint32_t>(cv * static_cast<float>(height)), height - 1);
  return cells_.at(x, y)[0];
}

namespace {
std::optional<MapGrid> checked_map(std::uint32_t w, std::uint32_t h,
                                   const std::vector<std::uint8_t>& cells) {
  if (w == 0 || h == 0 || cells.size() != std::uint64_t{w} * h) return std::nullopt;
  return MapGrid{contracts::plane_view(std::span<const std::uint8_t>(cells), w, h)};
}
}  // namespace

std::optional<MapGrid> AiVisionMaskPack::parsing_map() const {
  return checked_map(parsing_w, parsing_h, parsing_classes);
}
std::optional<MapGrid> AiVisionMaskPack::matte_map() const {
  return checked_map(matte_w, matte_h, subject_matte);
}
std::optional<MapGrid> AiVisionMaskPack::depth_map_grid() const {
  return checked_map(depth_w, depth_h, depth_map);
}

std::string AiVisionMaskPack::write_json() const {
  return json::to_json_text(*this);
}

json::JsonResult<AiVisionMaskPack> AiVisionMaskPack::read_json(std::string_view text) {
  return json::read_json_text<AiVisionMaskPack>(text);
}

Result<std::string, std::string> AiVisionMaskPack::to_gz_b64() const {
  const std::string text = write_json();
  std::vector<std::uint8_t> packed =
      ZAVREN_TRY(gzip_member(std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                             1));
  return support::encode_base64(packed);
}

namespace {
// The largest decompressed pack text taken: the three maps at their largest grids come to under
// a million numbers of at most four characters, plus the faces and poses.
constexpr std::size_t kMaxPackText = std::size_t{64} << 20;
}  // namespace

std::optional<AiVisionMaskPack> AiVisionMaskPack::from_gz_b64(std::string_view text) {
  auto bytes = support::decode_base64(text);
  if (!bytes) return std::nullopt;
  // One gzip member; anything after it is not read.
  auto plain = read_gzip(*bytes, kMaxPackText);
  if (!plain) return std::nullopt;
  auto pack =
      read_json(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!pack) return std::nullopt;
  return std::move(*pack);
}

namespace {
// Rounds half away from zero.
std::uint32_t round_side(float v) {
  return static_cast<std::uint32_t>(std::round(v));
}
}  // namespace

GridSize analysis_grid_size(std::uint32_t image_width, std::uint32_t image_height, float limit) {
  const float w = static_cast<float>(image_width);
  const float h = static_cast<float>(image_height);
  const float s = std::min(1.0f, limit / std::max({w, h, 1.0f}));
  return GridSize{std::max(round_side(w * s), 16u), std::max(round_side(h * s), 16u)};
}

std::vector<std::uint8_t> stretch_depth(std::span<const float> output) {
  std::vector<float> finite;
  finite.reserve(output.size());
  for (float v : output) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  std::vector<std::uint8_t> bytes(output.size(), 0);
  if (finite.empty()) return bytes;
  std::sort(finite.begin(), finite.end());
  const float n = static_cast<float>(finite.size());
  const auto lo_index = static_cast<std::size_t>(std::floor(0.02f * n));
  const auto hi_index =
      std::min(static_cast<std::size_t>(std::floor(0.98f * n)), finite.size() - 1);
  const float lo = finite[std::min(lo_index, finite.size() - 1)];
  const float hi = finite[hi_index];
  const float range = std::max(hi - lo, 0.00001f);
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (!std::isfinite(output[i])) continue;
    const float v = std::clamp((output[i] - lo) / range, 0.0f, 1.0f);
    bytes[i] = static_cast<std::uint8_t>(std::round(v * 255.0f));
  }
  return bytes;
}

// ---- analysis result -----------------------------------------------------------------------

std::string AiPhotoAnalysisResult::write_json() const {
  return json::to_json_text(*this);
}

json::JsonResult<AiPhotoAnalysisResult> AiPhotoAnalysisResult::read_json(std::string_view text) {
  return json::read_json_text<AiPhotoAnalysisResult>(text);
}

json::JsonResult<AiPhotoAnalysisResult> AiPhotoAnalysisResult::read_content(
    const json::Value& value) {
  return json::read_json_value<AiPhotoAnalysisResult>(value);
}

std::string engine_source_for(AiExecutionProvider provider) {
  std::string out = "ONNX Runtime 1.31 \u00b7 ";
  out.append(label(provider));
  return out;
}

std::string stage_warning(std::string_view module_id, std::string_view error_text) {
  struct Stage {
    std::string_view id;
    std::string_view name;
  };
  static constexpr Stage kStages[] = {
      {"yunet_face_detector", "YuNet Face Detector"},
      {"mediapipe_face_landmarker", "MediaPipe Face"},
      {"bisenet_face_parsing", "BiSeNet 19-Zone Parsing"},
      {"rtmpose_body", "Body Pose (MoveNet)"},
      {"depth_anything_v2_small", "Depth Anything V2"},
      {"birefnet_subject_matte", "BiRefNet Subject Matte"},
  };
  std::string out(module_id);
  for (const Stage& s : kStages) {
    if (s.id == module_id) out.assign(s.name);
  }
  out.append(": ");
  out.append(error_text);
  return out;
}

}  // namespace zavren::provider_onnx_local

namespace zavren::contracts::json {

template struct RecordIo<provider_onnx_local::AiFaceDetection>;
template struct RecordIo<provider_onnx_local::AiBodyPose>;
template struct RecordIo<provider_onnx_local::AiVisionMaskPack>;
template struct RecordIo<provider_onnx_local::detail::AnalysisResultMembers>;

}  // namespace zavren::contracts::json
