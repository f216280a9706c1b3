// The in-process inference engine on ONNX Runtime: the runtime library loaded at run time (the
// studio works without it and reports it missing), the process's runtime environment, the
// execution providers the engine may use, and the cache of model sessions by module id.
//
// Thread safety: none of its own. Every call needs exclusive use of the engine (the AI
// provider's lock in the studio, the request loop in the worker); a session returned by the
// cache stays valid until the next call on the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/provider_onnx_local/face_pose.hpp"
#include "zavren/provider_onnx_local/inference_helpers.hpp"

namespace zavren::provider_onnx_local {

using contracts::EngineError;

// What the loaded runtime library is.
struct OnnxRuntimeInfo {
  std::string library_path;
  std::string version;        // e.g. "1.30.0"
  std::uint32_t api_version;  // the function table in use
};

// The runtime library, loaded once per process; the error names the places looked at.
// Looked for beside the program, one folder up, in their "onnxruntime" folders, then (builds for
// development and tests only) in the build folder's. A file that another local user could have
// placed or changed (support::trusted_file) is passed over, never opened.
Result<OnnxRuntimeInfo, EngineError> load_onnx_runtime();
// The same from one given file (for checks of a particular library), under the same rule.
Result<OnnxRuntimeInfo, EngineError> load_onnx_runtime_from(const std::string& library_path);

inline constexpr std::string_view kOnnxRuntimeMissing = "No ONNX runtime available";

// Element types of model tensors, as the runtime numbers them.
enum class TensorElement : int { Float = 1, Int32 = 6, Other = -1 };

// A declared model input or output.
struct TensorInfo {
  std::string name;
  TensorElement element = TensorElement::Other;
  std::vector<std::int64_t> shape;  // -1 for a free dimension
};

// An input to a model run in row-major order: 32-bit floats, or 32-bit integers when `element`
// is Int32 (then `ints` holds the values).
struct InputTensor {
  std::string name;
  std::vector<std::int64_t> shape;
  std::span<const float> values;
  TensorElement element = TensorElement::Float;
  std::span<const std::int32_t> ints = {};
};

// Why a run failed: building an input value, or the run itself.
struct RunFailure {
  bool in_tensor = false;
  std::string text;       // the runtime's error text, or ours
  std::size_t input = 0;  // with in_tensor: the position of the input that could not be made
};

// The outputs of one run, in the session's declared order.
class RunOutputs {
 public:
  RunOutputs() = default;
  ~RunOutputs();
  RunOutputs(RunOutputs&& other) noexcept;
  RunOutputs& operator=(RunOutputs&& other) noexcept;

  std::size_t size() const { return names_.size(); }
  const std::string& name(std::size_t index) const { return names_[index]; }
  // The position of the output with exactly this name.
  std::optional<std::size_t> find(std::string_view name) const;
  // The output's values as floats, checked to be a float tensor in memory whose element count
  // matches its shape; valid while this object lives. Errors are Gpu errors with the runtime's
  // text, the inference errors of this engine.
  Result<std::span<const float>, contracts::EngineError> floats(std::size_t index) const;
  // Its shape.
  Result<std::vector<std::int64_t>, contracts::EngineError> shape(std::size_t index) const;

 private:
  friend class ModelSession;
  std::vector<std::string> names_;
  std::vector<void*> values_;  // runtime values, released with this object
};

// A loaded model.
class ModelSession {
 public:
  ModelSession() = default;
  ~ModelSession();
  ModelSession(ModelSession&& other) noexcept;
  ModelSession& operator=(ModelSession&& other) noexcept;

  const std::vector<TensorInfo>& inputs() const { return inputs_; }
  const std::vector<TensorInfo>& outputs() const { return outputs_; }
  // Runs with the named inputs and asks for every declared output. Shapes are checked against
  // the value counts before the runtime sees them; a model without outputs is refused.
  Result<RunOutputs, RunFailure> run(std::span<const InputTensor> inputs);

 private:
  friend class OnnxEngine;
  void* session_ = nullptr;
  std::vector<TensorInfo> inputs_;
  std::vector<TensorInfo> outputs_;
};

class OnnxEngine {
 public:
  struct Entry {
    ModelSession session;
    AiExecutionProvider provider = AiExecutionProvider::Cpu;
  };

  // Loads the runtime, takes the process's environment "ZavrenAIWorker" (telemetry off) and
  // finds the providers; logs the start-up.
  static Result<std::unique_ptr<OnnxEngine>, EngineError> init();
  ~OnnxEngine();
  OnnxEngine(const OnnxEngine&) = delete;
  OnnxEngine& operator=(const OnnxEngine&) = delete;

  const std::vector<AiExecutionProvider>& providers() const { return providers_; }
  const OnnxRuntimeInfo& runtime() const { return runtime_; }

  // The module's session for this model path and SHA key, built (or rebuilt) when needed; a
  // failed build empties the cache and is tried once more.
  Result<Entry*, EngineError> cached_model_session(const std::string& module_id,
                                                   const std::string& model_path,
                                                   const std::string& sha_key);
  // Replaces the module's session by a new CPU session.
  Result<Entry*, EngineError> cpu_fallback_session(const std::string& module_id,
                                                   const std::string& model_path,
                                                   const std::string& sha_key);
  // A session on the first provider that loads the model, not cached.
  Result<Entry, EngineError> build_model_session(const std::string& model_path);
  Result<ModelSession, EngineError> build_cpu_session(const std::string& model_path);
  void remove_cached_session(const std::string& module_id) { sessions_.remove(module_id); }
  void clear_session_cache() { sessions_.clear(); }
  std::size_t cached_sessions() const { return sessions_.size(); }
  // The provider of the first cached session, else the preferred provider.
  AiExecutionProvider engine_active_provider() const;

 private:
  OnnxEngine() = default;
  OnnxRuntimeInfo runtime_;
  std::vector<AiExecutionProvider> providers_;
  AiExecutionProvider active_provider_ = AiExecutionProvider::Cpu;
  ModelSessionCache<Entry> sessions_;
};

// The runtime's execution-provider names that the engine can use, mapped to providers in order
// of preference, CPU always last. Only providers the engine knows how to add are taken.
std::vector<AiExecutionProvider> engine_providers(std::span<const std::string> available);

}  // namespace zavren::provider_onnx_local
