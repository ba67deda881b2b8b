#pragma once
// The two process-wide HTTP clients: one for requests whose whole body is read, one for event
// streams. Each is built at the first request of its own kind with the proxy setting stored at
// that moment, and kept (or its build failure kept) for the life of the process. The two share
// one connection pool while their proxies agree, so connections to a provider are reused across
// calls, streams and models.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/types/error.hpp"
#include "provider_utils/http/curl_client.hpp"
#include "provider_utils/http/proxy.hpp"

namespace qelvo::http {

struct ClientPoolSettings {
  std::size_t pool_max_idle_per_host = 10;
  std::uint64_t pool_idle_timeout_secs = 30;
  std::uint64_t tcp_keepalive_secs = 20;
  bool tcp_keepalive = true;
};

// The bound of one attempt on the request client; on the stream client, of the wait for the
// response head (a stream itself is bounded by the call's own timeouts only).
inline constexpr std::uint64_t kRequestClientTimeoutMs = 30000;
inline constexpr std::uint64_t kConnectTimeoutMs = 10000;

// Builds one client on the runtime. `request_timeout_ms` 0 means no whole-attempt bound
// (CurlClient::ending_timeout_at_head gives the client that bounds the wait for the head only).
// `ca_bundle_pem` replaces the embedded roots (tests only).
std::expected<std::shared_ptr<CurlClient>, std::string> build_shared_client(
    const ClientPoolSettings& settings, std::uint64_t connect_timeout_ms,
    std::uint64_t request_timeout_ms, const ProxyConfig& proxy, std::string ca_bundle_pem = {});

// The shared clients; a failed build gives the not retryable API-call error "shared HTTP client
// initialization failed: {}" every time.
core::Result<std::shared_ptr<CurlClient>> shared_request_client();
core::Result<std::shared_ptr<CurlClient>> shared_stream_client();

// Which of the two this process has built so far: a proxy setting stored now reaches only those
// still to be built.
SharedClientsBuilt shared_clients_built();

}  // namespace qelvo::http
