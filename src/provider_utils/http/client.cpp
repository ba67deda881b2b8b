#include "provider_utils/http/client.hpp"

#include "core/runtime/runtime.hpp"

namespace qelvo::http {

namespace {

using Built = std::expected<std::shared_ptr<CurlClient>, std::string>;

core::Result<std::shared_ptr<CurlClient>> from_cell(const Built& cell) {
  if (cell) return *cell;
  core::ApiCallError e;
  e.message = "shared HTTP client initialization failed: " + cell.error();
  return std::unexpected(core::CoreError::api_call(std::move(e)));
}

Built init_client(std::uint64_t request_timeout_ms) {
  return build_shared_client(ClientPoolSettings{}, kConnectTimeoutMs, request_timeout_ms,
                             current_proxy_config());
}

}  // namespace

std::expected<std::shared_ptr<CurlClient>, std::string> build_shared_client(
    const ClientPoolSettings& settings, std::uint64_t connect_timeout_ms,
    std::uint64_t request_timeout_ms, const ProxyConfig& proxy, std::string ca_bundle_pem) {
  CurlClientConfig config;
  config.connect_timeout = std::chrono::milliseconds(connect_timeout_ms);
  config.request_timeout = std::chrono::milliseconds(request_timeout_ms);
  // curl's idle cache is one per client rather than one per host; size it for a handful of hosts.
  config.max_idle_connections = settings.pool_max_idle_per_host * 10;
  config.idle_timeout = std::chrono::seconds(settings.pool_idle_timeout_secs);
  if (settings.tcp_keepalive)
    config.tcp_keepalive = std::chrono::seconds(settings.tcp_keepalive_secs);
  else
    config.tcp_keepalive.reset();
  ProxyRoutes routes = choose_proxy_routes(proxy);
  config.http_proxy = std::move(routes.http);
  config.https_proxy = std::move(routes.https);
  config.ca_bundle_pem = std::move(ca_bundle_pem);
  return CurlClient::create(std::move(config), core::runtime_executor());
}

core::Result<std::shared_ptr<CurlClient>> shared_request_client() {
  static const Built cell = init_client(kRequestClientTimeoutMs);
  return from_cell(cell);
}

core::Result<std::shared_ptr<CurlClient>> shared_stream_client() {
  static const Built cell = init_client(0);
  return from_cell(cell);
}

}  // namespace qelvo::http
