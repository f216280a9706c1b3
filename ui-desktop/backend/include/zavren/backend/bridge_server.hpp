// The loopback bridge: one HTTP + WebSocket server on 127.0.0.1 that serves the embedded
// interface bundle and carries each window's commands and events over its own WebSocket.
//
// Requests it answers:
//   GET /<bundle path>?token=<token>  checks the token, sets it as an HttpOnly SameSite=Strict
//                                     cookie and redirects to the same address without it
//   GET /<bundle path>                with the cookie: the asset (brotli as stored when the
//                                     client accepts "br", else decompressed); "/" is index.html
//   GET /bridge?window=<ticket>       with the cookie and the studio's Origin: WebSocket upgrade
//                                     for the window whose ticket it is
// Everything else, and anything without the token, the studio's Host or (where sent) its
// Origin, is refused with 403 before any other work. No route reads a file from disk.
//
// Thread safety: every member may be called from any thread. Calls are handed to the call
// handler on the server's network thread; the handler must return quickly (post the call on).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "zavren/backend/bridge_types.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::backend {

struct BridgeOptions {
  // Port to try first (the last run's, so the page's origin and local storage stay the same);
  // 0 or a taken port: any free port.
  std::uint16_t preferred_port = 0;
  // The per-run secret; required on every request.
  std::string token;
  // Receives every well-formed call, on the network thread.
  std::function<void(BridgeCall)> on_call;
  // Largest accepted WebSocket message (commands may carry several megabytes).
  std::size_t max_message_bytes = std::size_t{512} << 20;
  // Most HTTP connections open at once (a page's window opens a handful). Beyond it a new
  // connection is closed at once, so a local program opening connections without end cannot use
  // up the descriptors the studio needs for its photos and catalogue.
  std::size_t max_http_connections = 128;
};

class BridgeServer final : public EventEmitter, public WindowPages {
 public:
  // Binds 127.0.0.1 and starts serving on a thread of its own.
  static Result<std::unique_ptr<BridgeServer>, std::string> start(BridgeOptions options);
  ~BridgeServer() override;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const override;

  // A window the studio opens: returns the ticket its page passes when it opens its WebSocket
  // (the server binds the connection to `label` by it). A label keeps its ticket until closed,
  // so a reload of the page reconnects as the same window.
  std::string open_window(std::string label) override;
  // Forgets the window's ticket and closes its connections.
  void close_window(std::string_view label) override;
  // Labels with at least one open connection.
  std::vector<std::string> connected_windows() const;

  // What the bridge has seen of a window's label since start: connections opened, calls
  // received, and events queued to its connections by name. The first connection and the first
  // call of each label are also logged.
  struct WindowActivity {
    std::size_t connections = 0;
    std::size_t calls = 0;
    std::map<std::string, std::size_t, std::less<>> events;
  };
  WindowActivity activity(std::string_view label) const;

  Result<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                 const EventScope& scope) override;

  // Stops accepting and closes every connection; idempotent.
  void stop();

  struct Impl;

 private:
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zavren::backend
