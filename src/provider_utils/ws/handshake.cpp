/*
 * Splits a WebSocket URL into connection fields with libcurl's parser, reading each part through
 * one helper that turns a missing part into an empty string, which the caller then rejects or
 * replaces with a default.
 */
#include "provider_utils/ws/handshake.hpp"

#include <curl/curl.h>

#include <memory>

namespace qelvo::ws {

namespace {

struct UrlDeleter {
  void operator()(CURLU* h) const noexcept { curl_url_cleanup(h); }
};

// One part of a parsed URL; empty when the URL has none.
std::string url_part(CURLU* h, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(h, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  // The text is libcurl's allocation, so it is copied first and released with curl_free.
  curl_free(text);
  return out;
}

}  // namespace

std::expected<WsTarget, std::string> parse_ws_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> h(curl_url());
  if (!h) return std::unexpected(std::string("out of memory"));
  // A string_view may lack the terminating NUL that curl_url_set needs.
  const std::string text(url);
  // The flag accepts schemes libcurl cannot transfer itself, leaving the ws/wss decision to the
  // check below.
  const CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  const std::string scheme = url_part(h.get(), CURLUPART_SCHEME);
  WsTarget target;
  if (scheme == "wss") {
    target.tls = true;
  } else if (scheme != "ws") {
    return std::unexpected("URL scheme not supported: " + scheme);
  }
  std::string host = url_part(h.get(), CURLUPART_HOST);
  if (host.empty()) return std::unexpected(std::string("no host in URL"));
  const std::string port = url_part(h.get(), CURLUPART_PORT);
  target.host_header = port.empty() ? host : host + ":" + port;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host.pop_back();
    host.erase(host.begin());
  }
  target.host = std::move(host);
  target.port = port.empty() ? (target.tls ? "443" : "80") : port;
  target.request_path = url_part(h.get(), CURLUPART_PATH);
  if (target.request_path.empty()) target.request_path.push_back('/');
  const std::string query = url_part(h.get(), CURLUPART_QUERY);
  if (!query.empty()) {
    target.request_path += '?';
    target.request_path += query;
  }
  return target;
}

}  // namespace qelvo::ws
