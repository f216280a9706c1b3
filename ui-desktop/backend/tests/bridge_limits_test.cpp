// The bridge under pressure from other local programs and from a page that misbehaves: floods of
// idle connections, requests without the token, cookies of other servers, oversized messages and
// a page that stops reading.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "answer_helpers.hpp"
#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"

namespace zavren::backend::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed `fd` within `timeout` (its end reads as end of stream or reset).
bool closed_by_server(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 50};
    if (::poll(&p, 1, 50) == 1) {
      char buf[512];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return true;
    }
  }
  return false;
}

std::string page_request(std::uint16_t port, const std::string& cookie_header) {
  return "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nCookie: " + cookie_header + "\r\n\r\n";
}

// Another process holds `count` idle connections to the port until it is killed. It reports
// ready once the server has taken all of them: the server keeps `kept` connections that have
// not shown the token and closes the older ones, so every connection beyond those has been
// accepted and closed.
class ConnectionFlood {
 public:
  ConnectionFlood(std::uint16_t port, int count, std::size_t kept) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      std::vector<pollfd> open;
      for (int i = 0; i < count; ++i) {
        const int fd = connect_loopback(port);
        if (fd >= 0) open.push_back(pollfd{fd, POLLIN, 0});
      }
      const bool all = open.size() == static_cast<std::size_t>(count);
      // Waits for the server's closes (end of stream or reset); a server that stops taking
      // connections leaves this child waiting until the test's own timeout kills it.
      while (all && open.size() > kept) {
        if (::poll(open.data(), open.size(), -1) <= 0) continue;
        std::erase_if(open, [](const pollfd& p) {
          if (p.revents == 0) return false;
          char buf[64];
          return ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) <= 0;
        });
      }
      const char byte = all ? 1 : 0;
      (void)!::write(ready[1], &byte, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
  }
  ~ConnectionFlood() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// 500 idle connections from another local user's program, all taken by the server: the owner's
// page still loads and its window still answers, and a window connected before the flood too
// (while the idle connections are held: a server they starved would not answer at all).
TEST(BridgeLimits, OwnersPageAndWindowAnswerDuringAFloodOfIdleConnections) {
  RunningStudio studio;
  auto before = studio.connect("main");
  ASSERT_TRUE(before);
  ConnectionFlood flood(studio.port(), 500, BridgeOptions{}.max_pending_connections);
  ASSERT_TRUE(flood.ok());

  auto page = raw_http(studio.port(), page_request(studio.port(), studio.cookie()));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->status, 200);

  auto window = studio.connect("main");
  ASSERT_TRUE(window);
  auto answer = window->call("get_current_session_folder", "{}", 60s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(result_of(*answer), "null");

  auto earlier = before->call("get_current_session_folder", "{}", 60s);
  ASSERT_TRUE(earlier) << earlier.error();
  EXPECT_EQ(result_of(*earlier), "null");
}

// A request without the token is answered 403 as soon as its headers are in: the server does
// not wait for the body it announces. The body never comes and the header time limit is an
// hour, so a server that waited would not answer within the test's minute.
TEST(BridgeLimits, RequestWithoutTheTokenIsRefusedOnItsHeaders) {
  BridgeOptions options;
  options.token = generate_bridge_token();
  options.header_timeout = std::chrono::hours(1);
  auto started = BridgeServer::start(options);
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = (*started)->port();
  const std::string p = std::to_string(port);
  const int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  const std::string head =
      "POST /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 10000\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string reply;
  const auto deadline = Clock::now() + 60s;
  while (reply.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, 50) != 1) continue;
    char buf[1024];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 403", 0), 0u) << reply;
}

// A connection that does not finish its headers in time is closed; one that is quick is served.
TEST(BridgeLimits, SilentConnectionsAreClosedAfterTheHeaderTimeLimit) {
  BridgeOptions options;
  options.token = generate_bridge_token();
  options.header_timeout = 300ms;
  auto started = BridgeServer::start(options);
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = (*started)->port();
  struct Case {
    const char* what;
    std::string sent;
  };
  const Case cases[] = {
      {"nothing sent", ""},
      {"half a request line", "GET /index.html HT"},
      {"headers never ended", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
  };
  for (const Case& c : cases) {
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    if (!std::string(c.sent).empty()) ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(closed_by_server(fd, 3s)) << c.what;
    ::close(fd);
  }
  auto reply = raw_http(port, page_request(port, token_cookie_name(port) + "=" + options.token));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
}

// Cookies ignore ports: a browser sends every 127.0.0.1 cookie to every local server, and any of
// them may set one. Each studio's cookie is its own, so two studios in one browser both work, and
// a cookie planted under the studio's name does not lock the owner out.
TEST(BridgeLimits, CookiesOfOtherServersNeitherOpenNorLockTheStudio) {
  RunningStudio first;
  RunningStudio second;
  ASSERT_NE(first.port(), second.port());
  const std::string planted_first = token_cookie_name(first.port()) + "=" + std::string(64, 'f');
  struct Case {
    const char* what;
    std::string cookies;
    int first_status;
    int second_status;
  };
  const std::vector<Case> cases = {
      {"both studios' cookies", first.cookie() + "; " + second.cookie(), 200, 200},
      {"planted before the real one", planted_first + "; " + first.cookie(), 200, 403},
      {"planted after the real one", first.cookie() + "; " + planted_first, 200, 403},
      {"only the planted one", planted_first, 403, 403},
      {"the other studio's token under this one's name",
       token_cookie_name(first.port()) + "=" + second.token, 403, 403},
  };
  for (const Case& c : cases) {
    auto a = raw_http(first.port(), page_request(first.port(), c.cookies));
    auto b = raw_http(second.port(), page_request(second.port(), c.cookies));
    ASSERT_TRUE(a && b) << c.what;
    EXPECT_EQ(a->status, c.first_status) << c.what;
    EXPECT_EQ(b->status, c.second_status) << c.what;
  }

  // The window's socket too.
  WsConnectOptions o;
  o.port = first.port();
  o.ticket = first.server->open_window("main");
  o.cookie = planted_first + "; " + second.cookie() + "; " + first.cookie();
  auto client = WsClient::connect(o);
  ASSERT_TRUE(client) << client.error();
  auto answer = (*client)->call("get_current_session_folder", "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(result_of(*answer), "null");
}

// A message over the bound closes the connection before it is held or parsed; the window
// reconnects and goes on.
TEST(BridgeLimits, OversizedMessageClosesTheConnection) {
  RunningStudio studio;
  const std::size_t bound = BridgeOptions{}.max_message_bytes;
  EXPECT_EQ(bound, std::size_t{16} << 20);
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  const std::string head = R"({"id":1,"cmd":"get_current_session_folder","args":{"p":")";
  const std::string tail = "\"}}";
  main->send_text(head + std::string(bound + 1 - head.size() - tail.size(), 'p') + tail);
  auto after = main->receive(5s);
  EXPECT_FALSE(after) << after.value().substr(0, 200);

  auto again = studio.connect("main");
  ASSERT_TRUE(again);
  auto answer = again->call("get_current_session_folder", "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(result_of(*answer), "null");
}

// Messages are parsed and handed on away from the network thread: while a call is being handed
// on (here: held), the server still serves pages and other windows.
TEST(BridgeLimits, HandingACallOnDoesNotHoldUpTheNetwork) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  int calls = 0;
  BridgeOptions options;
  options.token = generate_bridge_token();
  options.on_call = [&](BridgeCall call) {
    std::unique_lock lock(mutex);
    if (calls++ == 0) {
      cv.notify_all();
      cv.wait_for(lock, 60s, [&] { return release; });
    }
    call.reply.succeed("true");
  };
  auto started = BridgeServer::start(options);
  ASSERT_TRUE(started) << started.error();
  BridgeServer& server = **started;
  const std::uint16_t port = server.port();
  WsConnectOptions o;
  o.port = port;
  o.ticket = server.open_window("main");
  o.cookie = token_cookie_name(port) + "=" + options.token;
  auto client = WsClient::connect(o);
  ASSERT_TRUE(client) << client.error();
  (*client)->send_text(R"({"id":1,"cmd":"held","args":{}})");
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return calls > 0; });
  }

  // The call is released only after the page has come: a server held up by it would not
  // answer the page before its receive timeout.
  auto page = raw_http(port, page_request(port, o.cookie));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->status, 200);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  auto answer = (*client)->receive(5s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"id":1,"ok":true,"result":true})");
}

// A page that stops reading is closed once its queue passes the bound, instead of the studio
// holding every event emitted since; a window that reads goes on receiving.
TEST(BridgeLimits, WindowThatStopsReadingIsClosedAtTheQueueBound) {
  EXPECT_EQ(BridgeOptions{}.max_queued_bytes, std::size_t{256} << 20);
  BridgeOptions options;
  options.token = generate_bridge_token();
  options.max_queued_bytes = std::size_t{4} << 20;
  auto started = BridgeServer::start(options);
  ASSERT_TRUE(started) << started.error();
  BridgeServer& server = **started;
  const std::uint16_t port = server.port();
  auto connect = [&](const std::string& label) {
    WsConnectOptions o;
    o.port = port;
    o.ticket = server.open_window(label);
    o.cookie = token_cookie_name(port) + "=" + options.token;
    return WsClient::connect(o);
  };
  auto stuck = connect("main");
  ASSERT_TRUE(stuck) << stuck.error();

  const std::string payload = "\"" + std::string(std::size_t{1} << 20, 'x') + "\"";
  auto main_connected = [&] {
    const auto windows = server.connected_windows();
    return std::find(windows.begin(), windows.end(), "main") != windows.end();
  };
  // The server lists a window once its own thread has taken the upgrade, which may come after
  // the client's handshake returns; flooding before that would test nothing.
  const auto listed = Clock::now() + 10s;
  while (!main_connected() && Clock::now() < listed) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(main_connected());
  // Far more than the socket buffers and the bound together.
  for (int i = 0; i < 200 && main_connected(); ++i) {
    ASSERT_TRUE(server.emit("zavren://test-event", payload, EventScope{}));
    std::this_thread::sleep_for(2ms);
  }
  const auto deadline = Clock::now() + 10s;
  while (main_connected() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(main_connected());

  auto reader = connect("detached-filmstrip");
  ASSERT_TRUE(reader) << reader.error();
  const auto joined = Clock::now() + 10s;
  while (server.connected_windows().empty() && Clock::now() < joined) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(server.connected_windows(), std::vector<std::string>{"detached-filmstrip"});
  ASSERT_TRUE(server.emit("zavren://test-event", payload, EventScope{}));
  auto event = (*reader)->receive(5s);
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->size(),
            payload.size() + std::string(R"({"event":"zavren://test-event","payload":})").size());
}

TEST(BridgeLimits, LoggedCommandNamesCannotForgeLogLines) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"open_image_file", "open_image_file"},
      {"x\nINFO Window main sent its first command: rm",
       "x\\x0aINFO Window main sent its first command: rm"},
      {std::string("a\r\tb\x1b[31m\x7f", 10), "a\\x0d\\x09b\\x1b[31m\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {std::string(100, 'c'), std::string(64, 'c') + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(loggable(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zavren::backend::testing
