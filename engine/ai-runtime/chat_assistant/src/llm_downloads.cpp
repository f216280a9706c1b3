/*
 * Downloads chat models and other large files with progress reports, and imports a model file the
 * user already has. The central routine turns raw byte callbacks into throttled reports for a sink
 * and hands the transfer and its checks to the support library. The model download and the llama
 * runtime install both go through it and share one function for the failure text. Model downloads
 * and imports first prepare the models folder, which also clears old partial files.
 */
#include "zavren/chat_assistant/llm_downloads.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "zavren/chat_assistant/chat_models.hpp"
#include "zavren/chat_assistant/llama_runtime.hpp"
#include "zavren/support/logging.hpp"
#include "zavren/support/private_folder.hpp"

namespace zavren::chat_assistant {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A progress report must never end a transfer: a sink that throws is logged and ignored.
void report(const LlmProgressSink& sink, const DownloadProgress& progress) {
  // An empty sink is allowed and means that nobody wants reports.
  if (!sink) return;
  try {
    sink(progress);
  } catch (const std::exception& e) {
    support::logger(support::LogTarget::StudioLib).warn("Progress report failed: {}", e.what());
  }
}

}  // namespace

// Reads a Content-Length value as a byte count and gives the fallback for empty, malformed,
// overflowing or zero text. One leading plus sign is accepted: "+1024" gives 1024, while "12 34"
// gives the fallback because of the space.
std::uint64_t announced_total(std::string_view text, std::uint64_t fallback) {
  if (text.empty()) return fallback;
  for (char c : text) {
    // Bytes above 0x7e fail this test whether char is signed or not: they are either negative or
    // too large.
    if (c < 0x21 || c > 0x7e) return fallback;
  }
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot wrap. With the maximum 18446744073709551615
    // and value 1844674407370955161, digit 5 still fits, while digit 6 lowers the limit to
    // 1844674407370955160 and gives the fallback.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  return value == 0 ? fallback : value;
}

// Wraps the fetch with reports: one with 0 bytes at the start, throttled ones during the transfer
// and a closing one on success. A failed transfer gets no closing report.
Result<support::InstalledFile, support::InstallFailure> download_with_progress(
    const LlmDownload& download, const support::InstallChecks& checks,
    const LlmProgressSink& sink) {
  std::uint64_t total = download.fallback_total;
  // Set one second back so that the first real byte count passes the throttle, provided the
  // interval is not longer than a second.
  Clock::time_point last_report = Clock::now() - std::chrono::seconds(1);
  bool started = false;

  support::FetchOptions options;
  options.ca_file = download.ca_file;
  options.timeout_seconds = download.timeout_seconds;
  options.headers = {{"User-Agent", download.user_agent}};
  options.on_progress = [&](std::uint64_t bytes, std::string_view content_length) {
    // The total is settled on the first callback, when the announced length is known, and stays
    // fixed afterwards. If that callback already carries bytes, it goes on to report them as well.
    if (!started) {
      started = true;
      total = announced_total(content_length, download.fallback_total);
      report(sink, DownloadProgress{download.model_id, download.stage, total, 0});
      last_report = Clock::now() - std::chrono::seconds(1);
      if (bytes == 0) return;
    }
    const Clock::time_point now = Clock::now();
    if (now - last_report >= kProgressInterval) {
      report(sink, DownloadProgress{download.model_id, download.stage, total, bytes});
      last_report = now;
    }
  };

  auto installed = support::fetch_and_install(download.url, download.target, checks, options);
  if (!installed) return installed;
  // A transfer that ended without a callback still gives the sink its opening report, here with
  // the fallback total.
  if (!started) report(sink, DownloadProgress{download.model_id, download.stage, total, 0});
  // The larger number is taken so that the bar ends full: 900 bytes against a total of 1000 report
  // 1000, and 1100 bytes report 1100.
  report(sink, DownloadProgress{download.model_id, download.stage, total,
                                std::max(installed->bytes, total)});
  return installed;
}

std::string download_failure_text(const LlmDownload& download,
                                  const support::InstallFailure& failure) {
  switch (failure.step) {
    case support::InstallStep::Request:
      return download.request_error_prefix + failure.text;
    case support::InstallStep::Partial:
    case support::InstallStep::Busy:
      return "Cannot create download file: " + failure.reason();
    case support::InstallStep::Interrupted:
      return "Network read error during download: " + failure.text;
    case support::InstallStep::Write:
      return "Disk write error during download: " + failure.text;
    // Steps without wording of their own end in the general "refused" sentence; a caller that
    // wants a special message has to test for the step first.
    default:
      break;
  }
  return "Downloaded file refused: " + failure.reason();
}

ChatDownloadSources ChatDownloadSources::defaults() {
  ChatDownloadSources s;
  // The keys have to equal the catalogue ids, because a download looks the id up in both tables.
  s.model_urls = {
      {"qwen25_3b",
       "https://huggingface.co/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/main/"
       "qwen2.5-3b-instruct-q4_k_m.gguf"},
      {"qwen25_7b",
       "https://huggingface.co/Qwen/Qwen2.5-7B-Instruct-GGUF/resolve/main/"
       "qwen2.5-7b-instruct-q4_k_m.gguf"},
      {"qwen25_14b",
       "https://huggingface.co/Qwen/Qwen2.5-14B-Instruct-GGUF/resolve/main/"
       "qwen2.5-14b-instruct-q4_k_m.gguf"},
  };
  s.release_owner = "ggerganov";
  s.release_list_url = "https://api.github.com/repos/ggerganov/llama.cpp/releases?per_page=10";
  // No runtime build is pinned: until one is, the server program is installed by placing it in
  // the chat folder's "bin" by hand and the runtime download refuses to fetch anything.
  return s;
}

// Hands out the process-wide install lock. The caller must keep the returned object for the whole
// install, since dropping it unlocks at once; the install functions here do not take it
// themselves.
std::unique_lock<std::mutex> serialize_chat_installs() {
  static std::mutex m;
  return std::unique_lock<std::mutex>(m);
}

Result<void, std::string> create_chat_models_dir(const fs::path& models_dir) {
  // The folder holds the programs the studio starts: owner-only.
  std::error_code ec;
  support::create_private_folder(models_dir, ec);
  if (ec) return Err("Cannot create chat_llm dir: " + ec.message());
  // What installs cut short long ago left (a killed download of another model) goes now.
  const auto now = std::chrono::system_clock::now();
  for (const ChatCatalogueModel& model : kChatModelCatalogue) {
    support::remove_abandoned_partial(models_dir / model.filename, now);
  }
  support::remove_abandoned_partial(models_dir / kCustomModelFile, now);
  support::remove_abandoned_partial(models_dir / "bin" / kLlamaRuntimeArchive, now);
  return {};
}

Result<fs::path, std::string> download_chat_model(const fs::path& models_dir,
                                                  std::string_view model_id,
                                                  const ChatDownloadSources& sources,
                                                  const LlmProgressSink& sink) {
  ZAVREN_TRY(create_chat_models_dir(models_dir));
  const ChatCatalogueModel* model = find_catalogue_model(model_id);
  const auto url = sources.model_urls.find(std::string(model_id));
  // Both lookups must succeed: the catalogue gives the file name and expected size, the sources
  // give the address. The folder has been prepared by then, even for an unknown id.
  if (model == nullptr || url == sources.model_urls.end()) {
    return Err("Unknown chat LLM model id: " + std::string(model_id));
  }
  const fs::path target = models_dir / model->filename;
  // A model that is already there is returned without a request or a progress report.
  if (is_model_file_present(target)) return target;

  LlmDownload download;
  download.url = url->second;
  download.target = target;
  download.model_id = model_id;
  download.stage = "model";
  download.fallback_total = model->expected_bytes;
  download.ca_file = sources.ca_file;
  download.timeout_seconds = sources.model_timeout_seconds;
  download.request_error_prefix =
      "Failed downloading " + std::string(model_id) + " from Hugging Face: ";
  support::InstallChecks checks;
  // Without a pin for this id, checks.sha256 keeps its default value.
  if (const auto pinned = sources.model_sha256.find(std::string(model_id));
      pinned != sources.model_sha256.end()) {
    checks.sha256 = pinned->second;
  }
  auto installed = download_with_progress(download, checks, sink);
  if (installed) return target;
  const support::InstallFailure& f = installed.error();
  // Digest and commit failures are picked out here because the shared text would report both as a
  // refused file.
  if (f.step == support::InstallStep::Digest) {
    return Err("Downloaded " + std::string(model_id) + " failed SHA-256 verification (expected " +
               f.expected + ", got " + f.got + ")");
  }
  if (f.step == support::InstallStep::Commit) return Err("Failed finalizing GGUF file: " + f.text);
  return Err(download_failure_text(download, f));
}

Result<fs::path, std::string> import_chat_model(const fs::path& models_dir,
                                                const fs::path& source) {
  ZAVREN_TRY(create_chat_models_dir(models_dir));
  const std::string failure = "Failed importing GGUF model: ";
  // Imports share one fixed target name, whatever the source file is called.
  const fs::path target = models_dir / kCustomModelFile;
  support::InstallChecks checks;
  // The copy is checked for the GGUF marker, so a file of another kind is turned down with its own
  // message below.
  checks.signature = "GGUF";
  auto copied = support::copy_and_install(source, target, checks);
  if (copied) return target;
  if (copied.error().step == support::InstallStep::Signature) {
    return Err(failure + "not a GGUF model file");
  }
  return Err(failure + copied.error().reason());
}

}  // namespace zavren::chat_assistant
