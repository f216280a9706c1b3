// The supervisor the studio runs with: models run in the worker program "zavren-ai-worker"
// when it can be found, started and answers a ping, else in the studio's own process.
//
// Every operation first makes sure one of the two is ready (ensure_worker): a held worker whose
// process still runs is trusted without a ping; one that has ended is noticed, logged and
// replaced. A worker that cannot be found, started or pinged leaves the models to the
// in-process engine, which is kept until a worker starts or the supervisor stops.
//
// Each exchange with the worker (one request line written, one reply line read) has a time
// limit by kind of request. A worker that misses it is killed and waited for, its record is
// dropped, and the operation fails with "AI worker stdout read error: timed out" (or the write
// error when the request could not be written in time), so a hung worker cannot hold the AI
// lock, and with it the previews, for longer than the limit. A worker whose output ends (or
// whose input closes) during an exchange is waited for and dropped at once, so the next
// operation starts a new one. Every worker that is killed is also waited for.
//
// Thread safety: none of its own; the provider's supervisor lock serialises every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/provider_onnx_local/worker_reply.hpp"
#include "zavren/provider_onnx_local/worker_request.hpp"
#include "zavren/provider_onnx_local/worker_supervisor.hpp"

namespace zavren::provider_onnx_local {

// How long the worker may take to answer, by kind of request.
struct WorkerTimeLimits {
  std::chrono::milliseconds ping{std::chrono::seconds(20)};
  std::chrono::milliseconds analyze{std::chrono::minutes(10)};
  std::chrono::milliseconds image{std::chrono::minutes(15)};  // LaMa and NAFNet
  std::chrono::milliseconds verify{std::chrono::minutes(2)};
  std::chrono::milliseconds unload{std::chrono::seconds(10)};
  std::chrono::milliseconds shutdown{std::chrono::seconds(3)};
};

struct ProcessSupervisorOptions {
  // Where the worker program is; nothing: none (models run in process).
  std::function<std::optional<std::filesystem::path>()> locate = find_worker_program;
  WorkerTimeLimits limits;
  // Makes the in-process engine.
  std::function<Result<std::unique_ptr<OnnxEngine>, EngineError>()> make_engine = [] {
    return OnnxEngine::init();
  };
};

class ProcessSupervisor : public WorkerSupervisor {
 public:
  explicit ProcessSupervisor(ProcessSupervisorOptions options = {});
  ~ProcessSupervisor() override;

  Result<AiPhotoAnalysisResult, EngineError> analyze_photo(
      const std::string& fingerprint, const ImageRgba8& image,
      const std::vector<EnabledModel>& models) override;
  Result<ImageRgba8, EngineError> inpaint_lama(const ImageRgba8& image,
                                               std::span<const std::uint8_t> mask,
                                               const std::string& model_path,
                                               const std::string& sha_key) override;
  Result<ImageRgba8, EngineError> denoise_nafnet(const ImageRgba8& image, float strength,
                                                 std::uint32_t max_tile,
                                                 const std::string& model_path,
                                                 const std::string& sha_key) override;
  Result<void, EngineError> verify_model(const std::string& model_path) override;
  // The provider the model's session was built on.
  Result<AiExecutionProvider, EngineError> verify_model_provider(const std::string& model_path);
  void unload_module(const std::string& module_id) override;
  AiRuntimeStatus query_status(bool ensure_worker, std::string models_dir,
                               std::uint64_t cache_entries, std::uint64_t cache_bytes) override;
  void stop_worker() override;

  // True: a worker is ready; false: the in-process engine is to be used; or the engine's error
  // when neither is available.
  Result<bool, EngineError> ensure_worker();
  bool holds_worker() const { return worker_ != nullptr; }
  bool holds_engine() const { return engine_ != nullptr; }
  // The held worker's process id as the system knows it.
  std::optional<std::uint32_t> worker_process_id() const;

  // One request and its reply with the held worker (kind Gpu errors); kills and drops the
  // worker when it does not answer within `limit`.
  Result<WorkerResponse, EngineError> worker_exchange(const WorkerRequest& request,
                                                      std::chrono::milliseconds limit);

 private:
  struct WorkerProcess;
  Result<ImageRgba8, EngineError> image_reply(WorkerResponse reply, std::string_view model,
                                              std::string_view unexpected);

  // The same with the pixel bytes of an analyze request's image (whose "rgba_b64" is empty),
  // written as that member's base64 text straight into the request line.
  Result<WorkerResponse, EngineError> worker_exchange(const WorkerRequest& request,
                                                      std::span<const std::uint8_t> image,
                                                      std::chrono::milliseconds limit);
  // A request text done with: kept for the next request when it is no larger than a
  // working-size photo's, so analysing photo after photo maps no new pages for it.
  void keep_text(std::string& kept, std::string&& done);

  ProcessSupervisorOptions options_;
  std::unique_ptr<WorkerProcess> worker_;
  std::unique_ptr<OnnxEngine> engine_;
  std::string line_buffer_;
};

}  // namespace zavren::provider_onnx_local
