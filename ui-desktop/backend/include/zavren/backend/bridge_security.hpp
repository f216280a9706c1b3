// The checks that keep the loopback bridge to the studio's own windows.
//
// Any program of any local user can connect to 127.0.0.1, and any web page in a browser can
// make the browser send requests there. So every request must carry the per-run secret token
// (a cookie set on first load, never a value a page of another origin can read), the Host
// header must name the studio's own address (which defeats DNS rebinding) and the Origin, where
// a browser sends one, must be the studio's own origin. A window's label comes from the
// server-side window ticket, never from the calls.
//
// Browsers keep cookies per host, not per port: every server on 127.0.0.1 receives the cookies
// of all the others and may set cookies for them. So the studio serves under a host name of its
// own below ".localhost" ("zavren-<32 hex digits>-<port>.localhost", which browsers and GLib
// resolve to the loopback interface themselves): its cookie goes to that name only, never to
// another server of 127.0.0.1. The digits are this user's secret (kept in the private data
// folder, the same on every run), so no other server can stand under the name; the port is part
// of it, so a program that takes the port of an earlier run (the studio then serves on another)
// is sent only that earlier run's cookies, never the current token. A run on the same port as
// the last keeps the page's origin and local storage. The cookie's name carries the port as
// well, and a request passes when any cookie of that name holds the token (a cookie of the same
// name planted by another server does not lock the owner out). Even a stolen cookie opens no
// window's socket: that takes the window's ticket too, which only the window's own address
// carries.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavren::backend {

// Prefix of the name of the cookie that carries the token after the first load.
inline constexpr std::string_view kTokenCookiePrefix = "zavren_token_";
// Query parameter that carries the token on the first load only.
inline constexpr std::string_view kTokenQueryName = "token";

// A fresh secret of 256 bits from the system's random source, as 64 lower-case hex digits.
std::string generate_bridge_token();

// Equality without an early exit, so the time taken does not tell how much of a guess matched.
bool tokens_equal(std::string_view a, std::string_view b);

// The host the bridge answers under when it is given no name of its own.
inline constexpr std::string_view kLoopbackHost = "127.0.0.1";

// A fresh host name for the studio: "zavren-<32 hex digits>.localhost" (128 random bits).
std::string generate_bridge_host_name();
// Whether `name` has that form (a name read back from a file is used only then).
bool is_bridge_host_name(std::string_view name);
// The name served on `port` for a kept name of that form: "zavren-<hex>-<port>.localhost"; any
// other name (127.0.0.1 among them) unchanged.
std::string bridge_host_name_for_port(std::string_view name, std::uint16_t port);

// The id of a call message whose text is no valid JSON (a lone surrogate escape in its
// arguments, a cut-off text), as compact JSON, when a number or string "id" member comes before
// the fault; "null" otherwise. The answer that refuses the message then reaches its call.
std::string message_id_before_fault(std::string_view text);

// "<name>:<port>"; the only Host header the bridge answers.
std::string bridge_host(std::uint16_t port, std::string_view name = kLoopbackHost);
// "http://<name>:<port>"; the only Origin the bridge answers.
std::string bridge_origin(std::uint16_t port, std::string_view name = kLoopbackHost);

bool host_allowed(std::string_view host_header, std::uint16_t port,
                  std::string_view name = kLoopbackHost);
// An absent Origin (navigation, non-browser client) passes for plain requests; the WebSocket
// upgrade requires one (every browser sends it).
bool origin_allowed(std::optional<std::string_view> origin_header, std::uint16_t port,
                    bool required, std::string_view name = kLoopbackHost);

// "zavren_token_<port>": the name of the studio's token cookie.
std::string token_cookie_name(std::uint16_t port);

// Whether any cookie named `name` in a Cookie header holds `token`.
bool cookie_header_has_token(std::string_view cookie_header, std::string_view name,
                             std::string_view token);

// A request target split into its path and the value of one query parameter (raw, not
// percent-decoded: tokens and tickets are hex).
std::string_view target_path(std::string_view target);
std::optional<std::string_view> query_parameter(std::string_view target, std::string_view name);
// The target without the named parameter (the addresses printed for detached windows).
std::string target_without_parameter(std::string_view target, std::string_view name);

// Where the page of the token exchange sends the browser on: always the studio's own
// "/index.html", with the query of `target` less the token when every character of it is a
// plain query character (letters, digits, "-._~%=&+"), else with no query. Never another host
// or path, however the request target was spelled.
std::string exchange_destination(std::string_view target);

// "<token_cookie_name(port)>=<token>; Path=/; HttpOnly; SameSite=Strict".
std::string token_cookie(std::uint16_t port, std::string_view token);

// The page that answers a request with the token in its address, with the cookie beside it.
// A redirect does not do: a browser sends no SameSite=Strict cookie on a chain of redirects that
// began on another site (a launch page opened from a file is one), so the page itself moves on,
// from the studio's own origin, by a script allowed by `script_nonce` (and a refresh and a link
// where scripts are off).
std::string exchange_page(std::string_view destination, std::string_view script_nonce);

// The Content-Security-Policy of the interface's pages: scripts, styles and fonts from the
// studio's own origin, pictures also from data: and blob: URLs, connections to its own WebSocket
// only, no framing, no plugins, no form posts elsewhere.
std::string page_security_policy(std::uint16_t port, std::string_view name = kLoopbackHost);
// The same for the exchange page: nothing but its one script.
std::string exchange_security_policy(std::string_view script_nonce);

// A text from outside made safe for one log line: control characters (and DEL) become \xNN
// escapes and a backslash is doubled, so a command name cannot forge or break log lines; cut to
// `max_bytes` with "..." after it.
std::string loggable(std::string_view text, std::size_t max_bytes = 64);

}  // namespace zavren::backend
