// One HTTPS GET: the body read into memory, or (install_file.hpp) streamed into a file while it is
// hashed. Only HTTPS is spoken (also after redirects, at most 10), certificates and host names
// are checked, and a status outside 200..299 fails the request. A body that ends before the
// length the server announced fails as interrupted.
//
// Failures come back with the stage they happened in; each caller words its own message.
//
// Thread safety: each call uses its own transfer; calls may run on several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zavren/contracts/result.hpp"

namespace zavren::support {

struct FetchOptions {
  std::string ca_file;         // empty: the system's certificates
  long timeout_seconds = 300;  // the whole exchange, connecting to the end of the body
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  // Downloads into a file only: called on the transfer's thread when the body begins (0 bytes)
  // and after each piece of it is written, with the bytes so far and the final answer's
  // "Content-Length" value exactly as sent (empty when there is none).
  std::function<void(std::uint64_t received, std::string_view content_length)> on_progress;
};

enum class FetchStage {
  Request,      // no connection, an error status, or the time limit before the body
  Interrupted,  // the body ended early, stalled past the time limit or broke off
  DiskWrite,    // writing the file failed
};

struct FetchFailure {
  FetchStage stage = FetchStage::Request;
  std::string text;  // the client's or the system's error text
};

// The body as text, at most `max_bytes` (more is an Interrupted failure).
Result<std::string, FetchFailure> fetch_text(const std::string& url, const FetchOptions& options,
                                             std::size_t max_bytes = 8u << 20);

}  // namespace zavren::support
