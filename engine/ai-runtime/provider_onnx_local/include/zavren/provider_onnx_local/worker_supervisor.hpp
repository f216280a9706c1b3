// The holder of the AI worker process and the in-process inference engine, reached only under
// the AI provider's supervisor lock.
//
// This base is the supervisor of a studio that has neither: no worker program is started and no
// inference runtime is loaded, so every model run answers that no engine is available, the model
// check answers that no runtime is available, unloading and stopping do nothing, and the status
// reports a worker that is not running. The worker process and the runtime-backed engine
// override these operations.
//
// Thread safety: none of its own; the provider's lock serialises every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/module_records.hpp"
#include "zavren/provider_onnx_local/module_selections.hpp"

namespace zavren::provider_onnx_local {

using contracts::EngineError;
using contracts::ImageRgba8;

class WorkerSupervisor {
 public:
  WorkerSupervisor() = default;
  virtual ~WorkerSupervisor() = default;
  WorkerSupervisor(const WorkerSupervisor&) = delete;
  WorkerSupervisor& operator=(const WorkerSupervisor&) = delete;

  // The analysis of one photo with the listed models; `fingerprint` becomes its photoHash.
  virtual Result<AiPhotoAnalysisResult, EngineError> analyze_photo(
      const std::string& fingerprint, const ImageRgba8& image,
      const std::vector<EnabledModel>& models);
  virtual Result<ImageRgba8, EngineError> inpaint_lama(const ImageRgba8& image,
                                                       std::span<const std::uint8_t> mask,
                                                       const std::string& model_path,
                                                       const std::string& sha_key);
  virtual Result<ImageRgba8, EngineError> denoise_nafnet(const ImageRgba8& image, float strength,
                                                         std::uint32_t max_tile,
                                                         const std::string& model_path,
                                                         const std::string& sha_key);
  // Whether the model file loads.
  virtual Result<void, EngineError> verify_model(const std::string& model_path);
  // Releases the module's session; never starts a worker, never fails.
  virtual void unload_module(const std::string& module_id);
  // Where inference runs; `ensure_worker` first makes sure a worker or engine exists.
  virtual AiRuntimeStatus query_status(bool ensure_worker, std::string models_dir,
                                       std::uint64_t cache_entries, std::uint64_t cache_bytes);
  // Stops the worker and releases the in-process engine; never fails.
  virtual void stop_worker();
};

// The worker program "zavren-ai-worker" beside the running program or one folder up.
std::optional<std::filesystem::path> find_worker_program();
// The same search beside the program `exe`, giving the program's resolved path. A file that
// another user could have put there or changed (support::trusted_file: it or a folder above it
// owned by someone other than this user or the system, or writable by others) is passed over:
// starting it would run that user's code as this one.
std::optional<std::filesystem::path> find_worker_program_beside(const std::filesystem::path& exe);

}  // namespace zavren::provider_onnx_local
