#include "https_download.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zavren/provider_onnx_local/sha256.hpp"

namespace zavren::provider_onnx_local::detail {

using contracts::EngineError;

namespace {

void init_curl_once() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

struct Transfer {
  const std::filesystem::path* partial = nullptr;
  std::FILE* file = nullptr;
  Sha256 sha;
  bool body_started = false;
  std::string create_error;
  std::string write_error;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->body_started) {
    t->body_started = true;
    t->file = std::fopen(t->partial->c_str(), "wb");
    if (t->file == nullptr) {
      t->create_error = std::strerror(errno);
      return 0;
    }
  }
  t->sha.update(std::string_view(data, n));
  if (std::fwrite(data, 1, n, t->file) != n) {
    t->write_error = std::strerror(errno);
    return 0;
  }
  return n;
}

}  // namespace

Result<std::string, EngineError> download_hashed(const std::string& url,
                                                 const std::filesystem::path& partial,
                                                 const DownloadOptions& options) {
  init_curl_once();
  static constexpr std::string_view kRequestFailed =
      "Failed downloading official ONNX pack (connect once to download, or use 'Import .onnx' "
      "offline): ";
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return Err(EngineError::Io(std::string(kRequestFailed).append("cannot start a transfer")));
  }
  Transfer t;
  t.partial = &partial;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);

  auto close_file = [&t] {
    if (t.file != nullptr) {
      std::fclose(t.file);
      t.file = nullptr;
    }
  };
  if (!t.create_error.empty()) {
    return Err(
        EngineError::Io(std::string("Cannot create temp model file: ").append(t.create_error)));
  }
  if (!t.write_error.empty()) {
    close_file();
    return Err(EngineError::Io(std::string("Disk write error: ").append(t.write_error)));
  }
  if (rc != CURLE_OK) {
    const std::string why = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    if (t.body_started) {
      close_file();
      return Err(EngineError::Io(std::string("Download interrupted: ").append(why)));
    }
    return Err(EngineError::Io(std::string(kRequestFailed).append(why)));
  }
  if (!t.body_started) {
    t.file = std::fopen(partial.c_str(), "wb");
    if (t.file == nullptr) {
      return Err(EngineError::Io(
          std::string("Cannot create temp model file: ").append(std::strerror(errno))));
    }
  }
  const bool flushed = std::fflush(t.file) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(t.file) == 0;
  t.file = nullptr;
  if (!flushed || !closed) {
    const int err = !flushed ? flush_errno : errno;
    return Err(EngineError::Io(std::string("Disk write error: ").append(std::strerror(err))));
  }
  return t.sha.finish_hex();
}

}  // namespace zavren::provider_onnx_local::detail
