#include "provider_utils/http/client.hpp"

#include <pthread.h>

#include <mutex>
#include <optional>
#include <vector>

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

Built init_request_client() {
  return build_shared_client(ClientPoolSettings{}, kConnectTimeoutMs, kRequestClientTimeoutMs,
                             current_proxy_config());
}

// The shared request client, built for the runtime in use. A forked child inherits the parent's
// client, whose connections are the parent's and whose strand no thread of the child runs: the
// child builds its own on first use, and keeps the inherited one alive (never cleaned up, so that
// no byte of it is written on the parent's connections).
class ClientSlot {
 public:
  Built get() {
    // The runtime first, outside the slot's lock (the fork handlers take the two locks in the
    // other order), so that the generation is the one of the executor the client binds.
    (void)core::runtime_context();
    const std::uint64_t generation = core::runtime_generation();
    std::lock_guard lock(mutex());
    if (cell_ && generation_ == generation) return *cell_;
    if (cell_ && *cell_) inherited().push_back(**cell_);
    cell_ = init_request_client();
    generation_ = generation;
    return *cell_;
  }

  // The shared clients' one lock, held across fork() so that the child never inherits it taken.
  static std::mutex& mutex() {
    static std::mutex* const m = [] {
      auto* created = new std::mutex;
      pthread_atfork([] { ClientSlot::mutex().lock(); }, [] { ClientSlot::mutex().unlock(); },
                     [] { ClientSlot::mutex().unlock(); });
      return created;
    }();
    return *m;
  }

 private:
  static std::vector<std::shared_ptr<CurlClient>>& inherited() {
    static auto* const kept = new std::vector<std::shared_ptr<CurlClient>>;
    return *kept;
  }

  std::optional<Built> cell_;
  std::uint64_t generation_ = 0;
};

}  // namespace

std::expected<std::shared_ptr<CurlClient>, std::string> build_shared_client(
    const ClientPoolSettings& settings, std::uint64_t connect_timeout_ms,
    std::uint64_t request_timeout_ms, const ProxyConfig& proxy, std::string ca_bundle_pem) {
  CurlClientConfig config;
  config.connect_timeout = std::chrono::milliseconds(connect_timeout_ms);
  config.request_timeout = std::chrono::milliseconds(request_timeout_ms);
  // curl's idle cache is one per client rather than one per host; size it for a handful of hosts.
  config.max_idle_connections = settings.pool_max_idle_per_host * 10;
  config.max_idle_per_host = settings.pool_max_idle_per_host;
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

// Never destroyed: tasks may still use a client while the process exits.
core::Result<std::shared_ptr<CurlClient>> shared_request_client() {
  static auto* const slot = new ClientSlot;
  return from_cell(slot->get());
}

// The request client's connections, with the same bound for the wait for the response head
// only: a stream after a call to the same host goes out on the call's connection (no second
// pool, no second handshake).
core::Result<std::shared_ptr<CurlClient>> shared_stream_client() {
  core::Result<std::shared_ptr<CurlClient>> base = shared_request_client();
  if (!base) return base;
  struct View {
    std::shared_ptr<CurlClient> base, view;
  };
  static auto* const kept = new View;
  std::lock_guard lock(ClientSlot::mutex());
  if (kept->base != *base) *kept = View{*base, (*base)->ending_timeout_at_head()};
  return kept->view;
}

}  // namespace qelvo::http
