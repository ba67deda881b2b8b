#include "provider_utils/http/client.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>

#include "core/runtime/fork_guard.hpp"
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

Built build_client(const ClientPoolSettings& settings, std::uint64_t connect_timeout_ms,
                   std::uint64_t request_timeout_ms, ProxyRoutes routes,
                   std::string ca_bundle_pem) {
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
  config.http_proxy = std::move(routes.http);
  config.https_proxy = std::move(routes.https);
  config.ca_bundle_pem = std::move(ca_bundle_pem);
  return CurlClient::create(std::move(config), core::runtime_executor());
}

enum class Kind : std::uint8_t { Request, Stream };

// The clients a forked child inherited, kept alive and never used (under the slots' lock).
auto* const g_inherited_clients = new std::vector<std::shared_ptr<CurlClient>>;

// The two shared clients, each built at the first request of its own kind with the proxies of
// that moment. Streams go out on the request client's connections (no second pool, no second
// handshake) whenever both were built with the same proxies; a proxy set between the first
// request of one kind and the first of the other gives the later kind a pool of its own.
//
// A forked child inherits the parent's clients, whose connections are the parent's and whose
// strand no thread of the child runs: the child builds its own on first use, and keeps the
// inherited ones alive (never cleaned up, so that no byte of them is written on the parent's
// connections).
class ClientSlots final : public core::ForkGuarded {
 public:
  Built get(Kind kind) {
    // The runtime first, outside the slots' lock, so that the generation is the one of the
    // executor the client binds.
    (void)core::runtime_context();
    const std::uint64_t generation = core::runtime_generation();
    std::lock_guard lock(mutex_);
    Slot& mine = slots_[kind == Kind::Request ? 0 : 1];
    if (mine.handed && mine.generation == generation) return *mine.handed;
    if (mine.pool && *mine.pool) g_inherited_clients->push_back(**mine.pool);
    const Slot& other = slots_[kind == Kind::Request ? 1 : 0];
    mine.pool = pool_for(choose_proxy_routes(current_proxy_config()), other, generation);
    mine.generation = generation;
    mine.built_in = ::getpid();
    if (*mine.pool && kind == Kind::Stream)
      mine.handed = Built((**mine.pool)->ending_timeout_at_head());
    else
      mine.handed = *mine.pool;
    return *mine.handed;
  }

  // Whether the client of `kind` was built in this process (a forked child builds its own).
  bool built(Kind kind) {
    std::lock_guard lock(mutex_);
    const Slot& slot = slots_[kind == Kind::Request ? 0 : 1];
    return slot.handed && slot.built_in == ::getpid();
  }

  // The shared clients' one lock, held across fork() so that the child never inherits it taken.
  void lock_for_fork() override { mutex_.lock(); }
  void unlock_in_parent() override { mutex_.unlock(); }
  void unlock_in_child() override { mutex_.unlock(); }

 private:
  struct Slot {
    std::optional<Built> pool;    // the client that owns the connections (the request client's)
    std::optional<Built> handed;  // the pool, or for streams its view bounding only the head
    std::uint64_t generation = 0;
    pid_t built_in = 0;
  };

  static Built pool_for(ProxyRoutes routes, const Slot& other, std::uint64_t generation) {
    if (other.pool && *other.pool && other.generation == generation) {
      const CurlClientConfig& built = (**other.pool)->config();
      if (built.http_proxy == routes.http && built.https_proxy == routes.https) return *other.pool;
    }
    return build_client(ClientPoolSettings{}, kConnectTimeoutMs, kRequestClientTimeoutMs,
                        std::move(routes), {});
  }

  std::mutex mutex_;  // per-object lock: the slots guard it across fork()
  std::array<Slot, 2> slots_;
};

// Never destroyed nor unguarded: tasks may still use a client while the process exits.
ClientSlots& slots() {
  static ClientSlots* const made = [] {
    auto* slots = new ClientSlots;
    core::guard_across_fork(core::ForkRank::HttpClients, *slots);
    return slots;
  }();
  return *made;
}
// Made while the library loads: a first use that raced a fork would leave the child waiting for
// an initialisation whose thread it does not have.
[[maybe_unused]] ClientSlots& g_slots_at_load = slots();

}  // namespace

std::expected<std::shared_ptr<CurlClient>, std::string> build_shared_client(
    const ClientPoolSettings& settings, std::uint64_t connect_timeout_ms,
    std::uint64_t request_timeout_ms, const ProxyConfig& proxy, std::string ca_bundle_pem) {
  return build_client(settings, connect_timeout_ms, request_timeout_ms, choose_proxy_routes(proxy),
                      std::move(ca_bundle_pem));
}

core::Result<std::shared_ptr<CurlClient>> shared_request_client() {
  return from_cell(slots().get(Kind::Request));
}

// The stream client's timeout bounds the wait for the response head only.
core::Result<std::shared_ptr<CurlClient>> shared_stream_client() {
  return from_cell(slots().get(Kind::Stream));
}

SharedClientsBuilt shared_clients_built() {
  return {slots().built(Kind::Request), slots().built(Kind::Stream)};
}

}  // namespace qelvo::http
