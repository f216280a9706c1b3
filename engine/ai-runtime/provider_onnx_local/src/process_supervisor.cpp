#include "zavren/provider_onnx_local/process_supervisor.hpp"

#include <unistd.h>

#include <span>
#include <utility>

#include "zavren/contracts/utf8.hpp"
#include "zavren/provider_onnx_local/analysis_pipeline.hpp"
#include "zavren/provider_onnx_local/image_models.hpp"
#include "zavren/provider_onnx_local/module_manager.hpp"
#include "zavren/support/base64.hpp"
#include "zavren/support/logging.hpp"
#include "zavren/support/process_launch.hpp"
#include "zavren/support/trusted_path.hpp"

namespace zavren::provider_onnx_local {

namespace {

constexpr std::string_view kUnavailable = "AI worker unavailable";
constexpr std::string_view kNoRuntime = "No ONNX runtime available";
constexpr std::string_view kTooLong = "line too long";
// The largest request text kept for the next request: a 2560-pixel photo's base64 text is
// about 23 MB.
constexpr std::size_t kKeptTextBytes = std::size_t{32} << 20;

std::string_view debug_name(AiExecutionProvider p) {
  switch (p) {
    case AiExecutionProvider::Cuda:
      return "Cuda";
    case AiExecutionProvider::DirectMl:
      return "DirectMl";
    case AiExecutionProvider::CoreMl:
      return "CoreMl";
    case AiExecutionProvider::Cpu:
      break;
  }
  return "Cpu";
}

spdlog::logger& supervisor_log() {
  return support::logger(support::LogTarget::WorkerSupervisor);
}

// The bytes of a request's long texts (the writer adds little around them).
std::size_t text_bytes(const worker_request::Analyze& r) {
  std::size_t n = r.photo_hash.size() + r.rgba_b64.size();
  for (const EnabledModel& m : r.enabled_models) {
    n += m.module_id.size() + m.model_path.size() + m.sha_key.size() + 16;
  }
  return n;
}
std::size_t text_bytes(const worker_request::InpaintLama& r) {
  return r.rgba_b64.size() + r.mask_b64.size() + r.model_path.size() + r.sha_key.size();
}
std::size_t text_bytes(const worker_request::DenoiseNafnet& r) {
  return r.rgba_b64.size() + r.model_path.size() + r.sha_key.size();
}
template <class R>
std::size_t text_bytes(const R&) {
  return 0;
}

// The longest reply line a request can have: an image model answers with an image of the
// request's size, so its line is about as long as the request's image text. A worker that goes
// on writing past that is out of the conversation and would otherwise fill the studio's memory.
std::size_t longest_reply(const worker_request::InpaintLama& r) {
  return r.rgba_b64.size() + 4096;
}
std::size_t longest_reply(const worker_request::DenoiseNafnet& r) {
  return r.rgba_b64.size() + 4096;
}
template <class R>
std::size_t longest_reply(const R&) {
  return static_cast<std::size_t>(-1);
}

EngineError gpu(std::string message) {
  return EngineError::Gpu(std::move(message));
}

// Writes the base64 text of `bytes` into `line`, a compact analyze request written with an
// empty "rgba_b64", as that member's value: the photo's text (23 MB for a 2560-pixel photo) is
// made once, in place, instead of being made apart and then copied into the line. The member is
// the line's first `,"rgba_b64":""`: a quotation mark inside a JSON string is always escaped,
// so no string holds that text, and the members before it (the fingerprint, the size) hold no
// object of their own.
void fill_image_text(std::string& line, std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kEmpty = R"(,"rgba_b64":"")";
  const std::size_t at = line.find(kEmpty);
  if (at == std::string::npos) return;               // not an analyze request: nothing to fill
  const std::size_t value = at + kEmpty.size() - 1;  // the closing quotation mark
  const std::string rest = line.substr(value);       // the quotation mark and the members after
  line.resize(value);
  support::append_base64(line, bytes);
  line += rest;
}

}  // namespace

struct ProcessSupervisor::WorkerProcess {
  explicit WorkerProcess(support::ChildProcess c) : child(std::move(c)) {}
  support::ChildProcess child;
  std::uint32_t pid = 0;
  AiExecutionProvider active_provider = AiExecutionProvider::Cpu;
  std::vector<AiExecutionProvider> available_providers;
  std::string ort_version;
};

ProcessSupervisor::ProcessSupervisor(ProcessSupervisorOptions options)
    : options_(std::move(options)) {
  support::ignore_broken_pipe_signal();
}

ProcessSupervisor::~ProcessSupervisor() {
  stop_worker();
}

std::optional<std::uint32_t> ProcessSupervisor::worker_process_id() const {
  if (!worker_ || worker_->child.pid() < 0) return std::nullopt;
  return static_cast<std::uint32_t>(worker_->child.pid());
}

Result<WorkerResponse, EngineError> ProcessSupervisor::worker_exchange(
    const WorkerRequest& request, std::chrono::milliseconds limit) {
  return worker_exchange(request, {}, limit);
}

Result<WorkerResponse, EngineError> ProcessSupervisor::worker_exchange(
    const WorkerRequest& request, std::span<const std::uint8_t> image,
    std::chrono::milliseconds limit) {
  if (!worker_) return Err(gpu("Isolated AI worker terminated unexpectedly"));
  // Sized for the request's texts at once: an image line is over a hundred megabytes, and
  // growing to it by doubling would hold up to twice that.
  std::string line = std::exchange(line_buffer_, {});
  line.clear();
  line.reserve(128 + std::visit([](const auto& r) { return text_bytes(r); }, request) +
               (image.size() + 2) / 3 * 4);
  write_worker_request(line, request);
  if (!image.empty()) fill_image_text(line, image);
  line.push_back('\n');
  const support::Deadline deadline = support::deadline_in(limit);
  // A worker that misses the deadline is out of step with the conversation: it is killed,
  // waited for and forgotten, and the next operation starts a new one.
  const auto abandon = [this] {
    worker_->child.kill_and_wait();
    worker_.reset();
  };
  // A worker whose pipes have closed has ended (or is ending): it is waited for and forgotten
  // here, so the next operation starts a new one instead of racing the process's exit.
  const auto gone = [this] {
    supervisor_log().warn("Isolated zavren-ai-worker exited unexpectedly; respawning cleanly");
    worker_->child.kill_and_wait();
    worker_.reset();
  };
  if (auto written = worker_->child.write_all(line, deadline); !written) {
    if (written.error().text() == support::kTimedOut) {
      abandon();
    } else {
      gone();
    }
    return Err(gpu("AI worker stdin write error: " + written.error().text()));
  }
  keep_text(line_buffer_, std::move(line));
  auto read = worker_->child.read_line(
      deadline, std::visit([](const auto& r) { return longest_reply(r); }, request));
  if (!read) {
    if (read.error().text() == support::kTimedOut || read.error().text() == kTooLong) abandon();
    return Err(gpu("AI worker stdout read error: " + read.error().text()));
  }
  // Every reply ends with its line feed: a line without one was cut short by the end of the
  // worker's output, so the worker is gone even when the part that arrived reads as a reply.
  if (read->empty() || read->back() != '\n') {
    gone();
    return Err(gpu("Isolated AI worker terminated unexpectedly"));
  }
  if (!contracts::is_valid_utf8(*read)) {
    return Err(gpu("AI worker stdout read error: stream did not contain valid UTF-8"));
  }
  auto reply = parse_worker_response(*read);
  if (!reply) return Err(gpu("AI worker decode error: " + reply.error().to_string()));
  return std::move(reply).value();
}

Result<bool, EngineError> ProcessSupervisor::ensure_worker() {
  if (worker_) {
    if (!worker_->child.has_exited()) return true;
    supervisor_log().warn("Isolated zavren-ai-worker exited unexpectedly; respawning cleanly");
    worker_.reset();
  }
  std::optional<std::filesystem::path> exe = options_.locate ? options_.locate() : std::nullopt;
  // Whatever the search found, only a program no other local user can have placed or changed
  // runs; without one the analysis stays in this process.
  if (exe) {
    auto trusted = support::trusted_file(*exe);
    if (trusted) {
      exe = std::move(trusted).value();
    } else {
      supervisor_log().warn("Not starting {}: {}", exe->string(), trusted.error().text());
      exe.reset();
    }
  }
  if (exe) {
    // Requests and replies cross standard input and output; standard error goes nowhere.
    if (auto child = support::launch_process(*exe, {},
                                             {.stdin_stream = support::ChildStream::Pipe,
                                              .stdout_stream = support::ChildStream::Pipe})) {
      worker_ = std::make_unique<WorkerProcess>(std::move(child).value());
      auto reply = worker_exchange(worker_request::Ping{}, options_.limits.ping);
      auto* pong = reply ? std::get_if<worker_reply::Pong>(&*reply) : nullptr;
      if (pong != nullptr && worker_) {
        worker_->pid = pong->pid;
        worker_->active_provider = pong->active_provider;
        worker_->available_providers = std::move(pong->available_providers);
        worker_->ort_version = std::move(pong->ort_version);
        supervisor_log().info(
            "Spawned isolated zavren-ai-worker process cleanly pid={} provider={}", worker_->pid,
            debug_name(worker_->active_provider));
        engine_.reset();
        return true;
      }
      // Killed and waited for, so the failed start leaves no process behind.
      if (worker_) worker_->child.kill_and_wait();
      worker_.reset();
    }
  }
  if (!engine_) {
    engine_ = ZAVREN_TRY(options_.make_engine());
  }
  return false;
}

void ProcessSupervisor::keep_text(std::string& kept, std::string&& done) {
  std::string text = std::move(done);
  if (text.capacity() > kKeptTextBytes) return;  // freed here
  text.clear();
  kept = std::move(text);
}

Result<AiPhotoAnalysisResult, EngineError> ProcessSupervisor::analyze_photo(
    const std::string& fingerprint, const ImageRgba8& image,
    const std::vector<EnabledModel>& models) {
  const bool use_worker = ZAVREN_TRY(ensure_worker());
  if (use_worker && worker_) {
    // The image's text is written straight into the request line.
    const worker_request::Analyze request{fingerprint, image.width(), image.height(), {}, models};
    WorkerResponse reply =
        ZAVREN_TRY(worker_exchange(request, image.data(), options_.limits.analyze));
    if (auto* analyzed = std::get_if<worker_reply::Analyzed>(&reply)) {
      if (worker_) worker_->active_provider = analyzed->result.provider_used;
      return std::move(analyzed->result);
    }
    if (auto* error = std::get_if<worker_reply::Error>(&reply)) return Err(gpu(error->message));
    return Err(gpu("Unexpected worker analyze reply"));
  }
  if (engine_) return run_analysis_pipeline(*engine_, fingerprint, image, models);
  return Err(gpu(std::string(kUnavailable)));
}

Result<ImageRgba8, EngineError> ProcessSupervisor::image_reply(WorkerResponse reply,
                                                               std::string_view model,
                                                               std::string_view unexpected) {
  if (auto* error = std::get_if<worker_reply::Error>(&reply)) return Err(gpu(error->message));
  auto* result = std::get_if<worker_reply::ImageResult>(&reply);
  if (result == nullptr) return Err(gpu(std::string(unexpected)));
  if (worker_) worker_->active_provider = result->provider;
  auto bytes = support::decode_base64(result->rgba_b64);
  if (!bytes) return Err(gpu(std::string(model) + " decode error: " + bytes.error().text()));
  std::string().swap(result->rgba_b64);
  return ImageRgba8::from_raw(result->width, result->height, std::move(bytes).value());
}

Result<ImageRgba8, EngineError> ProcessSupervisor::inpaint_lama(const ImageRgba8& image,
                                                                std::span<const std::uint8_t> mask,
                                                                const std::string& model_path,
                                                                const std::string& sha_key) {
  // A mask of another size is refused here, before it travels to the worker.
  ZAVREN_TRY(check_lama_mask(image.width(), image.height(), mask.size()));
  const bool use_worker = ZAVREN_TRY(ensure_worker());
  if (use_worker && worker_) {
    WorkerResponse reply;
    {
      worker_request::InpaintLama request{image.width(),
                                          image.height(),
                                          support::encode_base64(image.data()),
                                          support::encode_base64(mask),
                                          model_path,
                                          sha_key};
      reply = ZAVREN_TRY(worker_exchange(request, options_.limits.image));
    }
    return image_reply(std::move(reply), "LaMa", "Unexpected LaMa worker reply");
  }
  if (engine_) {
    ImageModelResult done =
        ZAVREN_TRY(run_lama_inpaint(*engine_, model_path, sha_key, image, mask));
    return std::move(done.image);
  }
  return Err(gpu(std::string(kUnavailable)));
}

Result<ImageRgba8, EngineError> ProcessSupervisor::denoise_nafnet(const ImageRgba8& image,
                                                                  float strength,
                                                                  std::uint32_t max_tile,
                                                                  const std::string& model_path,
                                                                  const std::string& sha_key) {
  const bool use_worker = ZAVREN_TRY(ensure_worker());
  if (use_worker && worker_) {
    WorkerResponse reply;
    {
      worker_request::DenoiseNafnet request{
          image.width(), image.height(), support::encode_base64(image.data()), strength, max_tile,
          model_path,    sha_key};
      reply = ZAVREN_TRY(worker_exchange(request, options_.limits.image));
    }
    return image_reply(std::move(reply), "NAFNet", "Unexpected NAFNet worker reply");
  }
  if (engine_) {
    ImageModelResult done =
        ZAVREN_TRY(run_nafnet_denoise(*engine_, model_path, sha_key, image, strength, max_tile));
    return std::move(done.image);
  }
  return Err(gpu(std::string(kUnavailable)));
}

Result<AiExecutionProvider, EngineError> ProcessSupervisor::verify_model_provider(
    const std::string& model_path) {
  const bool use_worker = ZAVREN_TRY(ensure_worker());
  if (use_worker && worker_) {
    WorkerResponse reply = ZAVREN_TRY(worker_exchange(
        worker_request::VerifyModel{contracts::utf8_lossy(model_path)}, options_.limits.verify));
    if (auto* verified = std::get_if<worker_reply::Verified>(&reply)) {
      if (worker_) worker_->active_provider = verified->provider;
      return verified->provider;
    }
    if (auto* error = std::get_if<worker_reply::Error>(&reply)) return Err(gpu(error->message));
    return Err(gpu("Unexpected worker reply"));
  }
  if (engine_) {
    OnnxEngine::Entry entry = ZAVREN_TRY(engine_->build_model_session(model_path));
    return entry.provider;
  }
  return Err(gpu(std::string(kNoRuntime)));
}

Result<void, EngineError> ProcessSupervisor::verify_model(const std::string& model_path) {
  ZAVREN_TRY(verify_model_provider(model_path));
  return {};
}

void ProcessSupervisor::unload_module(const std::string& module_id) {
  if (worker_) {
    (void)worker_exchange(worker_request::UnloadModule{module_id}, options_.limits.unload);
  }
  if (engine_) engine_->remove_cached_session(module_id);
}

AiRuntimeStatus ProcessSupervisor::query_status(bool ensure, std::string models_dir,
                                                std::uint64_t cache_entries,
                                                std::uint64_t cache_bytes) {
  if (ensure) (void)ensure_worker();
  AiRuntimeStatus status;
  if (worker_) {
    status.worker_running = true;
    status.worker_pid = worker_->pid;
    status.isolated_process = true;
    status.active_provider = worker_->active_provider;
    status.available_providers = worker_->available_providers;
    status.ort_version = worker_->ort_version;
  } else if (engine_) {
    status.worker_running = true;
    status.worker_pid = static_cast<std::uint32_t>(::getpid());
    status.isolated_process = false;
    status.active_provider = engine_->engine_active_provider();
    status.available_providers = engine_->providers();
  } else {
    status.isolated_process = options_.locate && options_.locate().has_value();
  }
  status.models_dir = std::move(models_dir);
  status.cache_entries = cache_entries;
  status.cache_size_bytes = cache_bytes;
  return status;
}

void ProcessSupervisor::stop_worker() {
  if (worker_) {
    const std::uint32_t pid = worker_->pid;
    (void)worker_exchange(worker_request::Shutdown{}, options_.limits.shutdown);
    if (worker_) {
      std::unique_ptr<WorkerProcess> stopped = std::move(worker_);
      stopped->child.kill_and_wait();
    }
    supervisor_log().info("Isolated zavren-ai-worker stopped (0% AI VRAM/RAM) pid={}", pid);
  }
  engine_.reset();
}

}  // namespace zavren::provider_onnx_local
