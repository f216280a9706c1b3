/*
 * Speaks to a bridge on the loopback interface in two ways. raw_http sends a request byte for byte
 * over a plain socket and parses just enough of the reply to know where it ends. WsClient wraps a
 * Beast WebSocket stream: a call is numbered and sent, then messages are read until the answer
 * with that number arrives. Text messages that turn up in between go to `others`, binary ones to
 * `binaries`. Reads share one buffer, so a view into it holds only until the next read starts.
 */
#include "bridge_test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <csignal>
#include <optional>

namespace zavren::backend::testing {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 127 may be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits the limit into whole seconds and the rest in microseconds: 1500 ms becomes tv_sec 1 and
// tv_usec 500000. A timeout of zero means no limit to the socket.
void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<long>(timeout.count() / 1000);
  tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A read with a receive time limit is not restarted after a signal handler runs, so a child
// process ending elsewhere in the test (SIGCHLD) would fail it with EINTR. While one of these
// reads waits, the signal goes to the process's other threads instead.
class ChildSignalsHeldBack {
 public:
  ChildSignalsHeldBack() {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    // The signal mask belongs to the thread, so the object must be destroyed on the thread that
    // made it. Restoring the saved mask, not just unblocking SIGCHLD, keeps a block that was
    // already in place.
    pthread_sigmask(SIG_BLOCK, &child, &previous_);
  }
  ~ChildSignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  ChildSignalsHeldBack(const ChildSignalsHeldBack&) = delete;
  ChildSignalsHeldBack& operator=(const ChildSignalsHeldBack&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace

Result<HttpReply, std::string> raw_http(std::uint16_t port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return Err(std::string("socket failed"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return Err(std::string("connect failed"));
  }
  // The limit holds for each recv, not for the whole reply: five seconds of silence end the read
  // loop, and whatever has arrived by then is judged below.
  set_receive_timeout(fd, std::chrono::seconds(5));
  const ChildSignalsHeldBack held;
  std::size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the server into an error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A failed send is not reported here, because a server may answer and close before it has read
    // the whole request; that answer is still read.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string data;
  char buf[65536];
  HttpReply reply;
  std::size_t header_end = std::string::npos;
  std::size_t content_length = std::string::npos;
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (header_end == std::string::npos) {
      // The search covers everything received so far, since the blank line that ends the headers
      // can be split between two reads.
      header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        std::string_view head(data.data(), header_end);
        std::size_t line_end = head.find("\r\n");
        std::string_view status_line = head.substr(0, line_end);
        // In "HTTP/1.1 200 OK" the code is the three characters from index 9, so the line needs at
        // least 12. A shorter one leaves status at 0.
        if (status_line.size() >= 12)
          reply.status = std::stoi(std::string(status_line.substr(9, 3)));
        // Each round cuts off the line just handled. The last header has no line break after it,
        // because `head` stops before the blank line, so line_end becomes npos and the loop ends
        // once that header is stored.
        while (line_end != std::string_view::npos) {
          head.remove_prefix(line_end + 2);
          line_end = head.find("\r\n");
          std::string_view line = head.substr(0, line_end);
          const std::size_t colon = line.find(':');
          if (colon == std::string_view::npos) continue;
          std::string value(line.substr(colon + 1));
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          // A header that comes twice keeps its last value.
          reply.headers[lower(std::string(line.substr(0, colon)))] = value;
        }
        // Without this header content_length stays npos, and the body runs until the server closes
        // or the receive limit passes.
        if (auto it = reply.headers.find("content-length"); it != reply.headers.end()) {
          content_length = std::stoul(it->second);
        }
        // An upgrade answer (101) has no body to wait for.
        if (reply.status == 101) break;
      }
    }
    // The 4 is the length of the blank-line marker: with header_end 80 and a content length of 20,
    // the reply is complete at 104 bytes.
    if (header_end != std::string::npos && content_length != std::string::npos &&
        data.size() >= header_end + 4 + content_length) {
      break;
    }
  }
  ::close(fd);
  // Only missing headers make an error. A body cut short by a close or the time limit is returned
  // as far as it came.
  if (header_end == std::string::npos) {
    if (data.empty()) return Err(std::string("connection closed without a reply"));
    return Err(std::string("incomplete reply"));
  }
  reply.body = data.substr(header_end + 4);
  return reply;
}

struct WsClient::Impl {
  net::io_context ioc;
  // Declared after `ioc` because the stream is built on it and must be destroyed before it.
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsClient::~WsClient() {
  beast::error_code ec;
  // The error_code overload keeps the destructor from throwing when the peer has already gone.
  impl_->ws.close(websocket::close_code::normal, ec);
}

Result<std::unique_ptr<WsClient>, std::string> WsClient::connect(const WsConnectOptions& o) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), o.port);
  impl->ws.next_layer().connect(endpoint, ec);
  if (ec) return Err("connect: " + ec.message());
  // Sends small messages at once instead of letting TCP hold them back to join them with later
  // ones.
  impl->ws.next_layer().set_option(tcp::no_delay(true));
  const std::string port = std::to_string(o.port);
  const std::string host = o.host.empty() ? "127.0.0.1:" + port : o.host;
  const std::string origin = o.origin.empty() ? "http://127.0.0.1:" + port : o.origin;
  const std::string cookie = o.cookie;
  // The decorator runs on the upgrade request while the handshake builds it, so it has to be set
  // before that call.
  impl->ws.set_option(
      websocket::stream_base::decorator([origin, cookie](websocket::request_type& req) {
        req.set(beast::http::field::origin, origin);
        if (!cookie.empty()) req.set(beast::http::field::cookie, cookie);
      }));
  // Raises the limit to 1 GiB, since Beast's default of 16 MiB would fail larger answers.
  impl->ws.read_message_max(std::size_t{1} << 30);
  impl->ws.auto_fragment(false);
  // The ticket and the query go in as they are, so the caller passes them already encoded for a
  // URL.
  std::string target = "/bridge?window=" + o.ticket;
  if (!o.query.empty()) target.append("&").append(o.query);
  impl->ws.handshake(host, target, ec);
  if (ec) return Err("handshake: " + ec.message());
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

// A failed write is dropped here; the caller can learn of a broken connection only from a later
// receive.
void WsClient::send_text(std::string_view text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text.data(), text.size()), ec);
}

Result<std::string_view, std::string> WsClient::receive_view(std::chrono::milliseconds timeout) {
  // The socket's own receive limit does not hold here: the stream's read waits again whenever
  // the socket has nothing yet. So each read runs on the client's own loop for at most the
  // time left, and a read still waiting then is cancelled and reported.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // async_read appends to the buffer, so the previous message must go first. This is what ends
    // the life of an earlier view.
    impl_->buffer.clear();
    std::optional<beast::error_code> done;
    impl_->ws.async_read(impl_->buffer, [&](beast::error_code ec, std::size_t) { done = ec; });
    // A loop that has run out of work stays stopped, and run_until would return at once without
    // this.
    impl_->ioc.restart();
    impl_->ioc.run_until(deadline);
    if (!done) {
      beast::error_code ignored;
      // Cancelling makes the waiting read finish with an error, and the run below lets its handler
      // execute now, while the local `done` that it writes to still exists.
      impl_->ws.next_layer().cancel(ignored);
      impl_->ioc.restart();
      impl_->ioc.run();
      return Err(std::string("receive: timed out"));
    }
    if (*done) return Err("receive: " + done->message());
    if (impl_->ws.got_text()) break;
    const auto data = impl_->buffer.cdata();
    // Copied, because the next round reuses the buffer. The deadline stays the same, so binary
    // messages do not lengthen the wait.
    binaries.emplace_back(static_cast<const char*>(data.data()), data.size());
  }
  const auto data = impl_->buffer.cdata();
  return std::string_view(static_cast<const char*>(data.data()), data.size());
}

Result<std::string, std::string> WsClient::receive(std::chrono::milliseconds timeout) {
  return std::string(ZAVREN_TRY(receive_view(timeout)));
}

// Sends the call and returns the prefix its answer starts with.
std::string WsClient::send_call(std::string_view cmd, std::string_view args_json) {
  const std::string id = std::to_string(next_id_++);
  // `cmd` is not escaped and `args_json` must already be JSON text. A first call of undo_edit with
  // {} sends {"id":1,"cmd":"undo_edit","args":{}}.
  std::string msg = "{\"id\":" + id + ",\"cmd\":\"" + std::string(cmd) + "\",\"args\":";
  msg.append(args_json).push_back('}');
  send_text(msg);
  // The closing comma keeps the prefix for id 1 from matching the answer to id 12. The match
  // relies on answers that begin with the id and have no spaces there.
  return "{\"id\":" + id + ",";
}

Result<std::string, std::string> WsClient::call(std::string_view cmd, std::string_view args_json,
                                                std::chrono::milliseconds timeout) {
  return std::string(ZAVREN_TRY(call_view(cmd, args_json, timeout)));
}

Result<std::string_view, std::string> WsClient::call_view(std::string_view cmd,
                                                          std::string_view args_json,
                                                          std::chrono::milliseconds timeout) {
  const std::string prefix = send_call(cmd, args_json);
  for (;;) {
    // The timeout starts anew for each message, so a call that meets many other messages can take
    // longer than `timeout` in total.
    std::string_view reply = ZAVREN_TRY(receive_view(timeout));
    if (reply.substr(0, prefix.size()) == prefix) return reply;
    others.emplace_back(reply);
  }
}

}  // namespace zavren::backend::testing
