#include "loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

namespace zavren::chat_assistant::detail {

using contracts::EngineError;

namespace {

using Clock = std::chrono::steady_clock;
// 32 MiB, used for the announced length, for a single chunk and, with some extra room, for the raw
// bytes received.
constexpr std::size_t kMaxAnswerBytes = 32u << 20;

// Owns a descriptor and closes it on every return path. Copying is disabled because two owners
// would close the same number twice; a negative value is accepted, so the result of socket() can
// be wrapped before it is tested.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string system_text(int error) {
  return std::strerror(error);
}

// Waits for `events` on `fd` until `deadline`; false when it passed.
Result<bool, EngineError> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The remainder is cut to whole milliseconds, so less than one millisecond counts as passed.
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    // The 60-second cap keeps the value within an int. A poll that times out or is interrupted
    // goes round again and measures the remaining time afresh.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    // Also true for an error or hang-up on the socket; the caller's next socket call then reveals
    // it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return Err(EngineError::Io(system_text(errno)));
  }
}

// Changes ASCII letters alone, so header names compare the same under any locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// An empty content_length means the header was absent, which is different from an announced length
// of 0.
struct Head {
  int status = 0;
  bool chunked = false;
  std::optional<std::size_t> content_length;
};

// Reads the status and the two headers that decide where the body ends. The text passed in stops
// before the blank line.
Result<Head, EngineError> parse_head(std::string_view head) {
  Head out;
  const std::size_t line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  // "HTTP/1.1 200" is exactly 12 characters: the space is at index 8 and the code at 9 to 11.
  if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ') {
    return Err(EngineError::Io("malformed HTTP status line"));
  }
  const std::string_view code = status_line.substr(9, 3);
  auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), out.status);
  // All three characters must be digits: "20x" stops the parser early, and "099" gives 99, which
  // is below 100.
  if (ec != std::errc{} || ptr != code.data() + code.size() || out.status < 100) {
    return Err(EngineError::Io("malformed HTTP status line"));
  }
  std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(at, end - at);
    // May point past the end after the last line; the loop condition then ends the walk.
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower_ascii(trim_spaces(line.substr(0, colon)));
    const std::string_view value = trim_spaces(line.substr(colon + 1));
    if (name == "content-length") {
      std::size_t length = 0;
      auto [p, e] = std::from_chars(value.data(), value.data() + value.size(), length);
      // The whole value has to be a number, so an empty value or "12a" is refused rather than read
      // in part.
      if (e != std::errc{} || p != value.data() + value.size()) {
        return Err(EngineError::Io("malformed Content-Length"));
      }
      out.content_length = length;
    } else if (name == "transfer-encoding" &&
               lower_ascii(value).find("chunked") != std::string::npos) {
      out.chunked = true;
    }
  }
  return out;
}

// The body of a chunked answer; nothing while it is still incomplete, an error when malformed.
Result<std::optional<std::string>, EngineError> decode_chunked(std::string_view data) {
  std::string body;
  std::size_t at = 0;
  for (;;) {
    const std::size_t line_end = data.find("\r\n", at);
    if (line_end == std::string_view::npos) return std::optional<std::string>{};
    std::string_view size_text = data.substr(at, line_end - at);
    // Drops a chunk extension: "1a;name=x" leaves "1a", which is 26 bytes. Without a semicolon the
    // text stays whole.
    size_text = size_text.substr(0, size_text.find(';'));
    size_text = trim_spaces(size_text);
    std::size_t size = 0;
    auto [p, e] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (e != std::errc{} || p != size_text.data() + size_text.size()) {
      return Err(EngineError::Io("malformed chunked body"));
    }
    at = line_end + 2;
    // The chunk of size 0 ends the body, and whatever follows it is not read.
    if (size == 0) return std::optional<std::string>{std::move(body)};
    // The size limit is tested first, which keeps at + size + 2 from wrapping on a huge announced
    // size.
    if (size > kMaxAnswerBytes || data.size() < at + size + 2) {
      if (size > kMaxAnswerBytes) return Err(EngineError::Io("answer too large"));
      return std::optional<std::string>{};
    }
    body.append(data.substr(at, size));
    // Steps over the data and its line break. In "5\r\nhello\r\n0\r\n" the data starts at 3 and
    // the next size line at 10.
    at += size + 2;
  }
}

}  // namespace

Result<HttpAnswer, EngineError> loopback_exchange(std::uint16_t port, const HttpRequest& request,
                                                  std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.fd() < 0) return Err(EngineError::Io(system_text(errno)));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return Err(EngineError::Io(system_text(errno)));
    // The connection is still being made. The socket becomes writable on failure too, so SO_ERROR
    // has to be read to learn the outcome.
    auto ready = wait_for(sock.fd(), POLLOUT, deadline);
    if (!ready) return Err(std::move(ready).error());
    if (!ready.value()) return Err(EngineError::Io("timed out"));
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) return Err(EngineError::Io(system_text(error)));
  }

  std::string text;
  text.append(request.method).append(" ").append(request.path).append(" HTTP/1.1\r\n");
  text.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
  for (const auto& [name, value] : request.headers) {
    text.append(name).append(": ").append(value).append("\r\n");
  }
  // A POST with an empty body still announces a length of 0, while a GET without a body sends no
  // length.
  if (!request.body.empty() || request.method != "GET") {
    text.append("Content-Length: ").append(std::to_string(request.body.size())).append("\r\n");
  }
  // Asks the server to close afterwards, which marks the end of an answer that has neither a
  // length nor chunks.
  text.append("Connection: close\r\n\r\n").append(request.body);

  for (std::size_t sent = 0; sent < text.size();) {
    // May take part of the text, hence the offset. MSG_NOSIGNAL turns a closed connection into an
    // error code instead of a SIGPIPE that could end the process.
    const ssize_t n = ::send(sock.fd(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return Err(EngineError::Io(system_text(errno)));
    }
    auto ready = wait_for(sock.fd(), POLLOUT, deadline);
    if (!ready) return Err(std::move(ready).error());
    if (!ready.value()) return Err(EngineError::Io("timed out"));
  }

  std::string data;
  std::optional<Head> head;
  // Kept as an offset, not a pointer, because appending to data can move its storage.
  std::size_t body_at = 0;
  bool ended = false;
  for (;;) {
    if (!head) {
      const std::size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto parsed = parse_head(std::string_view(data).substr(0, end));
        if (!parsed) return Err(std::move(parsed).error());
        head = parsed.value();
        body_at = end + 4;
        if (head->content_length && *head->content_length > kMaxAnswerBytes) {
          return Err(EngineError::Io("answer too large"));
        }
      }
    }
    if (head) {
      const std::string_view body = std::string_view(data).substr(body_at);
      // Chunked framing is tested first and so wins over a Content-Length sent along with it.
      if (head->chunked) {
        auto decoded = decode_chunked(body);
        if (!decoded) return Err(std::move(decoded).error());
        if (decoded.value()) return HttpAnswer{head->status, std::move(*decoded.value())};
      } else if (head->content_length) {
        if (body.size() >= *head->content_length) {
          // Bytes beyond the announced length are cut off.
          return HttpAnswer{head->status, std::string(body.substr(0, *head->content_length))};
        }
      } else if (ended) {
        return HttpAnswer{head->status, std::string(body)};
      }
    }
    if (ended) return Err(EngineError::Io("connection closed before the answer was complete"));
    // The extra 65536 bytes leave room for the head and the chunk framing around a body near the
    // limit.
    if (data.size() > kMaxAnswerBytes + 65536) return Err(EngineError::Io("answer too large"));

    char buffer[16384];
    const ssize_t n = ::recv(sock.fd(), buffer, sizeof buffer, 0);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // The loop runs once more after the close, so a body without a length can be returned;
      // anything still incomplete becomes an error there.
      ended = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      auto ready = wait_for(sock.fd(), POLLIN, deadline);
      if (!ready) return Err(std::move(ready).error());
      if (!ready.value()) return Err(EngineError::Io("timed out"));
    } else {
      return Err(EngineError::Io(system_text(errno)));
    }
  }
}

}  // namespace zavren::chat_assistant::detail
