#pragma once
// The inside of the curl client, shared by its own files (curl_client.cpp, curl_engine.cpp,
// curl_transfer.cpp, curl_tls_roots.cpp, curl_url.cpp) and included by nothing else: it brings in
// curl, OpenSSL and Asio's reactor, which curl_client.hpp keeps out of the headers everyone reads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <openssl/x509.h>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include "core/runtime/runtime.hpp"
#include "provider_utils/http/curl_client.hpp"

namespace qelvo::http {

namespace asio = boost::asio;
using boost::system::error_code;

namespace detail {

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  bool set(std::string_view url, unsigned flags = 0) {
    std::string copy(url);
    return h && curl_url_set(h, CURLUPART_URL, copy.c_str(), flags) == CURLUE_OK;
  }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// A proxy URL as it may appear in an error: user information masked, no query.
std::string proxy_for_log(std::string_view url);

// Completes a stored handler on its own executor, never inline, so curl is never re-entered from
// a completion and a completion never runs inside a curl callback.
template <class Signature>
struct Waiter {
  asio::any_completion_handler<Signature> handler;
  asio::any_io_executor executor;  // the handler's own, with outstanding work tracked

  Waiter() = default;
  Waiter(asio::any_completion_handler<Signature> h, asio::any_io_executor ex)
      : handler(std::move(h)), executor(std::move(ex)) {}
  Waiter(Waiter&&) noexcept = default;
  // any_completion_handler's own move assignment re-wraps its source instead of moving it, so
  // assignment goes through swap.
  Waiter& operator=(Waiter&& other) noexcept {
    handler = nullptr;
    handler.swap(other.handler);
    executor = std::move(other.executor);
    return *this;
  }

  explicit operator bool() const noexcept { return static_cast<bool>(handler); }
};

template <class Signature, class... Args>
void complete_later(Waiter<Signature>& waiter, Args&&... args) {
  auto h = std::move(waiter.handler);
  auto ex = std::move(waiter.executor);
  waiter.handler = nullptr;
  // Deferred: the awaiting coroutine continues on this thread once the current handler returns,
  // rather than waking another worker for it.
  asio::defer(ex, [h = std::move(h), ... a = std::forward<Args>(args)]() mutable {
    std::move(h)(std::move(a)...);
  });
}

template <class Signature, class Handler>
Waiter<Signature> make_waiter(Handler&& handler) {
  asio::any_io_executor ex = asio::prefer(asio::get_associated_executor(handler),
                                          asio::execution::outstanding_work.tracked);
  return Waiter<Signature>(asio::any_completion_handler<Signature>(std::forward<Handler>(handler)),
                           std::move(ex));
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// The engine: a multi handle, its strand, the sockets curl asked us to watch and curl's timer.
// Its members are in curl_engine.cpp, the trust anchors in curl_tls_roots.cpp.

struct CurlClient::Engine : std::enable_shared_from_this<CurlClient::Engine> {
  using Strand = asio::strand<asio::any_io_executor>;
  // Typed on the strand itself: an any_io_executor holding a strand is too large for its inline
  // storage, so each wait would allocate a copy of it.
  using Descriptor = asio::posix::basic_stream_descriptor<Strand>;
  using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                           asio::wait_traits<std::chrono::steady_clock>, Strand>;

  struct Watch {
    explicit Watch(Strand& strand, curl_socket_t s) : fd(s), desc(strand, s) {}
    curl_socket_t fd;
    Descriptor desc;
    int want = 0;
    bool reading = false;
    bool writing = false;
    bool action_posted = false;
    bool closed = false;
  };

  Engine(CurlClientConfig cfg, asio::any_io_executor ex)
      : config(std::move(cfg)), strand(asio::make_strand(ex)), timer(strand), sweep_timer(strand) {}

  ~Engine();

  // The trust anchors, parsed once per client and shared by every TLS connection it makes,
  // instead of curl parsing the whole bundle for each new connection.
  static X509_STORE* load_roots(std::string_view pem);

  // The embedded bundle's anchors, parsed once per process and shared by every client that
  // trusts that bundle (a parse takes tens of milliseconds); the reference returned is the
  // caller's. Null when the bundle holds no usable certificate.
  static X509_STORE* embedded_roots();
  static CURLcode ssl_ctx_cb(CURL*, void* ssl_ctx, void* userp);

  // `shared_roots`: the trust anchors of another engine of the same client, shared instead of
  // parsed again.
  std::optional<std::string> init(X509_STORE* shared_roots = nullptr);

  // Runs `f` on the strand. An engine of a thread's own loop runs it at once from a handler of
  // that loop outside the strand: the loop's handlers never run two at a time, so the strand
  // would only add a pass through the scheduler.
  template <class F>
  void run_serialized(F&& f) {
    if (own_loop != nullptr && own_loop == core::detail::running_own_loop() &&
        !strand.running_in_this_thread()) {
      std::forward<F>(f)();
      return;
    }
    asio::defer(strand, std::forward<F>(f));
  }

  // --- curl callbacks (they run inside curl calls, hence on the strand) ---

  static int socket_cb(CURL*, curl_socket_t s, int what, void* userp, void* socketp);

  // Runs curl's timeouts, unless curl has set its timer again since `gen`.
  auto timeout_action(std::uint64_t gen);
  static int timer_cb(CURLM*, long timeout_ms, void* userp);
  void set_timer(std::chrono::steady_clock::time_point at);
  void forget(curl_socket_t s);

  // Waits for what curl wants on a socket. The reactor is edge-triggered, so readiness that came
  // before a wait was registered would never be reported: after registering, a zero-time poll
  // catches that case and hands the socket to curl at once.
  void arm(const std::shared_ptr<Watch>& w);
  void rearm(const std::shared_ptr<Watch>& w);
  void action(curl_socket_t s, int mask);

  // Runs curl's timeouts for as long as curl, called from add() or action(), asks to act at once;
  // each pass would otherwise cost a round through the loop. A curl that keeps asking (it should
  // not) gets its next pass posted after a few.
  void act_on_timeouts();
  static constexpr int kInlineTimeoutPasses = 4;

  // --- the idle connections ---
  //
  // curl closes a connection idle for longer than the idle limit only when a later transfer
  // starts (it prunes its cache then), so after a burst the connections would stay open for as
  // long as the client is quiet. The engine notes when each connection went idle and, once the
  // oldest is due, starts a transfer that never connects: starting it prunes the cache.

  static curl_socket_t open_socket_cb(void* ud, curlsocktype, curl_sockaddr* a);
  static int close_socket_cb(void* ud, curl_socket_t s);
  static curl_socket_t refuse_socket_cb(void*, curlsocktype, curl_sockaddr*);
  void track_sockets(CURL* h);

  // curl counts idle time in whole seconds and prunes at most once a second: past the limit by
  // this margin a connection is surely pruned.
  static constexpr std::chrono::milliseconds kSweepMargin{2100};

  // A transfer is done; its connection, when curl kept it, is idle from now.
  void went_idle(CURL* easy);
  void sweep_for(std::chrono::steady_clock::time_point idle_since);
  void prune_idle();
  void pruned();
  void collect_done();
  void add(const std::shared_ptr<detail::Transfer>& t);
  void remove(detail::Transfer& t);

  CurlClientConfig config;
  Strand strand;
  const void* own_loop = nullptr;  // the thread's own loop this engine is bound to, if any
  Timer timer;
  std::uint64_t timer_gen = 0;
  std::optional<std::chrono::steady_clock::time_point> timer_due;      // curl's timeout, if any
  std::optional<std::chrono::steady_clock::time_point> timer_set_for;  // the pending wait's
  std::uint64_t timer_sets = 0;
  bool in_curl_call = false;  // add() or action() is in a curl call: see timer_cb
  bool act_now = false;       // curl asked to act at once during that call
  CURLM* multi = nullptr;
  curl_blob ca_blob{};
  X509_STORE* roots = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
  std::unordered_map<CURL*, std::shared_ptr<detail::Transfer>> active;
  std::unordered_map<std::string, std::size_t> per_origin;  // transfers in the multi handle
  // Every socket curl opened; for a connection idle in curl's cache, since when.
  std::unordered_map<curl_socket_t, std::optional<std::chrono::steady_clock::time_point>> sockets;
  Timer sweep_timer;
  std::optional<std::chrono::steady_clock::time_point> sweep_at;
  CURL* pruner = nullptr;
  bool pruning = false;

  // --- easy handles ---
  //
  // A finished transfer's handle is reset and kept for the next: a new one costs curl the
  // allocation and zeroing of several kilobytes for every request, memory that a reused handle
  // has warm. Reset clears every option; what the handle keeps (its TLS session cache) belongs
  // to this engine's connections anyway. A transfer may end on any thread, hence the lock.

  CURL* take_easy();
  void give_back_easy(CURL* h);

  static constexpr std::size_t kSpareEasies = 8;
  std::mutex spare_mutex;  // per-object lock: a forked child builds clients of its own
  std::vector<CURL*> spare_easies;
};

}  // namespace qelvo::http
