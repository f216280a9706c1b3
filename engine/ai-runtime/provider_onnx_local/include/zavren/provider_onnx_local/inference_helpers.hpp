// Small pieces of the inference engine that need no model runtime: the face crop geometry the
// landmark and parsing stages sample from, the mappings of float model outputs to 8-bit masks,
// the layout check and flattening of n-dimensional arrays, the per-engine cache of built model
// sessions, and the reading of the graphics adapter query's output.
//
// Thread safety: the free functions are pure. A ModelSessionCache belongs to one engine and is
// used under the AI provider's lock (or by the worker's single thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::provider_onnx_local {

// ---- face crops -----------------------------------------------------------------------------

// x, y, w, h, five landmark points (x, y; 0 and 1 are the eye centres), score: fractions of the
// image's width (x) and height (y).
using RawFaceDetection = std::array<float, 15>;
// x, y, w, h in the same fractions.
using FaceBox = std::array<float, 4>;

struct AlignedFaceCrop {
  float cx = 0, cy = 0, side = 0, roll = 0, score = 0;  // pixels, radians
};
struct FaceContextCrop {
  float cx = 0, cy = 0, side = 0;  // pixels
};

// Centre (x + 0.5 w, y + 0.48 h) scaled, side 1.6 × the larger scaled box side, roll from the
// eye line when the eyes are more than 2 pixels apart (|dx| + |dy|), else 0.
std::vector<AlignedFaceCrop> face_aligned_crops(std::span<const RawFaceDetection> detections,
                                                float width, float height);
// Centre (x + 0.5 w, y + 0.42 h) scaled, side 2.4 × the larger scaled box side.
std::vector<FaceContextCrop> face_context_crops(std::span<const FaceBox> boxes, float width,
                                                float height);

// ---- value mappings -------------------------------------------------------------------------

// The finite values, in order.
std::vector<float> collect_finite_values(std::span<const float> values);
// (v - low) / range limited to 0..1; NaN stays NaN.
std::vector<float> normalize_to_unit_range(std::span<const float> values, float low, float range);
// v × 255 rounded half away from zero, limited to 0..255; NaN gives 0.
std::vector<std::uint8_t> floats_to_bytes(std::span<const float> values);

// ---- arrays ---------------------------------------------------------------------------------

inline constexpr std::string_view kNonContiguousArray =
    "Array has a non-contiguous layout and cannot be used to construct a Tensor";

// Whether sizes and strides (in elements) describe a row-major contiguous array. An array with
// an axis of size 0 passes.
bool is_row_major_contiguous(std::span<const std::size_t> shape,
                             std::span<const std::ptrdiff_t> strides);
// Every element of a strided view in row-major logical order (last axis fastest).
std::vector<float> dyn_array_to_vec(const float* data, std::span<const std::size_t> shape,
                                    std::span<const std::ptrdiff_t> strides);

// ---- graphics adapter query -------------------------------------------------------------------

// The parts of `text` between the separators, trimmed of Unicode white space; empty parts stay.
std::vector<std::string> collect_split_parts(std::string_view text, char separator = ',');

struct GpuMemoryReading {
  std::string name;
  std::optional<std::uint32_t> used_mb;
  std::uint32_t total_mb = 0;
  bool operator==(const GpuMemoryReading&) const = default;
};
// Reads "name, used, total" lines (no header, no units); keeps the device with the largest
// total (the first on a tie); lines with fewer than three parts or an unreadable total are
// skipped; an unreadable used value is unknown.
std::optional<GpuMemoryReading> choose_gpu_from_query(std::string_view output);

// ---- model sessions ---------------------------------------------------------------------------

// The built sessions of one engine by module id, each with the identity "<model path>:<SHA key>"
// it was built for.
template <class Session>
class ModelSessionCache {
 public:
  using Builder = std::function<Result<Session, contracts::EngineError>(const std::string& path)>;

  // The stored session when the identity matches; else builds one. A failed build releases
  // every cached session (to free device memory) and tries once more.
  Result<Session*, contracts::EngineError> get_or_create(const std::string& module_id,
                                                         const std::string& model_path,
                                                         const std::string& sha_key,
                                                         const Builder& build) {
    const std::string identity = model_path + ":" + sha_key;
    if (auto it = entries_.find(module_id); it != entries_.end() && it->second.first == identity) {
      return &it->second.second;
    }
    auto built = build(model_path);
    if (!built) {
      entries_.clear();
      built = build(model_path);
      if (!built) return Err(std::move(built).error());
    }
    entries_.insert_or_assign(module_id, std::make_pair(identity, std::move(built).value()));
    auto it = entries_.find(module_id);
    if (it == entries_.end()) {
      return Err(contracts::EngineError::Gpu("Session cache lookup failed"));
    }
    return &it->second.second;
  }

  // Replaces the module's session by one built on the CPU (after a GPU run failed).
  Result<Session*, contracts::EngineError> cpu_fallback(const std::string& module_id,
                                                        const std::string& model_path,
                                                        const std::string& sha_key,
                                                        const Builder& build_cpu) {
    entries_.erase(module_id);
    Session session = ZAVREN_TRY(build_cpu(model_path));
    entries_.insert_or_assign(module_id,
                              std::make_pair(model_path + ":" + sha_key, std::move(session)));
    auto it = entries_.find(module_id);
    if (it == entries_.end()) {
      return Err(contracts::EngineError::Gpu("CPU fallback session lookup failed"));
    }
    return &it->second.second;
  }

  // Releases the module's session; an absent id is no error.
  void remove(const std::string& module_id) { entries_.erase(module_id); }
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }
  // The session the map yields first, if any.
  const Session* first() const {
    return entries_.empty() ? nullptr : &entries_.begin()->second.second;
  }
  bool contains(const std::string& module_id) const { return entries_.count(module_id) > 0; }

 private:
  std::map<std::string, std::pair<std::string, Session>> entries_;
};

}  // namespace zavren::provider_onnx_local
