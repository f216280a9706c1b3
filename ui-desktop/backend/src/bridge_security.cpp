/*
 * Decides who may talk to the bridge and builds the strings that carry that decision: random
 * tokens and host names, the expected Host and Origin, the token cookie, content policies and the
 * page that trades a token in the address for the cookie. The functions keep no state, so the
 * server hands in port, host name and token. At startup the server fixes the port, derives the
 * final host name from it, and uses that one name for the checks and the page policy. A request is
 * matched on Host, then Origin, then the token.
 */
#include "zavren/backend/bridge_security.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <stdexcept>

#include "zavren/contracts/json/text_reader.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/support/html_text.hpp"

namespace zavren::backend {

namespace json = contracts::json;

// Gives 64 lowercase hex digits, two for each of 32 random bytes, so the token needs no escaping
// in a URL, cookie or header.
std::string generate_bridge_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked, so each call continues where the last one
    // stopped. After EINTR nothing was added and the same request is repeated.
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

// Differences gather in diff and are judged only after the last byte, so the time taken does not
// show how many leading bytes matched. Only a different length ends the comparison early.
bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

namespace {

constexpr std::string_view kHostNamePrefix = "zavren-";
constexpr std::string_view kHostNameSuffix = ".localhost";
constexpr std::size_t kHostNameDigits = 32;

}  // namespace

std::string generate_bridge_host_name() {
  return std::string(kHostNamePrefix)
      .append(generate_bridge_token().substr(0, kHostNameDigits))
      .append(kHostNameSuffix);
}

// The length, 7 + 32 + 10 = 49, is checked first: it keeps the cuts below in range and leaves
// exactly the digits between prefix and suffix. Uppercase hex is refused.
bool is_bridge_host_name(std::string_view name) {
  if (name.size() != kHostNamePrefix.size() + kHostNameDigits + kHostNameSuffix.size()) {
    return false;
  }
  if (name.substr(0, kHostNamePrefix.size()) != kHostNamePrefix) return false;
  if (name.substr(name.size() - kHostNameSuffix.size()) != kHostNameSuffix) return false;
  const std::string_view digits = name.substr(kHostNamePrefix.size(), kHostNameDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Puts the port inside the name, before the suffix: port 4000 turns "zavren-<digits>.localhost"
// into "zavren-<digits>-4000.localhost". The result no longer passes is_bridge_host_name, so a
// second call returns it unchanged, as it does any other name.
std::string bridge_host_name_for_port(std::string_view name, std::uint16_t port) {
  if (!is_bridge_host_name(name)) return std::string(name);
  return std::string(name.substr(0, name.size() - kHostNameSuffix.size()))
      .append("-")
      .append(std::to_string(port))
      .append(kHostNameSuffix);
}

// Recovers the id of a message that failed to parse, so the rejection can still be matched to its
// call. Members are read in order up to the fault: {"id":7,"cmd": gives 7, while a fault ahead of
// the id gives "null", as does an id that is neither number nor string.
std::string message_id_before_fault(std::string_view text) {
  json::TextReader reader(text);
  auto more = reader.begin_object();
  while (more && *more) {
    auto key = reader.read_key();
    if (!key) break;
    const bool id = *key == "id";
    const std::size_t start = reader.offset();
    if (id) {
      auto kind = reader.peek();
      if (!kind || (*kind != json::ValueKind::Number && *kind != json::ValueKind::String)) break;
      if (!reader.skip_value()) break;
      auto value = json::Value::parse(text.substr(start, reader.offset() - start));
      return value ? value->to_compact() : std::string("null");
    }
    if (!reader.skip_value()) break;
    more = reader.next_member();
  }
  return "null";
}

std::string bridge_host(std::uint16_t port, std::string_view name) {
  return std::string(name).append(":").append(std::to_string(port));
}

std::string bridge_origin(std::uint16_t port, std::string_view name) {
  return "http://" + bridge_host(port, name);
}

// The match is exact, port included. A foreign site whose name is made to resolve to this machine
// still sends its own name as Host and fails here.
bool host_allowed(std::string_view host_header, std::uint16_t port, std::string_view name) {
  return host_header == bridge_host(port, name);
}

// A missing Origin passes only when not required, since browsers omit it on ordinary page loads
// but send it with WebSocket upgrades. One that is present must match either way.
bool origin_allowed(std::optional<std::string_view> origin_header, std::uint16_t port,
                    bool required, std::string_view name) {
  if (!origin_header) return !required;
  return *origin_header == bridge_origin(port, name);
}

// Browsers share cookies between the ports of a host, so the port in the name keeps two bridges
// from overwriting each other's token.
std::string token_cookie_name(std::uint16_t port) {
  return std::string(kTokenCookiePrefix) + std::to_string(port);
}

bool cookie_header_has_token(std::string_view header, std::string_view name,
                             std::string_view token) {
  bool found = false;
  while (!header.empty()) {
    const std::size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    // The value starts after the first '=', so any further '=' belongs to it.
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    // Every cookie of the name is compared, so the time taken does not tell which one matched.
    found = tokens_equal(pair.substr(eq + 1), token) || found;
  }
  return found;
}

std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// The first match wins and its value is returned undecoded, as a view into target. A bare "?a"
// gives an empty value for a, whereas an absent parameter gives nullopt.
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

// Rebuilds the query without the named parameter and without empty pairs: removing t from
// "/x?t=1&&a=2" gives "/x?a=2". If nothing remains, the '?' goes too.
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

namespace {

bool plain_query_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '%' || c == '=' || c == '&' || c == '+';
}

}  // namespace

// The requested path is dropped, so the redirect stays on /index.html. One character outside the
// plain set discards the whole query, not just its pair.
std::string exchange_destination(std::string_view target) {
  std::string out = "/index.html";
  const std::string rest = target_without_parameter(target, kTokenQueryName);
  const std::size_t q = rest.find('?');
  if (q == std::string::npos) return out;
  const std::string_view query = std::string_view(rest).substr(q + 1);
  if (query.empty() || !std::all_of(query.begin(), query.end(), plain_query_char)) return out;
  return out.append("?").append(query);
}

std::string token_cookie(std::uint16_t port, std::string_view token) {
  return token_cookie_name(port).append("=").append(token).append(
      "; Path=/; HttpOnly; SameSite=Strict");
}

// The script follows the link at once; the refresh does the same after one second if scripts do
// not run. The nonce must be the one given to exchange_security_policy, or the browser blocks the
// script.
std::string exchange_page(std::string_view destination, std::string_view script_nonce) {
  const std::string href = support::html_escaped(destination);
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<meta name=\"referrer\" content=\"no-referrer\">"
      "<meta http-equiv=\"refresh\" content=\"1;url=";
  page.append(href).append("\"><title>Zavren Studio</title></head><body>");
  page.append("<a id=\"go\" href=\"").append(href).append("\">Zavren Studio</a>");
  page.append("<script nonce=\"")
      .append(support::html_escaped(script_nonce))
      .append("\">location.replace(document.getElementById(\"go\").href)</script>");
  page.append("</body></html>\n");
  return page;
}

std::string page_security_policy(std::uint16_t port, std::string_view name) {
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
         "font-src 'self' data:; connect-src 'self' ws://" +
         bridge_host(port, name) +
         "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string exchange_security_policy(std::string_view script_nonce) {
  return "default-src 'none'; script-src 'nonce-" + std::string(script_nonce) +
         "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

// The limit counts input bytes, so escaping can make the result longer. Doubling backslashes keeps
// a literal "\x0a" in the input distinct from an escaped newline.
std::string loggable(std::string_view text, std::size_t max_bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  const bool cut = text.size() > max_bytes;
  for (char ch : text.substr(0, max_bytes)) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += ch;
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace zavren::backend
