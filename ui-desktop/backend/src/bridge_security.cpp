#include "zavren/backend/bridge_security.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <stdexcept>

namespace zavren::backend {

std::string generate_bridge_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a random source there is no safe token; the studio cannot serve.
      throw std::runtime_error("no system random source for the bridge token");
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::string bridge_host(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

std::string bridge_origin(std::uint16_t port) {
  return "http://" + bridge_host(port);
}

bool host_allowed(std::string_view host_header, std::uint16_t port) {
  return host_header == bridge_host(port);
}

bool origin_allowed(std::optional<std::string_view> origin_header, std::uint16_t port,
                    bool required) {
  if (!origin_header) return !required;
  return *origin_header == bridge_origin(port);
}

std::optional<std::string_view> token_from_cookie_header(std::string_view header) {
  std::optional<std::string_view> found;
  while (!header.empty()) {
    const std::size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (pair.substr(0, eq) != kTokenCookieName) continue;
    // Two cookies of that name: refuse rather than guess which one the browser meant.
    if (found) return std::nullopt;
    found = pair.substr(eq + 1);
  }
  return found;
}

std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::optional<std::string_view> query_parameter(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    if (key == name) {
      return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    }
  }
  return std::nullopt;
}

std::string target_without_parameter(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q));
  std::string_view query = target.substr(q + 1);
  bool first = true;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.substr(0, pair.find('=')) == name || pair.empty()) continue;
    out += first ? '?' : '&';
    out += pair;
    first = false;
  }
  return out;
}

std::string token_cookie(std::string_view token) {
  return std::string(kTokenCookieName)
      .append("=")
      .append(token)
      .append("; Path=/; HttpOnly; SameSite=Strict");
}

}  // namespace zavren::backend
