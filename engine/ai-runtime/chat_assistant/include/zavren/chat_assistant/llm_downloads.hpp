// Filling the chat model folder: a catalogue model streamed from the model hub into
// "<file>.part" and renamed when whole, a GGUF file the user already has imported under
// "custom_studio_llm.gguf", and the progress of every download as it goes. Both go through
// support::fetch_and_install or support::copy_and_install.
//
// A download that ends before the length the server announced fails and is not installed; a
// model whose digest the sources pin is checked before it is renamed; an import must start with
// the GGUF signature, which is checked on the copy, before the rename. Installs and imports hold
// `serialize_chat_installs()` so two of them never write the same file.
//
// Thread safety: any thread; progress is reported on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/result.hpp"
#include "zavren/support/install_file.hpp"

namespace zavren::chat_assistant {

// How far a download has come, in bytes; `total` is what it is measured against (0: unknown).
struct DownloadProgress {
  std::string model_id;
  std::string stage;  // "model" or "runtime"
  std::uint64_t total = 0;
  std::uint64_t received = 0;
};

// The total a download is measured against: a "Content-Length" of visible ASCII that reads as an
// unsigned decimal (a leading "+" allowed) fitting 64 bits and not 0, else `fallback`.
std::uint64_t announced_total(std::string_view content_length, std::uint64_t fallback);

// Receives each progress report; an empty sink is skipped, and one that throws is logged and
// ignored.
using LlmProgressSink = std::function<void(const DownloadProgress&)>;

// Reports are sent at the start, at most one per this interval while bytes arrive, and at the end.
inline constexpr std::chrono::milliseconds kProgressInterval{180};

struct LlmDownload {
  std::string url;
  std::filesystem::path target;  // the installed file; the body goes to its partial file first
  std::string model_id;
  std::string stage;
  std::uint64_t fallback_total = 0;
  std::string ca_file;  // empty: the system's certificates
  long timeout_seconds = 3600;
  std::string user_agent = "ZavrenStudio/1.0";
  // The error text of a failed request (no answer, an error status) is this followed by the
  // client's text.
  std::string request_error_prefix;
};

// Streams the answer's body into the partial file of `download.target` with progress reports and
// puts it in place once it passes `checks` (support::fetch_and_install).
Result<support::InstalledFile, support::InstallFailure> download_with_progress(
    const LlmDownload& download, const support::InstallChecks& checks, const LlmProgressSink& sink);

// The message of a download that failed before its checks: the request prefix and the client's
// text, "Cannot create download file: {}", "Network read error during download: {}" (also a body
// shorter than announced) or "Disk write error during download: {}"; "Downloaded file refused:
// {}" for a check that its caller does not word itself.
std::string download_failure_text(const LlmDownload& download,
                                  const support::InstallFailure& failure);

// Where chat models and the server runtime come from: settings of the system.
struct ChatDownloadSources {
  std::map<std::string, std::string> model_urls;    // by catalogue id
  std::map<std::string, std::string> model_sha256;  // by catalogue id; pinned models are checked
  std::string release_list_url;  // the server project's releases resource, first page of ten
  std::string release_owner;     // the project's owner account, for the not-found message
  // The expected SHA-256 of a runtime archive, by asset download address. An asset without one
  // is never downloaded.
  std::map<std::string, std::string> runtime_sha256;
  std::string ca_file;  // empty: the system's certificates
  long model_timeout_seconds = 3600;
  long release_timeout_seconds = 240;

  // The public locations.
  static ChatDownloadSources defaults();
};

// Held by every install and import for its whole run.
std::unique_lock<std::mutex> serialize_chat_installs();

// Creates the folder (owner-only) with its parents.
Result<void, std::string> create_chat_models_dir(const std::filesystem::path& models_dir);

// The model file of `model_id` in `models_dir`, downloaded when it is not present yet (present:
// a regular file above 20,000,000 bytes). Errors: "Cannot create chat_llm dir: {}", "Unknown
// chat LLM model id: {}", "Failed downloading {} from Hugging Face: {}", the download texts,
// a digest mismatch, "Failed finalizing GGUF file: {}". Call it holding the install lock.
Result<std::filesystem::path, std::string> download_chat_model(
    const std::filesystem::path& models_dir, std::string_view model_id,
    const ChatDownloadSources& sources, const LlmProgressSink& sink);

// Copies the GGUF file at `source` over "custom_studio_llm.gguf" in `models_dir`. Errors:
// "Cannot create chat_llm dir: {}", "Failed importing GGUF model: {}" (not a readable regular
// file, no GGUF signature, the copy or the rename failed); an earlier import stays whole on
// failure. Call it holding the install lock.
Result<std::filesystem::path, std::string> import_chat_model(
    const std::filesystem::path& models_dir, const std::filesystem::path& source);

}  // namespace zavren::chat_assistant
