/*
 * Builds the fixed catalogue of AI modules, plus the separate download source of the face detector
 * model. Two constant tables, one of sources and one of descriptive rows, are joined by index into
 * owning definitions on first use and then handed out as a read-only view. Lookup by id works on
 * whichever span the caller passes in, and a character check decides whether an id is a plain
 * name.
 */
#include "zavren/provider_onnx_local/module_registry.hpp"

#include <array>
#include <vector>

namespace zavren::provider_onnx_local {

namespace {

// Where each model comes from. The digests are those of the published files behind the
// addresses; an address whose file this build has not pinned stays without a digest, so that
// module is offered for import only and never installed unchecked.
struct Source {
  std::string_view url;
  std::string_view sha256;  // empty: not pinned by this build
};

constexpr std::string_view kHub = "https://huggingface.co/";

// Entry i belongs to row i of kRows, so both tables must be reordered or extended together;
// nothing but the position links them.
constexpr std::array<Source, 7> kModuleSources = {{
    {"onnx-community/mediapipe-face-landmarks/resolve/main/face_landmarks.onnx", ""},
    {"onnx-community/face-parsing-bisenet/resolve/main/resnet18.onnx", ""},
    {"Xenova/modnet/resolve/main/onnx/model.onnx", ""},
    {"Xenova/movenet-multipose-lightning/resolve/main/onnx/model.onnx", ""},
    {"onnx-community/depth-anything-v2-small/resolve/main/onnx/model.onnx", ""},
    {"opencv/inpainting_lama/resolve/main/inpainting_lama_2025jan.onnx", ""},
    {"opencv/deblurring_nafnet/resolve/main/deblurring_nafnet_2025may.onnx", ""},
}};

constexpr Source kFaceDetectorSource = {
    "opencv/face_detection_yunet/resolve/main/face_detection_yunet_2023mar.onnx",
    "7a9523b9b84d67a2e836d2e2263b83a0463abdf9ea7affd0c2f62c61a1aaa4a3"};

std::optional<std::string> url_of(const Source& s) {
  if (s.url.empty()) return std::nullopt;
  return std::string(kHub).append(s.url);
}
// An empty digest becomes nullopt, so a caller can tell an unpinned file from a pinned one without
// comparing strings.
std::optional<std::string> digest_of(const Source& s) {
  if (s.sha256.empty()) return std::nullopt;
  return std::string(s.sha256);
}

struct Row {
  std::string_view id;
  std::string_view key;  // "aiModules.<key>Name" / "aiModules.<key>Desc"
  std::string_view category;
  std::string_view license;
  std::uint32_t size_mb;
  std::uint8_t stage;
  bool needs_face_detector;
};

constexpr std::array<Row, 7> kRows = {{
    {"mediapipe_face_landmarker", "mediapipe", "portrait", "Apache-2.0 / MIT", 5, 4, true},
    {"bisenet_face_parsing", "bisenet", "portrait", "MIT", 51, 4, true},
    {"birefnet_subject_matte", "birefnet", "background", "Apache-2.0", 25, 4, false},
    {"rtmpose_body", "rtmpose", "posture", "Apache-2.0", 18, 4, false},
    {"depth_anything_v2_small", "depthV2", "optics", "Apache-2.0", 94, 4, false},
    {"lama_inpaint", "lama", "retouch", "Apache-2.0", 88, 6, false},
    {"nafnet_denoise", "nafnet", "rescue", "MIT", 87, 7, false},
}};

std::vector<ModuleDefinition> build_registry() {
  std::vector<ModuleDefinition> out;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const Row& r = kRows[i];
    ModuleDefinition d;
    d.download_url = url_of(kModuleSources[i]);
    d.expected_sha256 = digest_of(kModuleSources[i]);
    d.id = std::string(r.id);
    // The key mediapipe gives aiModules.mediapipeName here and aiModules.mediapipeDesc on the next
    // line.
    d.name_key = std::string("aiModules.").append(r.key).append("Name");
    d.description_key = std::string("aiModules.").append(r.key).append("Desc");
    d.category = std::string(r.category);
    d.license = std::string(r.license);
    d.filename = std::string(r.id).append(".onnx");
    d.expected_size_mb = r.size_mb;
    d.stage = r.stage;
    d.needs_face_detector = r.needs_face_detector;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

std::span<const ModuleDefinition> module_registry() {
  // Built once, on the first call, even when threads race for it, and not changed afterwards, so
  // the returned span stays valid until static destruction.
  static const std::vector<ModuleDefinition> registry = build_registry();
  return registry;
}

const FaceDetectorSource& face_detector_source() {
  static const FaceDetectorSource source = [] {
    FaceDetectorSource s;
    s.download_url = url_of(kFaceDetectorSource);
    s.expected_sha256 = digest_of(kFaceDetectorSource);
    return s;
  }();
  return source;
}

// The returned pointer refers into the caller's span and lives only as long as that storage. The
// comparison is exact and case-sensitive, and the first of any duplicate ids wins.
Result<const ModuleDefinition*, contracts::EngineError> find_module(
    std::span<const ModuleDefinition> registry, std::string_view id) {
  for (const ModuleDefinition& d : registry) {
    if (d.id == id) return &d;
  }
  return Err(
      contracts::EngineError::InvalidParameter(std::string("Unknown AI module: ").append(id)));
}

// Rejects the empty id and any character outside ASCII letters, digits, underscore and hyphen, so
// dots and slashes do not pass: lama_inpaint is accepted, ../lama is not.
bool is_safe_module_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace zavren::provider_onnx_local
