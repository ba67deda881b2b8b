#pragma once
// The platform HTTP client: libcurl's multi interface driven by the Asio runtime.
//
// One `CurlClient` owns one multi handle, and with it one connection pool; every operation on the
// handle runs on the client's strand, and curl's sockets and timer are waited on through Asio, so
// no runtime worker ever blocks inside curl. Transfers are HTTP/1.1 only, never decompressed, and
// carry no User-Agent. Redirects are followed here rather than by curl, so that credentials can be
// dropped when the origin changes and an https origin can never hand a request on to plain http.
//
// Every waiting operation honours the awaiting coroutine's cancellation slot: a cancelled wait
// completes at once by throwing boost::system::system_error(operation_aborted), which is how the
// runtime's races unwind their losing side. Cancelling `send` gives the exchange up together with
// its connection; dropping a `ClientResponse` before its body has ended does the same.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/async/task.hpp"
#include "provider_utils/http/shared_bytes.hpp"

namespace qelvo::http {

using WireHeaders = std::vector<std::pair<std::string, std::string>>;

// A proxy for the requests of one URL scheme, with its optional exclusion list in the NO_PROXY
// form (comma-separated host names, domains and addresses; "*" excludes everything).
struct ProxyRoute {
  std::string url;
  std::optional<std::string> no_proxy;

  bool operator==(const ProxyRoute&) const = default;
};

struct CurlClientConfig {
  std::chrono::milliseconds connect_timeout{10000};
  // Bound of one attempt from its start until the whole body has arrived; zero means none.
  std::chrono::milliseconds request_timeout{0};
  // The request timeout (and a request's own) then ends once the final response head has
  // arrived: a stream may run for hours, but a server that never answers must not hold it.
  bool timeout_ends_at_head = false;
  // curl keeps one idle cache per multi handle rather than one per host; this caps that cache.
  std::size_t max_idle_connections = 100;
  // Connections kept for reuse per origin (scheme, host and port) once their transfers are done.
  std::size_t max_idle_per_host = 10;
  // An idle connection is closed once it has been idle for longer than this.
  std::chrono::seconds idle_timeout{30};
  std::optional<std::chrono::seconds> tcp_keepalive{std::chrono::seconds(20)};
  std::optional<ProxyRoute> http_proxy;   // for http:// targets
  std::optional<ProxyRoute> https_proxy;  // for https:// targets, through a CONNECT tunnel
  std::uint32_t max_redirects = 10;
  // PEM roots to trust; empty means the bundle embedded at build time. Tests trust their own CA.
  std::string ca_bundle_pem;
};

// One request as it goes on the wire. Header names are already validated and lower-cased.
struct WireRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;
  WireHeaders headers;
  std::optional<SharedBytes> body;
  // Replaces the client's request timeout for this request when set (zero: no bound).
  std::optional<std::chrono::milliseconds> timeout;
};

namespace detail {
struct Transfer;
}

// A response whose head has arrived. Move-only; the body is read at most once, either chunk by
// chunk or whole. Destroying it before the body has ended closes the connection.
class ClientResponse {
 public:
  explicit ClientResponse(std::shared_ptr<detail::Transfer> transfer);
  ClientResponse(ClientResponse&&) noexcept;
  ClientResponse& operator=(ClientResponse&&) noexcept;
  ~ClientResponse();

  std::uint16_t status() const noexcept;
  // Every header line of the final response in arrival order: lower-case names, raw value bytes
  // with surrounding white space removed.
  const WireHeaders& headers() const noexcept;
  // The first value of `name` (compared without regard to ASCII case), or null.
  const std::string* header(std::string_view name) const noexcept;
  // The URL that answered, after any redirects.
  const std::string& url() const noexcept;

  // The next chunk of the body (never empty), std::nullopt at its end, or the failure's text.
  // While nobody asks, curl is paused once a bounded amount is buffered (back-pressure).
  core::Task<std::expected<std::optional<std::string>, std::string>> next_chunk();
  // The rest of the body at once, or the failure's text. A body longer than `limit` bytes is
  // given up as soon as it passes the limit (then `body_too_large()` holds).
  core::Task<std::expected<std::string, std::string>> read_all(
      std::size_t limit = static_cast<std::size_t>(-1));
  bool body_too_large() const noexcept;

 private:
  std::shared_ptr<detail::Transfer> transfer_;
};

class CurlClient {
 public:
  // Fails with a displayable text when curl cannot be set up with `config`.
  static std::expected<std::shared_ptr<CurlClient>, std::string> create(
      CurlClientConfig config, boost::asio::any_io_executor executor);

  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // The configuration its connections were made with; see timeout_ends_at_head() for the bound.
  const CurlClientConfig& config() const noexcept;
  // Whether the request timeout bounds the wait for the response head only.
  bool timeout_ends_at_head() const noexcept { return timeout_ends_at_head_; }

  // A client on the same connections whose request timeout bounds the wait for the head only.
  std::shared_ptr<CurlClient> ending_timeout_at_head() const;

  // Sends the request and completes once the head of the final response has arrived (after at
  // most `max_redirects` redirects), or with the failure's text.
  core::Task<std::expected<ClientResponse, std::string>> send(WireRequest request);

  struct Engine;

 private:
  explicit CurlClient(std::shared_ptr<Engine> engine);
  CurlClient(std::shared_ptr<Engine> engine, bool timeout_ends_at_head);
  std::shared_ptr<Engine> engine_here() const;
  std::shared_ptr<Engine> engine_;
  bool timeout_ends_at_head_;
};

// Parses `url` with curl's URL API; on success gives its serialisation with the query removed, or
// its host as curl serialises it (IPv6 in brackets), or std::nullopt when it does not parse.
std::optional<std::string> url_without_query(std::string_view url);
std::optional<std::string> url_host(std::string_view url);

}  // namespace qelvo::http
