// A loopback client of the studio's bridge for tests and benchmarks: raw HTTP requests as any
// local program could send them, and a WebSocket client that speaks the call protocol.
//
// Thread safety: one client per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/result.hpp"

namespace zavren::backend::testing {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Sends `request` (a whole HTTP/1.1 request text) to 127.0.0.1:port and reads the reply until the
// server closes or the reply is complete.
Result<HttpReply, std::string> raw_http(std::uint16_t port, std::string_view request);

struct WsConnectOptions {
  std::uint16_t port = 0;
  std::string ticket;  // the window ticket
  std::string cookie;  // whole Cookie header value; empty: none
  std::string host;    // empty: 127.0.0.1:<port>
  std::string origin;  // empty: http://127.0.0.1:<port>
  std::string query;   // more of the address's query ("pictures=bytes"); empty: none
};

class WsClient {
 public:
  static Result<std::unique_ptr<WsClient>, std::string> connect(const WsConnectOptions& options);
  ~WsClient();

  void send_text(std::string_view text);
  // The next message, or an error after `timeout`.
  Result<std::string, std::string> receive(std::chrono::milliseconds timeout);

  // Sends {"id": n, "cmd", "args"} and returns the answer with that id; other messages that
  // arrive meanwhile (events, other answers) are kept in `others`.
  Result<std::string, std::string> call(
      std::string_view cmd, std::string_view args_json,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same, with the answer left in the client's receive buffer: the view stays valid until
  // the next receive. Benchmarks read multi-megabyte answers this way, as a page reads its socket's
  // message, without a copy of their own.
  Result<std::string_view, std::string> call_view(
      std::string_view cmd, std::string_view args_json,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<std::string> others;
  // The binary messages received, in order (a page that takes pictures as bytes gets them).
  std::vector<std::string> binaries;

  struct Impl;

 private:
  explicit WsClient(std::unique_ptr<Impl> impl);
  Result<std::string_view, std::string> receive_view(std::chrono::milliseconds timeout);
  std::string send_call(std::string_view cmd, std::string_view args_json);
  std::unique_ptr<Impl> impl_;
  std::uint64_t next_id_ = 1;
};

}  // namespace zavren::backend::testing
