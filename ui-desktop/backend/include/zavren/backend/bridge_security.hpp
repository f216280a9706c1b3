// The checks that keep the loopback bridge to the studio's own windows.
//
// Any program of any local user can connect to 127.0.0.1, and any web page in a browser can
// make the browser send requests there. So every request must carry the per-run secret token
// (a cookie set on first load, never a value a page of another origin can read), the Host
// header must name the studio's own address (which defeats DNS rebinding) and the Origin, where
// a browser sends one, must be the studio's own origin. A window's label comes from the
// server-side window ticket, never from the calls.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavren::backend {

// Name of the cookie that carries the token after the first load.
inline constexpr std::string_view kTokenCookieName = "zavren_token";
// Query parameter that carries the token on the first load only.
inline constexpr std::string_view kTokenQueryName = "token";

// A fresh secret of 256 bits from the system's random source, as 64 lower-case hex digits.
std::string generate_bridge_token();

// Equality without an early exit, so the time taken does not tell how much of a guess matched.
bool tokens_equal(std::string_view a, std::string_view b);

// "127.0.0.1:<port>"; the only Host header the bridge answers.
std::string bridge_host(std::uint16_t port);
// "http://127.0.0.1:<port>"; the only Origin the bridge answers.
std::string bridge_origin(std::uint16_t port);

bool host_allowed(std::string_view host_header, std::uint16_t port);
// An absent Origin (navigation, non-browser client) passes for plain requests; the WebSocket
// upgrade requires one (every browser sends it).
bool origin_allowed(std::optional<std::string_view> origin_header, std::uint16_t port,
                    bool required);

// The value of the token cookie in a Cookie header, if present.
std::optional<std::string_view> token_from_cookie_header(std::string_view cookie_header);

// A request target split into its path and the value of one query parameter (raw, not
// percent-decoded: tokens and tickets are hex).
std::string_view target_path(std::string_view target);
std::optional<std::string_view> query_parameter(std::string_view target, std::string_view name);
// The target without the named parameter, for the redirect after the token exchange.
std::string target_without_parameter(std::string_view target, std::string_view name);

// "zavren_token=<token>; Path=/; HttpOnly; SameSite=Strict".
std::string token_cookie(std::string_view token);

}  // namespace zavren::backend
