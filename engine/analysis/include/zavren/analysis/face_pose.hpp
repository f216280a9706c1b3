// The small records of a photo analysis: one detected face, one detected body pose and the ONNX
// Runtime execution provider a model ran on, with their JSON forms.
//
// Coordinates are fractions of the analysed image's width (x) and height (y), origin at the
// top-left corner, y downwards; "left" and "right" are as seen in the image.
//
// Thread safety: plain values; every operation is const and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/read_helpers.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/json/writer.hpp"

namespace zavren::analysis {

// A point [x, y] in image fractions.
using AiPoint = std::array<float, 2>;
// A body keypoint [x, y, score].
using AiKeypoint = std::array<float, 3>;

enum class AiExecutionProvider : std::uint8_t { Cuda, DirectMl, CoreMl, Cpu };

// "NVIDIA CUDA GPU", "DirectML GPU (DX12)", "Apple CoreML", "CPU (AVX2)".
std::string_view label(AiExecutionProvider provider);

// Landmark indices of the face mesh with iris points.
inline constexpr std::size_t kLeftIrisLandmark = 468;
inline constexpr std::size_t kRightIrisLandmark = 473;

struct AiFaceDetection {
  std::uint64_t face_index = 0;  // position in its list, from 0
  std::string label;             // "Person {faceIndex + 1}"
  std::array<float, 4> bbox{};   // x, y, width, height
  float confidence = 0.0f;       // 0..1
  float left_eye_ear = 0.0f;     // eye aspect ratios
  float right_eye_ear = 0.0f;
  bool eyes_closed = false;
  std::vector<AiPoint> landmarks2d;  // 468 mesh points, then optionally 10 iris points
  AiPoint left_iris{};
  AiPoint right_iris{};

  bool operator==(const AiFaceDetection&) const = default;
};

// The body keypoint order: 0 nose, 1/2 eyes, 3/4 ears, 5/6 shoulders, 7/8 elbows, 9/10 wrists,
// 11/12 hips, 13/14 knees, 15/16 ankles (left, then right of the person).
struct AiBodyPose {
  std::uint64_t person_index = 0;
  std::vector<AiKeypoint> keypoints;
  float shoulder_tilt_deg = 0.0f;
  float head_tilt_deg = 0.0f;

  bool operator==(const AiBodyPose&) const = default;
};

// Writes and reads of the records as parts of a larger text or tree. `read_json` reads one value
// at the reader's position (errors with line and column); `read_content` reads a kept value tree
// (errors without position).
void write_json(contracts::json::Writer& w, const AiFaceDetection& face);
void write_json(contracts::json::Writer& w, const AiBodyPose& pose);
void write_json(contracts::json::Writer& w, AiExecutionProvider provider);

}  // namespace zavren::analysis

namespace zavren::contracts::json {

template <>
struct RecordJson<analysis::AiFaceDetection> {
  using R = analysis::AiFaceDetection;
  static constexpr std::string_view name = "AiFaceDetection";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::face_index>("faceIndex", Presence::Required),
      field<&R::label>("label", Presence::Required),
      field<&R::bbox>("bbox", Presence::Required),
      field<&R::confidence>("confidence", Presence::Required),
      field<&R::left_eye_ear>("leftEyeEar", Presence::Required),
      field<&R::right_eye_ear>("rightEyeEar", Presence::Required),
      field<&R::eyes_closed>("eyesClosed", Presence::Required),
      field<&R::landmarks2d>("landmarks2d", Presence::Required),
      field<&R::left_iris>("leftIris", Presence::Required),
      field<&R::right_iris>("rightIris", Presence::Required),
  };
};

template <>
struct RecordJson<analysis::AiBodyPose> {
  using R = analysis::AiBodyPose;
  static constexpr std::string_view name = "AiBodyPose";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::person_index>("personIndex", Presence::Required),
      field<&R::keypoints>("keypoints", Presence::Required),
      field<&R::shoulder_tilt_deg>("shoulderTiltDeg", Presence::Required),
      field<&R::head_tilt_deg>("headTiltDeg", Presence::Required),
  };
};

// The provider reads from a string ("cpu") or from a one-member object with a null value
// ({"cpu":null}). A stored text is stricter than a kept tree: there, any other value, an empty
// object or a second member stops the reader with "expected value", while a tree also accepts an
// empty object as the member's value ({"cpu":{}}).
template <>
struct Codec<analysis::AiExecutionProvider> {
  using E = analysis::AiExecutionProvider;
  static constexpr std::array<std::string_view, 4> names = {"cuda", "direct_ml", "core_ml", "cpu"};

  template <class Source>
  static JsonResult<E> variant(Source& src, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<E>(i);
    }
    return Err(src.error(unknown_variant_message(name, names.data(), names.size())));
  }

  template <class Source>
  static JsonResult<void> read(Source& src, E& out) {
    constexpr bool text = std::is_same_v<Source, TextReader>;
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind == ValueKind::String) {
      std::string_view name = ZAVREN_TRY(src.read_string());
      out = ZAVREN_TRY(variant(src, name));
      return {};
    }
    if (kind != ValueKind::Object) {
      if constexpr (text) return Err(src.error("expected value"));
      return detail::invalid_type(src, "string or map");
    }
    if constexpr (!text) {
      if (auto size = src.container_size(); size && *size != 1) {
        ZAVREN_TRY(src.skip_value());
        return Err(src.error(invalid_value_message("map", "map with a single key")));
      }
    }
    bool has_member = ZAVREN_TRY(src.begin_object());
    if (!has_member) {
      if constexpr (text) return Err(src.error("expected value"));
      return Err(src.error(invalid_value_message("map", "map with a single key")));
    }
    std::string_view name = ZAVREN_TRY(src.read_key());
    E value = ZAVREN_TRY(variant(src, name));
    ValueKind content = ZAVREN_TRY(src.peek());
    if (content == ValueKind::Null) {
      ZAVREN_TRY(src.read_null());
    } else if (!text && content == ValueKind::Object && src.container_size() == 0) {
      ZAVREN_TRY(src.skip_value());
    } else {
      return detail::invalid_type(src, "unit");
    }
    bool more = ZAVREN_TRY(src.next_member());
    if (more) {
      if constexpr (text) return Err(src.error("expected value"));
      return Err(src.error(invalid_value_message("map", "map with a single key")));
    }
    out = value;
    return {};
  }
  static void write(Writer& w, E v) { w.string(names[static_cast<std::size_t>(v)]); }
};

template <>
struct PageForm<analysis::AiExecutionProvider> {
  static constexpr PageType type =
      page_enum_form("AiExecutionProvider", Codec<analysis::AiExecutionProvider>::names);
};

// Compiled once, in analysis_records.cpp.
extern template struct RecordIo<analysis::AiFaceDetection>;
extern template struct RecordIo<analysis::AiBodyPose>;

}  // namespace zavren::contracts::json
