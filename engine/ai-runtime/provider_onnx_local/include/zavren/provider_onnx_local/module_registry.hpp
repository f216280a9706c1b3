// The fixed table of the seven optional AI modules and the face detector that the two face
// modules bring along. Each module is one ONNX model file kept at <models>/<id>/<id>.onnx.
//
// Download addresses and expected SHA-256 digests are settings of the build
// (module_sources.cpp): an entry without either can only be imported, never installed.
//
// Thread safety: the tables are constants; every function is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::provider_onnx_local {

struct ModuleDefinition {
  std::optional<std::string> download_url;
  std::optional<std::string> expected_sha256;  // 64 lowercase hexadecimal digits
  std::string id;
  std::string name_key;
  std::string description_key;
  std::string category;
  std::string license;
  std::string filename;
  std::uint32_t expected_size_mb = 0;
  std::uint8_t stage = 0;
  bool needs_face_detector = false;
};

// The model that the face modules work on; no module of its own (no record, no list entry).
struct FaceDetectorSource {
  std::string id = "yunet_face_detector";
  std::string filename = "face_detection_yunet_2023mar.onnx";
  std::optional<std::string> download_url;
  std::optional<std::string> expected_sha256;
};

// The build's seven entries in registry order: "mediapipe_face_landmarker",
// "bisenet_face_parsing", "birefnet_subject_matte", "rtmpose_body", "depth_anything_v2_small",
// "lama_inpaint", "nafnet_denoise".
std::span<const ModuleDefinition> module_registry();
// The build's face detector source.
const FaceDetectorSource& face_detector_source();

// The entry whose id equals `id` byte for byte, or InvalidParameter "Unknown AI module: {}".
Result<const ModuleDefinition*, contracts::EngineError> find_module(
    std::span<const ModuleDefinition> registry, std::string_view id);

// Ids become folder and file names: only ASCII letters, digits, '_' and '-', and not empty.
bool is_safe_module_id(std::string_view id);

}  // namespace zavren::provider_onnx_local
