/*
 * Gives the supervisor's base behaviour, which runs no model: analysis, edits and model checks
 * fail with fixed texts, while unloading and stopping do nothing. Its status still carries the
 * folder and cache figures it is handed. The rest looks for the worker program near the running
 * executable, takes the first candidate that passes the trust check and logs the ones that are
 * present but refused.
 */
#include "zavren/provider_onnx_local/worker_supervisor.hpp"

#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "zavren/support/logging.hpp"
#include "zavren/support/trusted_path.hpp"

namespace zavren::provider_onnx_local {

namespace fs = std::filesystem;

Result<AiPhotoAnalysisResult, EngineError> WorkerSupervisor::analyze_photo(
    const std::string&, const ImageRgba8&, const std::vector<EnabledModel>&) {
  return Err(EngineError::Gpu("AI worker unavailable"));
}

Result<ImageRgba8, EngineError> WorkerSupervisor::inpaint_lama(const ImageRgba8&,
                                                               std::span<const std::uint8_t>,
                                                               const std::string&,
                                                               const std::string&) {
  return Err(EngineError::Gpu("AI worker unavailable"));
}

Result<ImageRgba8, EngineError> WorkerSupervisor::denoise_nafnet(const ImageRgba8&, float,
                                                                 std::uint32_t, const std::string&,
                                                                 const std::string&) {
  return Err(EngineError::Gpu("AI worker unavailable"));
}

Result<void, EngineError> WorkerSupervisor::verify_model(const std::string&) {
  return Err(EngineError::Gpu("No ONNX runtime available"));
}

void WorkerSupervisor::unload_module(const std::string&) {}

AiRuntimeStatus WorkerSupervisor::query_status(bool, std::string models_dir,
                                               std::uint64_t cache_entries,
                                               std::uint64_t cache_bytes) {
  AiRuntimeStatus status;
  status.models_dir = std::move(models_dir);
  status.cache_entries = cache_entries;
  status.cache_size_bytes = cache_bytes;
  // Looked up afresh on each call, so a worker program that appears or goes away shows in the next
  // status.
  status.isolated_process = find_worker_program().has_value();
  return status;
}

void WorkerSupervisor::stop_worker() {}

namespace {

// A worker program that is there but refused is named in the log with the reason, once for each
// reason: the status asks for the worker again and again.
void report_refused_worker(const fs::path& candidate, const support::TrustRefusal& refusal) {
  std::error_code ec;
  // A missing candidate is an ordinary case and stays silent. With the error code overload a
  // failed lookup also gives false and does not throw.
  if (!fs::exists(candidate, ec)) return;
  // Static, so what was reported is remembered for the whole process and shared by all threads;
  // the mutex guards the set.
  static std::mutex lock;
  static std::set<std::string> reported;
  std::lock_guard guard(lock);
  // The key joins path and reason, so the same path refused for another reason is logged again.
  if (!reported.insert(candidate.string() + '\n' + refusal.text()).second) return;
  support::logger(support::LogTarget::WorkerSupervisor)
      .warn("Not starting {}: {}", candidate.string(), refusal.text());
}

}  // namespace

// For /opt/app/bin/zavren the candidates are /opt/app/bin/zavren-ai-worker, then
// /opt/app/zavren-ai-worker. A refused first candidate does not end the search.
std::optional<fs::path> find_worker_program_beside(const fs::path& exe) {
  if (!exe.has_parent_path()) return std::nullopt;
  const fs::path dir = exe.parent_path();
  for (const fs::path& candidate :
       {dir / "zavren-ai-worker", dir.parent_path() / "zavren-ai-worker"}) {
    auto trusted = support::trusted_file(candidate);
    if (trusted) return std::move(trusted).value();
    report_refused_worker(candidate, trusted.error());
  }
  return std::nullopt;
}

std::optional<fs::path> find_worker_program() {
  std::error_code ec;
  // On Linux this link names the running executable whatever the working directory or argv[0] is.
  // If it cannot be read, no worker is reported.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return find_worker_program_beside(exe);
}

}  // namespace zavren::provider_onnx_local
