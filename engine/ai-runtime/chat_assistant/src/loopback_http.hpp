// A plain HTTP/1.1 exchange with a server on 127.0.0.1 (the local chat-model server): one
// request per connection, one time limit for the whole exchange. Nothing else is reachable
// through it: the address is fixed to the loopback interface.
//
// Thread safety: each call uses its own connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::chat_assistant::detail {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

struct HttpRequest {
  std::string_view method = "GET";
  std::string_view path = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string_view body;
};

// Sends `request` to 127.0.0.1:`port` and reads the whole answer (at most 32 MiB of body). Fails
// with a short English text on a refused connection, a broken or malformed answer, or when
// `limit` passes.
Result<HttpAnswer, contracts::EngineError> loopback_exchange(std::uint16_t port,
                                                             const HttpRequest& request,
                                                             std::chrono::milliseconds limit);

}  // namespace zavren::chat_assistant::detail
