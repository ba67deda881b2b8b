#pragma once

// The pieces of a WebSocket opening handshake that are checked before any connection is made:
// the URL split into what the connection needs, and the caller's header names and values.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qelvo::ws {

struct WsTarget {
  bool tls = false;          // wss
  std::string host;          // for the resolver: without the brackets of an IPv6 literal
  std::string port;          // explicit, or 80 / 443
  std::string host_header;   // the Host header: the host as written, with ":port" when explicit
  std::string request_path;  // path and query, "/" at least
};

// The error text is the reason alone (the caller adds its own prefix).
std::expected<WsTarget, std::string> parse_ws_url(std::string_view url);

inline constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

}  // namespace qelvo::ws
