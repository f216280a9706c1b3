// The loopback bridge: one HTTP + WebSocket server on 127.0.0.1 that serves the embedded
// interface bundle and carries each window's commands and events over its own WebSocket.
//
// Requests it answers:
//   GET /<bundle path>?token=<token>  checks the token, sets it as an HttpOnly SameSite=Strict
//                                     cookie named for the port and answers a small page that
//                                     moves on to "/index.html" with the rest of the query
//   GET /<bundle path>                with the cookie: the asset (brotli as stored when the
//                                     client accepts "br", else decompressed); "/" is index.html
//   GET /bridge?window=<ticket>       with the cookie and the studio's Origin: WebSocket upgrade
//                                     for the window whose ticket it is
// Everything else, and anything without the token, the studio's Host or (where sent) its
// Origin, is refused with 403 before any other work. No route reads a file from disk.
//
// Every page is served with a Content-Security-Policy and "X-Frame-Options: DENY".
//
// Thread safety: every member may be called from any thread. Messages are parsed, and calls
// handed to the call handler, on the server's parse thread; a connection reads its next message
// only when its last one has been handed on. The handler must return quickly (post the call on).
#pragma once

#include <chrono>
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
  // The host name the bridge answers under (see bridge_security.hpp); empty: 127.0.0.1.
  std::string host_name;
  // Receives every well-formed call, on the server's parse thread (not the network thread).
  std::function<void(BridgeCall)> on_call;
  // Largest accepted WebSocket message; a larger one closes the connection. The largest calls
  // the interface makes are an adjustments record with its retouch strokes and the path lists of
  // a whole session (a few megabytes each; no call carries picture data), so 16 MiB leaves
  // ample margin while a parsed message (a value tree many times the text's size) stays far
  // from the machine's memory.
  std::size_t max_message_bytes = std::size_t{16} << 20;
  // Most bytes waiting to be sent on one WebSocket (answers and events not yet taken by the
  // page). A page that stops reading is closed once its queue would pass this, instead of the
  // studio holding everything emitted since. One message alone may be larger.
  std::size_t max_queued_bytes = std::size_t{256} << 20;
  // Connections that have not yet shown the token: any local program can open them. At most this
  // many are kept; a new one closes the oldest. Each has `header_timeout` to send its request
  // headers, and a request without the token is refused as soon as its headers are in.
  std::size_t max_pending_connections = 16;
  std::chrono::milliseconds header_timeout{5000};
  // Most HTTP connections that have shown the token (the owner's page opens a handful); the
  // pending connections above never count against it.
  std::size_t max_http_connections = 128;
  // Where the connections' viewport announcements are counted for the render (none: they are
  // still taken per connection, and no render makes pictures for them).
  std::shared_ptr<AnnouncedViewports> viewports;
};

class BridgeServer final : public EventEmitter, public WindowPages {
 public:
  // Binds 127.0.0.1 and starts serving on a thread of its own.
  static Result<std::unique_ptr<BridgeServer>, std::string> start(BridgeOptions options);
  ~BridgeServer() override;

  std::uint16_t port() const;
  // "http://<host name>:<port>"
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

  Result<void, std::string> emit_pieces(std::string_view event, TextPieces payload,
                                        const EventScope& scope) override;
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
