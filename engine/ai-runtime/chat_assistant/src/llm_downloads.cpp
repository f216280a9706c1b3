#include "zavren/chat_assistant/llm_downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "zavren/chat_assistant/chat_models.hpp"
#include "zavren/support/https_fetch.hpp"
#include "zavren/support/logging.hpp"
#include "zavren/support/private_folder.hpp"

namespace zavren::chat_assistant {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A progress report must never end a transfer: a sink that throws is logged and ignored.
void report(const LlmProgressSink& sink, const DownloadProgress& progress) {
  if (!sink) return;
  try {
    sink(progress);
  } catch (const std::exception& e) {
    support::logger(support::LogTarget::StudioLib).warn("Progress report failed: {}", e.what());
  }
}

// A temporary name beside `target` carrying this process's id, so the start-up sweep of
// leftovers removes the copy of an import that was killed halfway.
fs::path temporary_name_for(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  return target.parent_path() / ("." + target.filename().string() + ".zavren-tmp-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

}  // namespace

std::uint64_t announced_total(std::string_view text, std::uint64_t fallback) {
  if (text.empty()) return fallback;
  for (char c : text) {
    if (c < 0x21 || c > 0x7e) return fallback;
  }
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  return value == 0 ? fallback : value;
}

Result<LlmDownloaded, std::string> download_with_progress(const LlmDownload& download,
                                                          const LlmProgressSink& sink) {
  std::uint64_t total = download.fallback_total;
  std::uint64_t received = 0;
  Clock::time_point last_report = Clock::now() - std::chrono::seconds(1);
  bool started = false;

  support::FetchOptions options;
  options.ca_file = download.ca_file;
  options.timeout_seconds = download.timeout_seconds;
  options.headers = {{"User-Agent", download.user_agent}};
  options.on_progress = [&](std::uint64_t bytes, std::string_view content_length) {
    received = bytes;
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

  auto fetched = support::fetch_to_file(download.url, download.target, options);
  if (!fetched) {
    const support::FetchFailure& f = fetched.error();
    switch (f.stage) {
      case support::FetchStage::Request:
        return Err(download.request_error_prefix + f.text);
      case support::FetchStage::CreateFile:
        return Err("Cannot create download file: " + f.text);
      case support::FetchStage::Interrupted:
        return Err("Network read error during download: " + f.text);
      case support::FetchStage::DiskWrite:
        return Err("Disk write error during download: " + f.text);
    }
  }
  if (!started) report(sink, DownloadProgress{download.model_id, download.stage, total, 0});
  received = fetched->bytes;
  report(sink,
         DownloadProgress{download.model_id, download.stage, total, std::max(received, total)});
  return LlmDownloaded{fetched->sha256, fetched->bytes};
}

ChatDownloadSources ChatDownloadSources::defaults() {
  ChatDownloadSources s;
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

std::unique_lock<std::mutex> serialize_chat_installs() {
  static std::mutex m;
  return std::unique_lock<std::mutex>(m);
}

Result<void, std::string> create_chat_models_dir(const fs::path& models_dir) {
  // The folder holds the programs the studio starts: owner-only.
  std::error_code ec;
  support::create_private_folder(models_dir, ec);
  if (ec) return Err("Cannot create chat_llm dir: " + ec.message());
  return {};
}

Result<fs::path, std::string> download_chat_model(const fs::path& models_dir,
                                                  std::string_view model_id,
                                                  const ChatDownloadSources& sources,
                                                  const LlmProgressSink& sink) {
  ZAVREN_TRY(create_chat_models_dir(models_dir));
  const ChatCatalogueModel* model = find_catalogue_model(model_id);
  const auto url = sources.model_urls.find(std::string(model_id));
  if (model == nullptr || url == sources.model_urls.end()) {
    return Err("Unknown chat LLM model id: " + std::string(model_id));
  }
  const fs::path target = models_dir / model->filename;
  if (is_model_file_present(target)) return target;

  const fs::path partial = models_dir / (std::string(model->filename) + ".part");
  LlmDownload download;
  download.url = url->second;
  download.target = partial;
  download.model_id = model_id;
  download.stage = "model";
  download.fallback_total = model->expected_bytes;
  download.ca_file = sources.ca_file;
  download.timeout_seconds = sources.model_timeout_seconds;
  download.request_error_prefix =
      "Failed downloading " + std::string(model_id) + " from Hugging Face: ";
  const LlmDownloaded got = ZAVREN_TRY(download_with_progress(download, sink));

  std::error_code ec;
  if (const auto pinned = sources.model_sha256.find(std::string(model_id));
      pinned != sources.model_sha256.end() && lower_ascii(pinned->second) != got.sha256) {
    fs::remove(partial, ec);
    return Err("Downloaded " + std::string(model_id) + " failed SHA-256 verification (expected " +
               lower_ascii(pinned->second) + ", got " + got.sha256 + ")");
  }
  fs::rename(partial, target, ec);
  if (ec) return Err("Failed finalizing GGUF file: " + ec.message());
  return target;
}

Result<fs::path, std::string> import_chat_model(const fs::path& models_dir,
                                                const fs::path& source) {
  ZAVREN_TRY(create_chat_models_dir(models_dir));
  const std::string failure = "Failed importing GGUF model: ";
  // Opened without blocking so that a pipe or device cannot hold the import; only a regular
  // file is read.
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(failure + std::strerror(errno));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char magic[4] = {};
  const bool gguf = regular && ::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "GGUF", 4) == 0;
  ::close(fd);
  if (!regular) return Err(failure + "not a regular file");
  if (!gguf) return Err(failure + "not a GGUF model file");

  const fs::path target = models_dir / kCustomModelFile;
  const fs::path temporary = temporary_name_for(target);
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return Err(failure + ec.message());
  }
  return target;
}

}  // namespace zavren::chat_assistant
