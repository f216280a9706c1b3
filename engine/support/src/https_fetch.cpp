/*
 * Fetches a URL through libcurl and delivers the body either to a descriptor, hashed on the way,
 * or into a string of limited size. Both entry points fill in a Sink and pass it to perform, and
 * libcurl hands that Sink to on_header and on_body during the transfer. A callback stops the
 * transfer by returning a short count, so on_body first records the cause in the Sink, where
 * perform looks for it afterwards.
 */
#include "zavren/support/https_fetch.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fetch_into.hpp"
#include "zavren/support/sha256.hpp"

namespace zavren::support {

namespace {

void init_curl_once() {
  // A local static is initialised once even when several threads arrive together, so the others
  // wait until libcurl is set up.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

struct Sink {
  int fd = -1;  // -1: collect into `text`
  Sha256 sha;
  std::uint64_t bytes = 0;
  std::string text;
  std::size_t max_text = 0;
  bool body_started = false;
  bool too_long = false;
  std::string write_error;
  const FetchOptions* options = nullptr;
  std::string content_length;  // of the last answer's header block
};

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t wrote = ::write(fd, data, n);
    if (wrote < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, so a descriptor that takes nothing can't keep the loop
    // spinning.
    if (wrote <= 0) return false;
    data += wrote;
    n -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// `name` must be lowercase, as only the line's letters are folded. The colon must follow directly,
// so a longer header name with the same beginning doesn't match.
bool header_named(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// Keeps the "Content-Length" value of the answer whose body follows (each redirect or interim
// answer starts a new header block).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    s->content_length.clear();
  } else if (header_named(line, "content-length")) {
    // 15 is the length of "content-length:" with its colon. "Content-Length: 42\r\n" leaves "
    // 42\r\n", which is trimmed to "42".
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
      value.remove_suffix(1);
    }
    s->content_length.assign(value);
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (s->fd < 0) {
    // Checked before appending, so `text` never exceeds the limit: with max_text 100 and 90 bytes
    // held, a piece of 10 fits and one of 11 ends the transfer.
    if (s->text.size() + n > s->max_text) {
      s->too_long = true;
      return 0;
    }
    s->body_started = true;
    s->text.append(data, n);
    return n;
  }
  if (!s->body_started) {
    s->body_started = true;
    if (s->options->on_progress) s->options->on_progress(0, s->content_length);
  }
  // Hash and count run ahead of the write, so after a failed write they may cover bytes not on
  // disk; fetch_into then returns neither.
  s->sha.update(std::string_view(data, n));
  s->bytes += n;
  if (!write_all(s->fd, data, n)) {
    // A write that returned 0 may leave errno at 0, so EIO stands in. perform recognises a disk
    // failure by this text being non-empty.
    s->write_error = std::strerror(errno == 0 ? EIO : errno);
    return 0;
  }
  if (s->options->on_progress) s->options->on_progress(s->bytes, s->content_length);
  return n;
}

// Runs the transfer into `sink`; the failure of the exchange itself, if any.
Result<void, FetchFailure> perform(const std::string& url, const FetchOptions& options,
                                   Sink& sink) {
  init_curl_once();
  sink.options = &options;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Err(FetchFailure{FetchStage::Request, "cannot start a transfer"});
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : options.headers) {
    // libcurl copies the string, so the temporary may go, but the list itself must live until the
    // transfer is over.
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so they need the same limit: one that leads to plain HTTP fails the
  // transfer.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Makes a status of 400 or above an error, so an error page isn't taken for the requested body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Limits the whole transfer, not just idle time, so a large body on a slow line needs a larger
  // value.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeout_seconds);
  // Keeps libcurl from using signals for its timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  // The Sink's own causes come first: a stopped callback shows up in `rc` only as a general write
  // error, which would hide a full disk or the size limit.
  if (!sink.write_error.empty()) return Err(FetchFailure{FetchStage::DiskWrite, sink.write_error});
  if (sink.too_long) return Err(FetchFailure{FetchStage::Interrupted, "response too large"});
  if (rc != CURLE_OK) {
    const std::string why = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    // The stage tells whether body data had begun to arrive before the failure.
    return Err(
        FetchFailure{sink.body_started ? FetchStage::Interrupted : FetchStage::Request, why});
  }
  return {};
}

}  // namespace

Result<FetchedBody, FetchFailure> fetch_into(const std::string& url, int fd,
                                             const FetchOptions& options) {
  Sink sink;
  sink.fd = fd;
  ZAVREN_TRY(perform(url, options, sink));
  return FetchedBody{sink.sha.finish_hex(), sink.bytes};
}

Result<std::string, FetchFailure> fetch_text(const std::string& url, const FetchOptions& options,
                                             std::size_t max_bytes) {
  Sink sink;
  sink.max_text = max_bytes;
  ZAVREN_TRY(perform(url, options, sink));
  // A member of a local is not moved implicitly on return, so without std::move the whole text
  // would be copied.
  return std::move(sink.text);
}

}  // namespace zavren::support
