// The bridge's network side, the one place that includes Boost.Beast and Asio (they compile
// slowly). One network thread runs every socket, so a connection's writes and the registry of
// connections need no further locking on that thread; other threads only post to it.
#include "zavren/backend/bridge_server.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zavren/backend/bridge_security.hpp"
#include "zavren/backend/embedded_bundle.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/support/base64.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::backend {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
namespace json = contracts::json;

namespace {

constexpr std::string_view kBridgePath = "/bridge";
constexpr std::string_view kTicketParameter = "window";

std::optional<std::string_view> header_value(const http::request<http::string_body>& req,
                                             http::field field) {
  auto it = req.find(field);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Whether an Accept-Encoding header allows brotli ("br", not "br;q=0").
bool accepts_brotli(std::string_view header) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const std::size_t semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    if (coding != "br") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    const std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return true;
    // "q=0" (or 0.0, 0.000) refuses the coding; any other weight accepts it.
    const std::string weight(params.substr(q + 2, params.find_first_of(" ;,", q + 2) - (q + 2)));
    return std::strtod(weight.c_str(), nullptr) > 0.0;
  }
  return false;
}

}  // namespace

class WsSession;

// The part of a connection that other threads may hold (through BridgeReply): it forwards
// messages to the network thread until the server stops, and counts the bytes that wait there.
class Outbox final : public MessageSink {
 public:
  Outbox(net::io_context& ioc, std::weak_ptr<WsSession> session, std::size_t max_queued_bytes)
      : ioc_(ioc), session_(std::move(session)), max_queued_bytes_(max_queued_bytes) {}
  void send(std::string message) override;
  void send_pieces(TextPieces pieces) override;
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // A message of `bytes` has left (or was dropped by a closed connection).
  void sent(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    queued_bytes_ -= std::min(bytes, queued_bytes_);
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::size_t queued_bytes_ = 0;
  net::io_context& ioc_;
  std::weak_ptr<WsSession> session_;
  std::size_t max_queued_bytes_;
};

class HttpSession;

struct BridgeServer::Impl {
  BridgeOptions options;
  // Connections that have shown the token (not yet upgraded, or serving the bundle), and those
  // that have not, oldest first; network thread only, and declared before the io_context whose
  // destruction may release the last sessions.
  std::size_t http_connections = 0;
  std::list<std::weak_ptr<HttpSession>> pending;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  // Parses the messages of every WebSocket and hands the calls on, off the network thread.
  net::thread_pool parser{1};
  std::uint16_t port = 0;
  std::string cookie_name;
  // The Host the bridge answers under, and the policy of its pages (which names it).
  std::string host_name;
  std::string page_policy;
  std::atomic<bool> stopped{false};
  // Waits before accepting again after an accept failed (no descriptor left, say): the
  // listening socket stays ready meanwhile, and accepting at once would spin.
  net::steady_timer accept_pause{ioc};

  // Guards the two maps and the session list (touched by the network thread and by callers).
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::string> label_by_ticket;
  std::unordered_map<std::string, std::string> ticket_by_label;
  std::vector<std::weak_ptr<WsSession>> sessions;
  std::map<std::string, BridgeServer::WindowActivity, std::less<>> activity;

  // Counts a connection or a call of `label` (under `mutex`); logs the first of each.
  void note_connection(const std::string& label) {
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex);
      n = ++activity[label].connections;
    }
    if (n == 1) support::logger(support::LogTarget::StudioLib).info("Window {} connected", label);
  }
  void note_call(const std::string& label, std::string_view command) {
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex);
      n = ++activity[label].calls;
    }
    if (n == 1) {
      support::logger(support::LogTarget::StudioLib)
          .info("Window {} sent its first command: {}", label, loggable(command));
    }
  }

  void do_accept();
  std::optional<std::string> label_for_ticket(std::string_view ticket) const {
    std::lock_guard lock(mutex);
    auto it = label_by_ticket.find(std::string(ticket));
    if (it == label_by_ticket.end()) return std::nullopt;
    return it->second;
  }
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // `picture_bytes`: the page takes pictures as bytes, each once (see bridge_types.hpp).
  WsSession(BridgeServer::Impl& server, tcp::socket socket, std::string label, bool picture_bytes)
      : server_(server),
        ws_(std::move(socket)),
        label_(std::move(label)),
        picture_bytes_(picture_bytes) {}

  ~WsSession() { forget_viewport(); }

  void start(http::request<http::string_body> req) {
    outbox_ =
        std::make_shared<Outbox>(server_.ioc, weak_from_this(), server_.options.max_queued_bytes);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(server_.options.max_message_bytes);
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      {
        std::lock_guard lock(self->server_.mutex);
        self->server_.sessions.push_back(self);
      }
      self->server_.note_connection(self->label_);
      self->take_working_size();
      self->do_read();
    });
  }

  const std::string& label() const { return label_; }
  const std::shared_ptr<Outbox>& outbox() const { return outbox_; }

  // On the network thread.
  void queue(TextPieces message) {
    const std::size_t counted = joined_size(message);
    if (closed_) {
      outbox_->sent(counted);
      return;
    }
    const bool idle = out_.empty();
    if (shown_at_fit()) take_fit_pictures(message);
    if (picture_bytes_) pass_pictures(message);
    out_.push_back(Outgoing{std::move(message), counted, false});
    if (idle) do_write();
  }

  // On the network thread: the page does not take its messages as fast as they come.
  void close_slow_reader() {
    if (closed_) return;
    support::logger(support::LogTarget::StudioLib)
        .warn("Window {} closed: it did not read its messages", label_);
    close();
  }

  // On the network thread.
  void close() {
    if (closed_) return;
    closed_ = true;
    forget_viewport();
    outbox_->close();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // One message at a time: the next is read only once this one is parsed and handed on, so a
  // client cannot pile up messages in memory faster than they are parsed.
  void do_read() {
    if (closed_) return;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      if (!self->ws_.got_text()) {
        self->buffer_.consume(self->buffer_.size());
        self->do_read();
        return;
      }
      const auto data = self->buffer_.cdata();
      std::string text(static_cast<const char*>(data.data()), data.size());
      self->buffer_.consume(self->buffer_.size());
      net::post(self->server_.parser, [self, text = std::move(text)] {
        if (!self->server_.stopped.load()) self->handle(text);
        net::post(self->server_.ioc, [self] { self->do_read(); });
      });
    });
  }

  // Whether the page shows its pictures at the fit view of a size it announced.
  bool shown_at_fit() const { return viewport_ && !viewport_->zoomed; }

  // On the network thread: the after picture made for the announced size in place of the
  // working-size one, where the message holds one.
  void take_fit_pictures(TextPieces& message) const {
    for (TextPiece& piece : message) {
      if (auto fit = piece.fit_for(viewport_->size)) piece = TextPiece(std::move(fit));
    }
  }

  // On the network thread: the connection's new announcement, counted for the render.
  void announce_viewport(ViewportAnnouncement announcement) {
    if (closed_) return;
    forget_viewport();
    viewport_ = announcement;
    if (!shown_at_fit()) {
      take_working_size();
    } else if (server_.options.viewports) {
      server_.options.viewports->add(viewport_->size);
      counted_ = Counted::Room;
    }
  }
  // Until it announces a room shown at fit, the connection takes the working-size picture.
  void take_working_size() {
    if (closed_ || counted_ != Counted::Nothing || !server_.options.viewports) return;
    server_.options.viewports->add_working();
    counted_ = Counted::Working;
  }
  void forget_viewport() {
    if (counted_ == Counted::Room) server_.options.viewports->remove(viewport_->size);
    if (counted_ == Counted::Working) server_.options.viewports->remove_working();
    counted_ = Counted::Nothing;
    viewport_.reset();
  }

  // On the parse thread: a "bridge:viewport" call, answered here once the network thread has
  // taken it (so every message sent after the answer is already sent for the new size).
  void handle_viewport(const json::Value& args, std::string id_json) {
    auto announcement = read_viewport_announcement(args);
    if (!announcement) {
      reject(std::move(id_json), announcement.error());
      return;
    }
    net::post(server_.ioc, [self = shared_from_this(), announcement = *announcement,
                            id_json = std::move(id_json)]() mutable {
      self->announce_viewport(announcement);
      BridgeReply(self->outbox_, std::move(id_json))
          .succeed(viewport_announcement_json(announcement));
    });
  }

  // On the network thread: each picture of the message the page does not hold yet goes ahead
  // of it as bytes; in the message, every picture stands as its number.
  void pass_pictures(TextPieces& message) {
    for (TextPiece& piece : message) {
      const std::shared_ptr<const std::string>& text = piece.shared();
      if (!text || text->size() < kLargePicture || text->compare(0, 5, "data:") != 0) continue;
      auto held = std::find_if(pictures_.begin(), pictures_.end(), [&](const HeldPicture& p) {
        return p.text == text || (p.text->size() == text->size() && *p.text == *text);
      });
      if (held == pictures_.end()) {
        const std::string_view head = std::string_view(*text).substr(0, 64);
        const std::size_t marker = head.find(";base64,");
        if (marker == std::string_view::npos) continue;
        auto bytes =
            support::decode_base64(std::string_view(*text).substr(marker + kBase64Marker.size()));
        if (!bytes) continue;  // not a picture after all: it travels as it is
        const std::uint32_t number = next_picture_++;
        std::string frame;
        frame.reserve(bytes->size() + 64);
        for (int shift = 0; shift < 32; shift += 8) {
          frame.push_back(static_cast<char>((number >> shift) & 0xffu));
        }
        frame.append(head.substr(5, marker - 5)).push_back('\n');
        frame.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        out_.push_back(Outgoing{TextPieces{TextPiece(std::move(frame))}, 0, true});
        if (pictures_.size() >= kPicturesHeld) {
          pictures_.erase(std::min_element(
              pictures_.begin(), pictures_.end(),
              [](const HeldPicture& a, const HeldPicture& b) { return a.used < b.used; }));
        }
        pictures_.push_back(HeldPicture{text, number, 0});
        held = std::prev(pictures_.end());
      }
      held->used = ++picture_clock_;
      // The newest equal text stands for the picture, so an older one can be let go.
      held->text = text;
      piece = TextPiece(std::string(kPictureReferencePrefix) + std::to_string(held->number));
    }
  }

  // One message, its pieces gathered into one frame by the socket write (no joined copy).
  void do_write() {
    ws_.binary(out_.front().binary);
    write_buffers_.clear();
    for (const TextPiece& piece : out_.front().pieces) {
      write_buffers_.push_back(net::buffer(piece.data(), piece.size()));
    }
    ws_.async_write(write_buffers_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      self->outbox_->sent(self->out_.front().counted);
      self->out_.pop_front();
      if (!self->out_.empty()) self->do_write();
    });
  }

  void reject(std::string id_json, std::string_view why) {
    BridgeReply(outbox_, std::move(id_json)).fail(why);
  }

  // One call message: {"id", "cmd", "args"}. Fields other than these are ignored; in particular
  // a "window" a page puts into its calls never changes the label bound to this connection.
  // On the parse thread.
  void handle(std::string_view text) {
    auto parsed = json::Value::parse(text);
    if (!parsed || parsed->as_object() == nullptr) {
      reject(parsed ? std::string("null") : message_id_before_fault(text),
             "Invalid bridge message: not a JSON object");
      return;
    }
    json::Value& msg = *parsed;
    const json::Value* id = msg.find("id");
    if (id == nullptr || (id->as_number() == nullptr && id->as_string() == nullptr)) {
      reject("null", "Invalid bridge message: missing id");
      return;
    }
    std::string id_json = id->to_compact();
    const json::Value* cmd = msg.find("cmd");
    if (cmd == nullptr || cmd->as_string() == nullptr) {
      reject(std::move(id_json), "Invalid bridge message: missing cmd");
      return;
    }
    if (*cmd->as_string() == kViewportCommand) {
      const json::Value* args = msg.find("args");
      handle_viewport(args ? *args : json::Value::object(), std::move(id_json));
      return;
    }
    BridgeCall call;
    call.window = label_;
    call.command = *cmd->as_string();
    server_.note_call(label_, call.command);
    if (json::Value::Object* members = msg.as_object()) {
      for (auto& [key, value] : *members) {
        if (key == "args") call.args = std::move(value);
      }
    }
    if (msg.find("args") == nullptr) call.args = json::Value::object();
    call.reply = BridgeReply(outbox_, std::move(id_json));
    if (server_.options.on_call) {
      server_.options.on_call(std::move(call));
    } else {
      call.reply.fail("The studio is not accepting commands");
    }
  }

  // A message on its way out, with the bytes the outbox counted for it (none for the pictures
  // that go ahead of a message).
  struct Outgoing {
    TextPieces pieces;
    std::size_t counted = 0;
    bool binary = false;
  };
  // A picture the page holds under its number.
  struct HeldPicture {
    std::shared_ptr<const std::string> text;
    std::uint32_t number = 0;
    std::uint64_t used = 0;
  };
  // Shorter texts are not pictures of a frame (a data URL of a picture starts at tens of kB).
  static constexpr std::size_t kLargePicture = 4096;
  static constexpr std::string_view kBase64Marker = ";base64,";

  BridgeServer::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string label_;
  bool picture_bytes_ = false;
  std::optional<ViewportAnnouncement> viewport_;  // network thread only, as `counted_`
  // What the connection is counted as in the server's announced viewports.
  enum class Counted : std::uint8_t { Nothing, Working, Room };
  Counted counted_ = Counted::Nothing;
  std::vector<HeldPicture> pictures_;  // network thread only, as the two counters
  std::uint32_t next_picture_ = 1;
  std::uint64_t picture_clock_ = 0;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> out_;
  std::vector<net::const_buffer> write_buffers_;  // the pieces of out_.front() being written
  std::shared_ptr<Outbox> outbox_;
  bool closed_ = false;
};

void Outbox::send(std::string message) {
  TextPieces pieces;
  pieces.push_back(std::move(message));
  send_pieces(std::move(pieces));
}

void Outbox::send_pieces(TextPieces pieces) {
  const std::size_t bytes = joined_size(pieces);
  std::lock_guard lock(mutex_);
  if (closed_) return;
  auto session = session_.lock();
  if (!session) return;
  if (queued_bytes_ > 0 && queued_bytes_ + bytes > max_queued_bytes_) {
    closed_ = true;
    net::post(ioc_, [session = std::move(session)] { session->close_slow_reader(); });
    return;
  }
  queued_bytes_ += bytes;
  net::post(ioc_, [session = std::move(session), m = std::move(pieces)]() mutable {
    session->queue(std::move(m));
  });
}

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Headers every answer carries: nothing the studio serves may be framed by another page.
template <class Message>
void set_page_headers(Message& res, const std::string& page_policy) {
  res.set(http::field::cache_control, "no-store");
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Frame-Options", "DENY");
  res.set("Content-Security-Policy", page_policy);
}

Response plain_response(const Request& req, const std::string& page_policy, http::status status,
                        std::string_view text) {
  Response res{status, req.version()};
  set_page_headers(res, page_policy);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(false);
  res.body() = std::string(text);
  res.prepare_payload();
  return res;
}

}  // namespace

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(BridgeServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {}
  ~HttpSession() {
    if (authenticated_) --server_.http_connections;
    if (pending_) server_.pending.erase(*pending_);
  }
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // On the network thread: joins the pending connections (the newest at the end) and reads.
  void run() {
    server_.pending.push_back(weak_from_this());
    pending_ = std::prev(server_.pending.end());
    do_read();
  }

  // On the network thread: a newer connection needs the place of this pending one.
  void evict() {
    if (pending_) {
      server_.pending.erase(*pending_);
      pending_.reset();
    }
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  void do_read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(16 * 1024);
    if (authenticated_) {
      stream_.expires_after(std::chrono::seconds(30));
    } else {
      stream_.expires_after(server_.options.header_timeout);
    }
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->shutdown();
                              self->on_header();
                            });
  }

  void shutdown() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  void send(Response res) {
    auto held = std::make_shared<Response>(std::move(res));
    const bool close = !held->keep_alive();
    http::async_write(stream_, *held,
                      [self = shared_from_this(), held, close](beast::error_code ec, std::size_t) {
                        if (ec || close) return self->shutdown();
                        self->do_read();
                      });
  }

  // Host, Origin and token, in that order; any failure is a bare 403.
  bool admitted(const Request& req, bool websocket_upgrade, bool& token_in_query) {
    const std::uint16_t port = server_.port;
    auto host = header_value(req, http::field::host);
    if (!host || !host_allowed(*host, port, server_.host_name)) return false;
    if (!origin_allowed(header_value(req, http::field::origin), port, websocket_upgrade,
                        server_.host_name)) {
      return false;
    }
    token_in_query = false;
    const std::string_view target(req.target().data(), req.target().size());
    if (!websocket_upgrade) {  // the upgrade only takes the cookie
      if (auto token = query_parameter(target, kTokenQueryName)) {
        if (tokens_equal(*token, server_.options.token)) {
          token_in_query = true;
          return true;
        }
      }
    }
    auto cookie = header_value(req, http::field::cookie);
    return cookie && cookie_header_has_token(*cookie, server_.cookie_name, server_.options.token);
  }

  // The headers are in: a request without the token is refused now, whatever body it announces.
  void on_header() {
    const Request& head = parser_->get();
    const bool upgrade = websocket::is_upgrade(head);
    bool token_in_query = false;
    if (!admitted(head, upgrade, token_in_query)) {
      return send(plain_response(head, server_.page_policy, http::status::forbidden, "Forbidden"));
    }
    if (!authenticated_) {
      if (server_.http_connections >= server_.options.max_http_connections) {
        return send(plain_response(head, server_.page_policy, http::status::service_unavailable,
                                   "Too many connections"));
      }
      authenticated_ = true;
      ++server_.http_connections;
      if (pending_) {
        server_.pending.erase(*pending_);
        pending_.reset();
      }
    }
    if (parser_->is_done()) return on_request(parser_->release(), token_in_query);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this(), token_in_query](beast::error_code ec, std::size_t) {
          if (ec) return self->shutdown();
          self->on_request(self->parser_->release(), token_in_query);
        });
  }

  void on_request(Request req, bool token_in_query) {
    const std::uint16_t port = server_.port;
    const bool upgrade = websocket::is_upgrade(req);
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = target_path(target);
    if (upgrade) {
      if (path != kBridgePath) {
        return send(plain_response(req, server_.page_policy, http::status::not_found, "Not found"));
      }
      auto ticket = query_parameter(target, kTicketParameter);
      std::optional<std::string> label;
      if (ticket && !ticket->empty()) label = server_.label_for_ticket(*ticket);
      if (!label)
        return send(plain_response(req, server_.page_policy, http::status::forbidden, "Forbidden"));
      stream_.expires_never();
      const bool picture_bytes =
          query_parameter(target, kPictureBytesQuery) == std::optional(kPictureBytesAbility);
      auto session = std::make_shared<WsSession>(server_, stream_.release_socket(),
                                                 std::move(*label), picture_bytes);
      session->start(std::move(req));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return send(plain_response(req, server_.page_policy, http::status::method_not_allowed,
                                 "Method not allowed"));
    }
    if (token_in_query) {
      // Trade the token in the address for a cookie the page's scripts cannot read. A page of
      // the studio's own moves on to the interface, so the browser sends the strict cookie
      // there even when this load began on another site (the launch page is a file).
      const std::string nonce = generate_bridge_token().substr(0, 32);
      Response res{http::status::ok, req.version()};
      set_page_headers(res, server_.page_policy);
      res.set("Content-Security-Policy", exchange_security_policy(nonce));
      res.set(http::field::content_type, "text/html; charset=utf-8");
      res.set(http::field::set_cookie, token_cookie(port, server_.options.token));
      res.body() = exchange_page(exchange_destination(target), nonce);
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      if (req.method() == http::verb::head) res.body().clear();
      return send(std::move(res));
    }
    const std::string_view asset_path = path == "/" ? std::string_view("/index.html") : path;
    const BundleAsset* asset = find_bundle_asset(asset_path);
    if (asset == nullptr) {
      return send(plain_response(req, server_.page_policy, http::status::not_found, "Not found"));
    }

    Response res{http::status::ok, req.version()};
    set_page_headers(res, server_.page_policy);
    res.set(http::field::content_type, std::string(asset->content_type));
    res.set(http::field::cache_control, "no-cache");
    res.set(http::field::vary, "Accept-Encoding");
    auto encodings = header_value(req, http::field::accept_encoding);
    if (encodings && accepts_brotli(*encodings)) {
      res.set(http::field::content_encoding, "br");
      res.body().assign(asset->brotli);
    } else {
      auto plain = decompress_asset(*asset);
      if (!plain) {
        return send(plain_response(req, server_.page_policy, http::status::internal_server_error,
                                   plain.error()));
      }
      res.body() = std::move(*plain);
    }
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    send(std::move(res));
  }

  BridgeServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool authenticated_ = false;
  // Its place among the pending connections while it has not shown the token.
  std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> pending_;
};

void BridgeServer::Impl::do_accept() {
  acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
    if (stopped.load()) return;
    if (ec) {
      accept_pause.expires_after(std::chrono::milliseconds(100));
      accept_pause.async_wait([this](beast::error_code) {
        if (!stopped.load()) do_accept();
      });
      return;
    }
    // Every new connection is served; when the pending ones are at their limit, the oldest of
    // them makes room. A program flooding the port only ever closes its own connections, and
    // the owner's page, which shows the token with its first headers, is never among them.
    while (pending.size() >= std::max<std::size_t>(options.max_pending_connections, 1)) {
      auto oldest = pending.front().lock();
      if (oldest) {
        oldest->evict();
      } else {
        pending.pop_front();
      }
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(*this, std::move(socket))->run();
    do_accept();
  });
}

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() {
  stop();
}

Result<std::unique_ptr<BridgeServer>, std::string> BridgeServer::start(BridgeOptions options) {
  if (options.token.size() < 32) return Err(std::string("The bridge token is too short"));
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  const auto loopback = net::ip::make_address_v4("127.0.0.1");
  auto try_bind = [&](std::uint16_t port) -> beast::error_code {
    beast::error_code ec;
    tcp::acceptor& a = impl->acceptor;
    if (a.is_open()) a.close(ec);
    a.open(tcp::v4(), ec);
    if (ec) return ec;
    a.set_option(net::socket_base::reuse_address(true), ec);
    a.bind(tcp::endpoint(loopback, port), ec);
    if (ec) return ec;
    a.listen(net::socket_base::max_listen_connections, ec);
    return ec;
  };
  beast::error_code ec;
  if (impl->options.preferred_port != 0) ec = try_bind(impl->options.preferred_port);
  if (impl->options.preferred_port == 0 || ec) ec = try_bind(0);
  if (ec) return Err("Cannot listen on 127.0.0.1: " + ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  impl->cookie_name = token_cookie_name(impl->port);
  impl->host_name = impl->options.host_name.empty()
                        ? std::string(kLoopbackHost)
                        : bridge_host_name_for_port(impl->options.host_name, impl->port);
  impl->page_policy = page_security_policy(impl->port, impl->host_name);
  impl->do_accept();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->ioc.run(); });
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

std::uint16_t BridgeServer::port() const {
  return impl_->port;
}

std::string BridgeServer::origin() const {
  return bridge_origin(impl_->port, impl_->host_name);
}

std::string BridgeServer::open_window(std::string label) {
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->ticket_by_label.find(label); it != impl_->ticket_by_label.end()) {
    return it->second;
  }
  std::string ticket = generate_bridge_token();
  impl_->label_by_ticket.emplace(ticket, label);
  impl_->ticket_by_label.emplace(std::move(label), ticket);
  return ticket;
}

void BridgeServer::close_window(std::string_view label) {
  std::vector<std::shared_ptr<WsSession>> to_close;
  {
    std::lock_guard lock(impl_->mutex);
    if (auto it = impl_->ticket_by_label.find(std::string(label));
        it != impl_->ticket_by_label.end()) {
      impl_->label_by_ticket.erase(it->second);
      impl_->ticket_by_label.erase(it);
    }
    for (auto& weak : impl_->sessions) {
      if (auto s = weak.lock(); s && s->label() == label) to_close.push_back(std::move(s));
    }
  }
  for (auto& s : to_close) {
    s->outbox()->close();
    net::post(impl_->ioc, [s] { s->close(); });
  }
}

std::vector<std::string> BridgeServer::connected_windows() const {
  std::vector<std::string> out;
  std::lock_guard lock(impl_->mutex);
  for (const auto& weak : impl_->sessions) {
    if (auto s = weak.lock()) {
      if (std::find(out.begin(), out.end(), s->label()) == out.end()) out.push_back(s->label());
    }
  }
  return out;
}

BridgeServer::WindowActivity BridgeServer::activity(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->activity.find(label);
  return it == impl_->activity.end() ? WindowActivity{} : it->second;
}

namespace {

// The sessions of the windows in `scope`, each event counted in its window's activity.
std::vector<std::shared_ptr<WsSession>> event_targets(BridgeServer::Impl& impl,
                                                      std::string_view event,
                                                      const EventScope& scope) {
  std::vector<std::shared_ptr<WsSession>> targets;
  {
    std::lock_guard lock(impl.mutex);
    auto& sessions = impl.sessions;
    sessions.erase(
        std::remove_if(sessions.begin(), sessions.end(), [](const auto& w) { return w.expired(); }),
        sessions.end());
    for (auto& weak : sessions) {
      if (auto s = weak.lock(); s && scope.includes(s->label())) {
        auto& counts = impl.activity[s->label()].events;
        if (auto it = counts.find(event); it != counts.end()) {
          ++it->second;
        } else {
          counts.emplace(std::string(event), 1);
        }
        targets.push_back(std::move(s));
      }
    }
  }
  return targets;
}

}  // namespace

Result<void, std::string> BridgeServer::emit(std::string_view event, std::string_view payload_json,
                                             const EventScope& scope) {
  if (impl_->stopped.load()) return Err(std::string("The studio's bridge has stopped"));
  std::string message = event_message(event, payload_json);
  // Every target but the last gets a copy; the last takes the text itself (a frame event is
  // megabytes long, and usually has one receiver).
  const std::vector<std::shared_ptr<WsSession>> targets = event_targets(*impl_, event, scope);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    targets[i]->outbox()->send(i + 1 == targets.size() ? std::move(message) : message);
  }
  return {};
}

Result<void, std::string> BridgeServer::emit_pieces(std::string_view event, TextPieces payload,
                                                    const EventScope& scope) {
  if (impl_->stopped.load()) return Err(std::string("The studio's bridge has stopped"));
  TextPieces message;
  message.reserve(payload.size() + 2);
  std::string head = event_message(event, "");
  head.pop_back();  // the closing brace follows the payload
  message.emplace_back(std::move(head));
  for (TextPiece& piece : payload) message.push_back(std::move(piece));
  message.emplace_back("}");
  // The pieces share their pictures: a copy per target costs the small texts only.
  const std::vector<std::shared_ptr<WsSession>> targets = event_targets(*impl_, event, scope);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    targets[i]->outbox()->send_pieces(i + 1 == targets.size() ? std::move(message) : message);
  }
  return {};
}

void BridgeServer::stop() {
  if (impl_->stopped.exchange(true)) return;
  std::vector<std::shared_ptr<WsSession>> sessions;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& weak : impl_->sessions) {
      if (auto s = weak.lock()) sessions.push_back(std::move(s));
    }
    impl_->sessions.clear();
  }
  // No thread may post to the network thread once it is gone.
  for (auto& s : sessions) s->outbox()->close();
  net::post(impl_->ioc, [this, sessions] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->accept_pause.cancel();
    for (auto& s : sessions) s->close();
  });
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Messages still waiting to be parsed are dropped; one being parsed finishes first.
  impl_->parser.stop();
  impl_->parser.join();
}

}  // namespace zavren::backend
