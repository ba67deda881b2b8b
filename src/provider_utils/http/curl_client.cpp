#include "provider_utils/http/curl_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/recording/redact.hpp"
#include "core/runtime/runtime.hpp"
#include "provider_utils/http/tls_roots.hpp"

namespace qelvo::http {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Body bytes buffered for a reader that is not asking; past this curl is paused.
constexpr std::size_t kHighWater = 256 * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
    v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// The engine: a multi handle, its strand, the sockets curl asked us to watch and curl's timer.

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

  ~Engine() {
    for (auto& [fd, w] : watches) {
      w->closed = true;
      (void)w->desc.release();  // curl owns and closes the descriptor
    }
    if (pruner) {
      if (pruning) curl_multi_remove_handle(multi, pruner);
      curl_easy_cleanup(pruner);
    }
    for (CURL* h : spare_easies)
      curl_easy_cleanup(h);
    if (multi) curl_multi_cleanup(multi);
    if (roots) X509_STORE_free(roots);
  }

  // The trust anchors, parsed once per client and shared by every TLS connection it makes,
  // instead of curl parsing the whole bundle for each new connection.
  static X509_STORE* load_roots(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    X509_STORE* store = X509_STORE_new();
    int added = 0;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    if (store && infos) {
      for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) ++added;
      }
    }
    if (infos) sk_X509_INFO_pop_free(infos, X509_INFO_free);
    BIO_free(bio);
    if (added == 0 && store) {
      X509_STORE_free(store);
      store = nullptr;
    }
    return store;
  }

  // The embedded bundle's anchors, parsed once per process and shared by every client that
  // trusts that bundle (a parse takes tens of milliseconds); the reference returned is the
  // caller's. Null when the bundle holds no usable certificate.
  static X509_STORE* embedded_roots() {
    static X509_STORE* const store = load_roots(embedded_root_bundle());  // kept for good
    if (store == nullptr || X509_STORE_up_ref(store) != 1) return nullptr;
    return store;
  }

  static CURLcode ssl_ctx_cb(CURL*, void* ssl_ctx, void* userp) {
    auto* self = static_cast<Engine*>(userp);
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), self->roots);
    return CURLE_OK;
  }

  // `shared_roots`: the trust anchors of another engine of the same client, shared instead of
  // parsed again.
  std::optional<std::string> init(X509_STORE* shared_roots = nullptr) {
    global_init();
    multi = curl_multi_init();
    if (!multi) return "curl_multi_init failed";
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::socket_cb);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::timer_cb);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(config.max_idle_connections));
    const std::string_view pem = config.ca_bundle_pem.empty()
                                     ? embedded_root_bundle()
                                     : std::string_view(config.ca_bundle_pem);
    if (shared_roots != nullptr && X509_STORE_up_ref(shared_roots) == 1)
      roots = shared_roots;
    else if (config.ca_bundle_pem.empty())
      roots = embedded_roots();
    else
      roots = load_roots(pem);
    if (!roots) return "no usable root certificates in the trust bundle";
    // Only an https proxy needs the bundle as text (curl offers no context hook for it).
    ca_blob = curl_blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
    return std::nullopt;
  }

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

  static int socket_cb(CURL*, curl_socket_t s, int what, void* userp, void* socketp) {
    auto* self = static_cast<Engine*>(userp);
    auto* w = static_cast<Watch*>(socketp);
    if (what == CURL_POLL_REMOVE) {
      // A connection going idle stays registered with the reactor until close_socket_cb, so that
      // its next transfer does not register it afresh (three system calls each time). A socket
      // curl did not open through us (its resolver's) may be closed without telling us.
      if (!w) return 0;
      if (self->sockets.contains(s))
        w->want = 0;
      else
        self->forget(s);
      return 0;
    }
    if (auto it = self->sockets.find(s); it != self->sockets.end())
      it->second.reset();  // a transfer is using the connection
    std::shared_ptr<Watch>& watch = self->watches[s];
    if (!watch) watch = std::make_shared<Watch>(self->strand, s);
    if (w != watch.get()) curl_multi_assign(self->multi, s, watch.get());
    watch->want = what;
    self->arm(watch);
    return 0;
  }

  // Runs curl's timeouts, unless curl has set its timer again since `gen`.
  auto timeout_action(std::uint64_t gen) {
    return [weak = weak_from_this(), gen] {
      auto e = weak.lock();
      if (!e || gen != e->timer_gen) return;
      e->action(CURL_SOCKET_TIMEOUT, 0);
    };
  }

  static int timer_cb(CURLM*, long timeout_ms, void* userp) {
    auto* self = static_cast<Engine*>(userp);
    const std::uint64_t gen = ++self->timer_gen;
    // The wait set is not cancelled when curl drops or moves its timeout: a cancelled wait costs
    // a pass through the loop, and curl moves its timeout at the start and the end of every
    // transfer. A wait that goes off before curl's time sets itself again; one that finds no
    // timeout does nothing.
    self->timer_due.reset();
    if (timeout_ms < 0) return 0;
    if (timeout_ms == 0) {
      // "Act now". Inside add() or action() the engine acts as soon as curl returns (curl can't
      // be called from its own callback); elsewhere a strand post is far cheaper than a round
      // trip through the timer queue.
      if (self->in_curl_call) {
        self->act_now = true;
        return 0;
      }
      asio::post(self->strand, self->timeout_action(gen));
      return 0;
    }
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    self->timer_due = due;
    if (!self->timer_set_for || due < *self->timer_set_for) self->set_timer(due);
    return 0;
  }

  void set_timer(std::chrono::steady_clock::time_point at) {
    timer_set_for = at;
    const std::uint64_t set = ++timer_sets;
    timer.expires_at(at);  // the wait it replaces sees a later `timer_sets`
    timer.async_wait(asio::bind_executor(strand, [weak = weak_from_this(), set](error_code ec) {
      auto e = weak.lock();
      if (!e || set != e->timer_sets) return;
      e->timer_set_for.reset();
      if (ec || !e->timer_due) return;
      if (std::chrono::steady_clock::now() < *e->timer_due) {
        e->set_timer(*e->timer_due);
        return;
      }
      e->timer_due.reset();
      e->action(CURL_SOCKET_TIMEOUT, 0);
    }));
  }

  void forget(curl_socket_t s) {
    auto it = watches.find(s);
    if (it == watches.end()) return;
    it->second->closed = true;
    (void)it->second->desc.release();
    watches.erase(it);
  }

  // Waits for what curl wants on a socket. The reactor is edge-triggered, so readiness that came
  // before a wait was registered would never be reported: after registering, a zero-time poll
  // catches that case and hands the socket to curl at once.
  void arm(const std::shared_ptr<Watch>& w) {
    if (w->closed) return;
    short events = 0;
    if (w->want & CURL_POLL_IN) {
      events |= POLLIN;
      if (!w->reading) {
        w->reading = true;
        w->desc.async_wait(asio::posix::descriptor_base::wait_read,
                           asio::bind_executor(strand, [weak = weak_from_this(), w](error_code ec) {
                             w->reading = false;
                             auto e = weak.lock();
                             if (!e || w->closed || ec) return;
                             if (w->want & CURL_POLL_IN) e->action(w->fd, CURL_CSELECT_IN);
                             e->rearm(w);
                           }));
      }
    }
    if (w->want & CURL_POLL_OUT) {
      events |= POLLOUT;
      if (!w->writing) {
        w->writing = true;
        w->desc.async_wait(asio::posix::descriptor_base::wait_write,
                           asio::bind_executor(strand, [weak = weak_from_this(), w](error_code ec) {
                             w->writing = false;
                             auto e = weak.lock();
                             if (!e || w->closed || ec) return;
                             if (w->want & CURL_POLL_OUT) e->action(w->fd, CURL_CSELECT_OUT);
                             e->rearm(w);
                           }));
      }
    }
    if (events == 0 || w->action_posted) return;
    pollfd p{w->fd, events, 0};
    if (::poll(&p, 1, 0) <= 0 || p.revents == 0) return;
    int mask = 0;
    if (p.revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
    if (p.revents & POLLOUT) mask |= CURL_CSELECT_OUT;
    if (p.revents & POLLERR) mask |= CURL_CSELECT_ERR;
    w->action_posted = true;
    asio::post(strand, [weak = weak_from_this(), w, mask] {
      w->action_posted = false;
      auto e = weak.lock();
      if (!e || w->closed) return;
      e->action(w->fd, mask);
      e->rearm(w);
    });
  }

  void rearm(const std::shared_ptr<Watch>& w) {
    if (!w->closed) arm(w);
  }

  void action(curl_socket_t s, int mask) {
    int running = 0;
    in_curl_call = true;
    curl_multi_socket_action(multi, s, mask, &running);
    act_on_timeouts();
    collect_done();
  }

  // Runs curl's timeouts for as long as curl, called from add() or action(), asks to act at once;
  // each pass would otherwise cost a round through the loop. A curl that keeps asking (it should
  // not) gets its next pass posted after a few.
  void act_on_timeouts() {
    int running = 0;
    for (int passes = 0; act_now && passes < kInlineTimeoutPasses; ++passes) {
      act_now = false;
      curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    in_curl_call = false;
    if (!act_now) return;
    act_now = false;
    asio::post(strand, timeout_action(timer_gen));
  }
  static constexpr int kInlineTimeoutPasses = 4;

  // --- the idle connections ---
  //
  // curl closes a connection idle for longer than the idle limit only when a later transfer
  // starts (it prunes its cache then), so after a burst the connections would stay open for as
  // long as the client is quiet. The engine notes when each connection went idle and, once the
  // oldest is due, starts a transfer that never connects: starting it prunes the cache.

  static curl_socket_t open_socket_cb(void* ud, curlsocktype, curl_sockaddr* a) {
    auto* self = static_cast<Engine*>(ud);
    const curl_socket_t s = ::socket(a->family, a->socktype, a->protocol);
    if (s != CURL_SOCKET_BAD) self->sockets.insert_or_assign(s, std::nullopt);
    return s;
  }

  static int close_socket_cb(void* ud, curl_socket_t s) {
    auto* self = static_cast<Engine*>(ud);
    self->forget(s);
    self->sockets.erase(s);
    return ::close(s);
  }

  static curl_socket_t refuse_socket_cb(void*, curlsocktype, curl_sockaddr*) {
    return CURL_SOCKET_BAD;
  }

  void track_sockets(CURL* h) {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Engine::open_socket_cb);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &Engine::close_socket_cb);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
  }

  // curl counts idle time in whole seconds and prunes at most once a second: past the limit by
  // this margin a connection is surely pruned.
  static constexpr std::chrono::milliseconds kSweepMargin{2100};

  // A transfer is done; its connection, when curl kept it, is idle from now.
  void went_idle(CURL* easy) {
    curl_socket_t s = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK || s == CURL_SOCKET_BAD)
      return;
    auto it = sockets.find(s);
    if (it == sockets.end()) return;
    it->second = std::chrono::steady_clock::now();
    // The connection that went idle last is due last: a sweep already set is early enough.
    if (!sweep_at) sweep_for(*it->second);
  }

  void sweep_for(std::chrono::steady_clock::time_point idle_since) {
    const auto at = idle_since + config.idle_timeout + kSweepMargin;
    if (sweep_at && *sweep_at <= at) return;
    sweep_at = at;
    sweep_timer.expires_at(at);
    sweep_timer.async_wait(
        asio::bind_executor(strand, [weak = weak_from_this(), at](error_code ec) {
          auto e = weak.lock();
          if (!e || ec || e->sweep_at != at) return;
          e->sweep_at.reset();
          e->prune_idle();
        }));
  }

  void prune_idle() {
    if (pruning) return;
    if (!pruner) {
      pruner = curl_easy_init();
      if (!pruner) return;
      curl_easy_setopt(pruner, CURLOPT_URL, "http://127.0.0.1:9/");
      curl_easy_setopt(pruner, CURLOPT_PROXY, "");
      curl_easy_setopt(pruner, CURLOPT_NOPROXY, "");
      curl_easy_setopt(pruner, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(pruner, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(pruner, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(pruner, CURLOPT_MAXAGE_CONN, static_cast<long>(config.idle_timeout.count()));
      curl_easy_setopt(pruner, CURLOPT_OPENSOCKETFUNCTION, &Engine::refuse_socket_cb);
    }
    if (curl_multi_add_handle(multi, pruner) == CURLM_OK) pruning = true;
  }

  void pruned() {
    curl_multi_remove_handle(multi, pruner);
    pruning = false;
    // What is still there although due has a transfer on it that curl never reported to us.
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (auto& [s, since] : sockets) {
      if (!since) continue;
      if (now - *since >= config.idle_timeout + kSweepMargin)
        since.reset();
      else if (!earliest || *since < *earliest)
        earliest = since;
    }
    if (earliest) sweep_for(*earliest);
  }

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

  CURL* take_easy() {
    {
      std::lock_guard lock(spare_mutex);
      if (!spare_easies.empty()) {
        CURL* h = spare_easies.back();
        spare_easies.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back_easy(CURL* h) {
    curl_easy_reset(h);
    {
      std::lock_guard lock(spare_mutex);
      if (spare_easies.size() < kSpareEasies) {
        spare_easies.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

  static constexpr std::size_t kSpareEasies = 8;
  std::mutex spare_mutex;
  std::vector<CURL*> spare_easies;
};

// ---------------------------------------------------------------------------------------------
// One transfer: one easy handle for one hop of a request.

namespace detail {

using HeadSignature = void(error_code, std::optional<std::string>);
using ChunkSignature = void(error_code, std::expected<std::optional<std::string>, std::string>);
using AllSignature = void(error_code, std::expected<std::string, std::string>);

// Where a hop's wait for its head ends, and the request's bound it comes from (for the message).
struct HeadDeadline {
  std::chrono::steady_clock::time_point at;
  std::chrono::milliseconds timeout;
};

struct Transfer : std::enable_shared_from_this<Transfer> {
  explicit Transfer(std::shared_ptr<CurlClient::Engine> e) : engine(std::move(e)) {}

  ~Transfer() {
    if (in_multi && engine->multi) curl_multi_remove_handle(engine->multi, easy);
    if (easy) engine->give_back_easy(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  std::shared_ptr<CurlClient::Engine> engine;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string origin;  // scheme://authority, lower-cased: the key of the per-host idle limit
  const ProxyRoute* proxy = nullptr;  // the client's route this transfer goes through, if any
  std::optional<std::string> body;
  char errbuf[CURL_ERROR_SIZE] = {};
  // Our own account of a failure, in place of curl's text (which is unclear or misleading there).
  std::string own_error;

  // Everything below is touched on the engine's strand only, except `status`, `headers` and `url`,
  // which are fixed before the head is handed out.
  bool in_multi = false;
  bool head_done = false;
  bool finished = false;
  bool paused = false;
  bool handed_over = false;       // a chunk went to the reader, who has not asked again yet
  bool head_handed_over = false;  // the head went to the reader, who has not asked for the body
  bool collect_all = false;
  bool request_sent = false;  // the request went out once; curl may not send it again by itself
  bool counted = false;       // counted in the engine's transfers per origin
  bool too_large = false;
  std::size_t all_limit = static_cast<std::size_t>(-1);
  CURLcode result = CURLE_OK;
  std::uint16_t status = 0;
  WireHeaders headers;
  std::deque<std::string> chunks;
  std::size_t queued = 0;
  std::string all;

  std::atomic<std::uint64_t> op_id{0};  // the pending operation, for cancellation
  // Bounds the wait for the head when the request's timeout ends there. Once the head is in, it
  // is left to go off unheeded or to be cancelled with the transfer: cancelling it at the head
  // would cost the head's reader a pass through the loop.
  std::optional<CurlClient::Engine::Timer> head_timer;
  Waiter<HeadSignature> head_waiter;
  Waiter<ChunkSignature> chunk_waiter;
  Waiter<AllSignature> all_waiter;

  std::string failure_text() const {
    if (!own_error.empty()) return own_error;
    if (errbuf[0] != '\0') return std::string(errbuf);
    return std::string(curl_easy_strerror(result));
  }

  static std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const std::size_t len = size * n;
    if (t->head_done) return len;  // trailers
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim (1xx) response may have come before it.
      t->headers.clear();
      t->status = 0;
      const auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        unsigned code = 0;
        std::size_t i = sp + 1;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && code < 1000)
          code = code * 10 + static_cast<unsigned>(line[i++] - '0');
        t->status = static_cast<std::uint16_t>(code);
      }
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code > 0) t->status = static_cast<std::uint16_t>(code);
      if (t->status >= 200) t->on_head();
      return len;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
      auto& v = t->headers.back().second;  // obsolete line folding
      v.push_back(' ');
      v.append(trim_ows(line));
      return len;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return len;
    std::string name(line.substr(0, colon));
    for (auto& c : name)
      c = ascii_lower(c);
    t->headers.emplace_back(std::move(name), std::string(trim_ows(line.substr(colon + 1))));
    return len;
  }

  static std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const std::size_t len = size * n;
    if (!t->head_done) t->on_head();
    if (t->collect_all) {
      if (len > t->all_limit - t->all.size()) {
        t->body_over_limit();
        return 0;  // curl ends the transfer with a write error
      }
      t->all.append(data, len);
      return len;
    }
    if (t->chunk_waiter && t->chunks.empty()) {
      complete_later(
          t->chunk_waiter, error_code{},
          std::expected<std::optional<std::string>, std::string>(std::string(data, len)));
      t->handed_over = true;
      return len;
    }
    // The reader runs once this handler returns: reading on now would only make it wait (the
    // first chunk of a long body would come after the whole read-ahead). What came with the
    // head is kept, so that a short body comes whole with it.
    if (t->handed_over || t->queued >= kHighWater || (t->head_handed_over && !t->chunks.empty())) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and offers them again on resume
    }
    t->chunks.emplace_back(data, len);
    t->queued += len;
    return len;
  }

  void body_over_limit() {
    too_large = true;
    own_error = "response body larger than " + std::to_string(all_limit) + " bytes";
  }

  // Before the request goes out on a connection. When a reused connection dies without an
  // answer, curl would send the request again on a new one by itself: a second request that no
  // attempt of the caller's retry policy accounts for (and that a provider may bill). Refusing it
  // makes the attempt fail instead, and the retry policy decides.
  static int prereq_cb(void* ud, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(ud);
    if (!t->request_sent) {
      t->request_sent = true;
      return CURL_PREREQFUNC_OK;
    }
    t->own_error = "the server closed a reused connection without answering";
    return CURL_PREREQFUNC_ABORT;
  }

  // Names what failed before any response came, where curl's own text misleads.
  void explain_early_failure(CURLcode code) {
    if (!own_error.empty()) return;
    if (code == CURLE_OUT_OF_MEMORY) {
      // curl's only limit before the head is the length of one header line.
      own_error = "response headers too large";
      return;
    }
    if (!proxy) return;
    long connect_code = 0;
    curl_off_t connected_us = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_us);
    // The proxy was never reached, or refused the tunnel: the origin played no part.
    if (connected_us == 0 || (connect_code != 0 && connect_code != 200))
      own_error = "proxy " + proxy_for_log(proxy->url) + ": " + failure_text();
  }

  void bound_head_wait(const HeadDeadline& deadline) {
    head_timer.emplace(engine->strand);
    head_timer->expires_at(deadline.at);
    head_timer->async_wait([weak = weak_from_this(), timeout = deadline.timeout](error_code ec) {
      if (ec) return;
      auto t = weak.lock();
      if (!t || t->head_done || !t->head_waiter) return;
      complete_later(t->head_waiter, error_code{},
                     std::optional<std::string>("no response head within " +
                                                std::to_string(timeout.count()) + " ms"));
      t->engine->remove(*t);  // nobody will read this exchange
    });
  }

  void on_head() {
    head_done = true;
    if (!head_waiter) return;
    complete_later(head_waiter, error_code{}, std::optional<std::string>{});
    head_handed_over = true;
  }

  void on_done(CURLcode code) {
    finished = true;
    result = code;
    if (!head_done) {
      if (code == CURLE_OK) {
        long c = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &c);
        status = static_cast<std::uint16_t>(c);
        head_done = true;
        if (head_waiter) complete_later(head_waiter, error_code{}, std::optional<std::string>{});
      } else {
        explain_early_failure(code);
        head_done = true;
        if (head_waiter)
          complete_later(head_waiter, error_code{}, std::optional<std::string>(failure_text()));
      }
    }
    if (chunk_waiter && chunks.empty()) deliver_end();
    if (all_waiter) deliver_all();
  }

  void deliver_end() {
    if (result == CURLE_OK)
      complete_later(chunk_waiter, error_code{},
                     std::expected<std::optional<std::string>, std::string>(std::nullopt));
    else
      complete_later(
          chunk_waiter, error_code{},
          std::expected<std::optional<std::string>, std::string>(std::unexpected(failure_text())));
  }

  void deliver_all() {
    if (result == CURLE_OK)
      complete_later(all_waiter, error_code{},
                     std::expected<std::string, std::string>(std::move(all)));
    else
      complete_later(all_waiter, error_code{},
                     std::expected<std::string, std::string>(std::unexpected(failure_text())));
  }

  void resume() {
    if (!paused || finished) return;
    paused = false;
    // May deliver the held-back bytes through write_cb before it returns.
    curl_easy_pause(easy, CURLPAUSE_CONT);
    engine->collect_done();
  }

  // Posted from a cancellation slot: completes the pending operation `id` with operation_aborted.
  void cancel(std::uint64_t id) {
    if (id != op_id) return;
    if (head_waiter) {
      complete_later(head_waiter, asio::error::operation_aborted, std::optional<std::string>{});
      engine->remove(*this);  // nobody will read this exchange
    }
    if (chunk_waiter)
      complete_later(chunk_waiter, asio::error::operation_aborted,
                     std::expected<std::optional<std::string>, std::string>(std::nullopt));
    if (all_waiter) {
      complete_later(all_waiter, asio::error::operation_aborted,
                     std::expected<std::string, std::string>(std::string()));
      engine->remove(*this);  // the body is not wanted any more: give the connection up
    }
  }
};

// Installs a cancellation handler that forwards to the transfer's strand. It goes into the slot
// of the type-erased handler, which has put its own cancellation state in front of the original.
template <class Signature>
void watch_cancellation(Waiter<Signature>& waiter, const std::shared_ptr<Transfer>& t,
                        std::uint64_t id) {
  auto slot = asio::get_associated_cancellation_slot(waiter.handler);
  if (!slot.is_connected()) return;
  slot.assign([weak = std::weak_ptr<Transfer>(t), id](asio::cancellation_type_t) {
    if (auto t = weak.lock()) {
      asio::post(t->engine->strand, [weak, id] {
        if (auto t = weak.lock()) t->cancel(id);
      });
    }
  });
}

}  // namespace detail

void CurlClient::Engine::collect_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    if (msg->easy_handle == pruner) {
      pruned();
      continue;
    }
    went_idle(msg->easy_handle);
    detail::Transfer* t = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
    const CURLcode code = msg->data.result;
    if (!t) continue;
    auto keep = t->shared_from_this();
    remove(*t);
    keep->on_done(code);
  }
}

void CurlClient::Engine::add(const std::shared_ptr<detail::Transfer>& t) {
  // HTTP/1.1 needs a connection per transfer at once: past the idle limit of its origin, a
  // transfer's connection is closed when it is done rather than kept.
  const std::size_t running = per_origin[t->origin] + 1;
  curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, running > config.max_idle_per_host ? 1L : 0L);
  in_curl_call = true;
  const CURLMcode rc = curl_multi_add_handle(multi, t->easy);
  if (rc != CURLM_OK) {
    in_curl_call = false;
    act_now = false;
    if (running == 1) per_origin.erase(t->origin);
    std::snprintf(t->errbuf, sizeof t->errbuf, "%s", curl_multi_strerror(rc));
    t->on_done(CURLE_FAILED_INIT);
    return;
  }
  per_origin[t->origin] = running;
  t->counted = true;
  t->in_multi = true;
  active[t->easy] = t;
  // curl asked for its first timeout through timer_cb: at once, as a rule.
  act_on_timeouts();
  collect_done();
}

void CurlClient::Engine::remove(detail::Transfer& t) {
  if (t.in_multi) {
    curl_multi_remove_handle(multi, t.easy);
    t.in_multi = false;
  }
  if (t.counted) {
    t.counted = false;
    if (auto it = per_origin.find(t.origin); it != per_origin.end() && --it->second == 0)
      per_origin.erase(it);
  }
  active.erase(t.easy);
}

// ---------------------------------------------------------------------------------------------
// Requests.

namespace {

using namespace std::chrono_literals;

// "scheme://authority" of an absolute URL, lower-cased (user information included, which only
// makes two keys of one origin).
std::string origin_key(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t end =
      scheme_end == std::string_view::npos ? url.size() : url.find_first_of("/?#", scheme_end + 3);
  std::string key(url.substr(0, end));
  for (auto& c : key)
    c = ascii_lower(c);
  return key;
}

bool set_easy(CurlClient::Engine& e, detail::Transfer& t, const WireRequest& r,
              std::chrono::milliseconds timeout) {
  CURL* h = e.take_easy();
  if (!h) return false;
  t.easy = h;
  t.url = r.url;
  t.origin = origin_key(r.url);
  t.body = r.body;
  const auto& cfg = e.config;

  curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &detail::Transfer::header_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &detail::Transfer::write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &detail::Transfer::prereq_cb);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  e.track_sockets(h);

  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg.connect_timeout.count()));
  if (timeout > 0ms) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(cfg.idle_timeout.count()));
  if (cfg.tcp_keepalive) {
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(cfg.tcp_keepalive->count()));
  }

  // TLS: verified against our own roots only, never the system store.
  curl_easy_setopt(
      h, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &CurlClient::Engine::ssl_ctx_cb);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &e);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);

  // The proxy is chosen here for every request; an empty proxy (and exclusion list) also keeps
  // curl from consulting the environment on its own.
  const bool https = r.url.size() >= 8 && iequals(std::string_view(r.url).substr(0, 8), "https://");
  const auto& route = https ? cfg.https_proxy : cfg.http_proxy;
  if (route) {
    t.proxy = &*route;
    curl_easy_setopt(h, CURLOPT_PROXY, route->url.c_str());
    if (route->url.starts_with("https:"))
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &e.ca_blob);
    curl_easy_setopt(h, CURLOPT_NOPROXY, route->no_proxy ? route->no_proxy->c_str() : "");
  } else {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }

  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& [name, value] : r.headers) {
    if (name == "content-type") has_content_type = true;
    if (name == "expect") has_expect = true;
    // "name;" is curl's spelling of a header with an empty value ("name:" would remove it).
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  if (t.body) {
    // curl would otherwise add a form Content-Type and an Expect: 100-continue round trip.
    if (!has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    if (!has_expect) t.header_list = curl_slist_append(t.header_list, "Expect:");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.header_list);

  if (t.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, t.body->data());
    if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  return true;
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that carry a credential or session state and must not reach another origin: the
// recording module's sensitive names (cookies, tokens, keys, signatures, ...) and the
// credential headers of the providers.
bool is_credential_header(std::string_view lower) {
  static constexpr std::string_view exact[] = {"authorization", "proxy-authorization", "x-api-key",
                                               "api-key",       "x-goog-api-key",      "cookie"};
  for (auto e : exact)
    if (lower == e) return true;
  return core::is_sensitive_header(lower);
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const UrlHandle& u) {
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  for (auto& c : *scheme)
    c = ascii_lower(c);
  for (auto& c : *host)
    c = ascii_lower(c);
  return Origin{*scheme, *host, *port};
}

}  // namespace

std::expected<std::shared_ptr<CurlClient>, std::string> CurlClient::create(
    CurlClientConfig config, asio::any_io_executor executor) {
  auto engine = std::make_shared<Engine>(std::move(config), std::move(executor));
  if (auto err = engine->init()) return std::unexpected(*err);
  return std::shared_ptr<CurlClient>(new CurlClient(std::move(engine)));
}

CurlClient::CurlClient(std::shared_ptr<Engine> engine)
    : CurlClient(engine, engine->config.timeout_ends_at_head) {}
CurlClient::CurlClient(std::shared_ptr<Engine> engine, bool timeout_ends_at_head)
    : engine_(std::move(engine)), timeout_ends_at_head_(timeout_ends_at_head) {}
CurlClient::~CurlClient() = default;

const CurlClientConfig& CurlClient::config() const noexcept {
  return engine_->config;
}

std::shared_ptr<CurlClient> CurlClient::ending_timeout_at_head() const {
  return std::shared_ptr<CurlClient>(new CurlClient(engine_, true));
}

namespace {

// Starts one hop and waits for its head, until `head_deadline` when given. Returns the failure
// text, if any; throws on cancellation.
core::Task<std::optional<std::string>> start_hop(
    std::shared_ptr<detail::Transfer> t, std::optional<detail::HeadDeadline> head_deadline) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, detail::HeadSignature>(
      [t, head_deadline](auto handler) mutable {
        const std::uint64_t id = ++t->op_id;
        auto h = make_waiter<detail::HeadSignature>(std::move(handler));
        detail::watch_cancellation(h, t, id);
        t->engine->run_serialized([t, head_deadline, h = std::move(h)]() mutable {
          t->head_waiter = std::move(h);
          if (head_deadline) t->bound_head_wait(*head_deadline);
          t->engine->add(t);
        });
      },
      asio::use_awaitable);
}

}  // namespace

// A blocking call runs on its thread's own loop: it gets an engine (and connections) of that
// thread, bound to that loop, so that its transfer never waits for another thread. Everything
// else shares the client's engine on the runtime.
std::shared_ptr<CurlClient::Engine> CurlClient::engine_here() const {
  if (!core::on_own_loop()) return engine_;
  auto made = core::detail::own_loop_object(
      engine_.get(), engine_, [this](asio::any_io_executor ex) -> std::shared_ptr<void> {
        auto engine = std::make_shared<Engine>(engine_->config, std::move(ex));
        if (engine->init(engine_->roots)) return nullptr;
        engine->own_loop = core::detail::running_own_loop();
        return engine;
      });
  if (!made) return engine_;
  return std::static_pointer_cast<Engine>(made);
}

core::Task<std::expected<ClientResponse, std::string>> CurlClient::send(WireRequest request) {
  const std::shared_ptr<Engine> engine = engine_here();
  const auto& cfg = engine->config;
  const auto timeout = request.timeout.value_or(cfg.request_timeout);
  const auto started = std::chrono::steady_clock::now();
  const bool head_only = timeout_ends_at_head_ && timeout > 0ms;

  for (std::uint32_t hop = 0;; ++hop) {
    auto remaining = timeout;
    if (timeout > 0ms) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      remaining = std::max(timeout - spent, 1ms);
    }
    auto t = std::make_shared<detail::Transfer>(engine);
    if (!set_easy(*engine, *t, request, head_only ? 0ms : remaining))
      co_return std::unexpected("curl_easy_init failed");
    std::optional<detail::HeadDeadline> head_deadline;
    if (head_only) head_deadline = detail::HeadDeadline{started + timeout, timeout};
    std::optional<std::string> failure = co_await start_hop(t, head_deadline);
    if (failure) co_return std::unexpected(std::move(*failure));

    ClientResponse response(std::move(t));
    const std::string* location = response.header("location");
    if (!is_redirect(response.status()) || !location) co_return std::move(response);

    if (hop >= cfg.max_redirects)
      co_return std::unexpected("too many redirects: more than " +
                                std::to_string(cfg.max_redirects));
    UrlHandle from, to;
    if (!from.set(request.url) || !to.set(request.url) ||
        curl_url_set(to.h, CURLUPART_URL, location->c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
            CURLUE_OK)
      co_return std::unexpected("redirect to an invalid location: " + *location);
    const auto a = origin_of(from);
    const auto b = origin_of(to);
    auto next = to.get(CURLUPART_URL);
    if (!a || !b || !next)
      co_return std::unexpected("redirect to an invalid location: " + *location);
    if (b->scheme != "http" && b->scheme != "https")
      co_return std::unexpected("redirect to an unsupported scheme: " + b->scheme);
    if (a->scheme == "https" && b->scheme == "http")
      co_return std::unexpected("refused redirect from https to http: " + *next);

    const std::uint16_t status = response.status();
    if ((status == 303 && request.method != "HEAD") ||
        ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.reset();
      std::erase_if(request.headers, [](const auto& h) {
        return h.first == "content-type" || h.first == "content-length";
      });
    }
    if (!(*a == *b))
      std::erase_if(request.headers, [](const auto& h) { return is_credential_header(h.first); });
    request.url = std::move(*next);
    // `response` goes out of scope here: the redirect's body is not wanted.
  }
}

// ---------------------------------------------------------------------------------------------
// ClientResponse.

ClientResponse::ClientResponse(std::shared_ptr<detail::Transfer> transfer)
    : transfer_(std::move(transfer)) {}
ClientResponse::ClientResponse(ClientResponse&&) noexcept = default;
ClientResponse& ClientResponse::operator=(ClientResponse&& other) noexcept {
  if (this != &other) {
    ClientResponse gone(std::move(*this));
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

ClientResponse::~ClientResponse() {
  if (!transfer_) return;
  // The handle is taken off the multi (closing an unfinished connection) on the strand.
  auto& strand = transfer_->engine->strand;
  asio::post(strand, [t = std::move(transfer_)]() mutable {
    if (!t->finished) t->engine->remove(*t);
    t.reset();
  });
}

std::uint16_t ClientResponse::status() const noexcept {
  return transfer_->status;
}
bool ClientResponse::body_too_large() const noexcept {
  return transfer_->too_large;
}
const WireHeaders& ClientResponse::headers() const noexcept {
  return transfer_->headers;
}
const std::string& ClientResponse::url() const noexcept {
  return transfer_->url;
}

const std::string* ClientResponse::header(std::string_view name) const noexcept {
  for (const auto& [n, v] : transfer_->headers)
    if (iequals(n, name)) return &v;
  return nullptr;
}

core::Task<std::expected<std::optional<std::string>, std::string>> ClientResponse::next_chunk() {
  auto t = transfer_;
  return asio::async_initiate<const asio::use_awaitable_t<>&, detail::ChunkSignature>(
      [t](auto handler) mutable {
        const std::uint64_t id = ++t->op_id;
        auto h = make_waiter<detail::ChunkSignature>(std::move(handler));
        detail::watch_cancellation(h, t, id);
        t->engine->run_serialized([t, h = std::move(h)]() mutable {
          t->chunk_waiter = std::move(h);
          t->handed_over = false;
          t->head_handed_over = false;
          if (!t->chunks.empty()) {
            std::string chunk = std::move(t->chunks.front());
            t->chunks.pop_front();
            t->queued -= chunk.size();
            complete_later(
                t->chunk_waiter, error_code{},
                std::expected<std::optional<std::string>, std::string>(std::move(chunk)));
            return;
          }
          if (t->finished) {
            t->deliver_end();
            return;
          }
          t->resume();
        });
      },
      asio::use_awaitable);
}

core::Task<std::expected<std::string, std::string>> ClientResponse::read_all(std::size_t limit) {
  auto t = transfer_;
  return asio::async_initiate<const asio::use_awaitable_t<>&, detail::AllSignature>(
      [t, limit](auto handler) mutable {
        const std::uint64_t id = ++t->op_id;
        auto h = make_waiter<detail::AllSignature>(std::move(handler));
        detail::watch_cancellation(h, t, id);
        t->engine->run_serialized([t, limit, h = std::move(h)]() mutable {
          t->all_waiter = std::move(h);
          t->head_handed_over = false;
          t->collect_all = true;
          t->all_limit = limit;
          for (auto& c : t->chunks)
            t->all.append(c);
          t->chunks.clear();
          t->queued = 0;
          if (t->all.size() > limit) {
            t->body_over_limit();
            t->all.clear();
            t->engine->remove(*t);
            t->finished = true;
            t->result = CURLE_WRITE_ERROR;
            t->deliver_all();
            return;
          }
          if (t->finished) {
            t->deliver_all();
            return;
          }
          t->resume();
        });
      },
      asio::use_awaitable);
}

// ---------------------------------------------------------------------------------------------

namespace {
// Parses for a log line the way a WHATWG URL parser serialises: surrounding blanks and control
// characters and inner tabs and line breaks dropped, the host in lower case, a scheme's default
// port left out, spaces and non-ASCII bytes percent-encoded, and no user information (it is
// replaced by "***", so that a password in a base URL never reaches a log).
bool parse_for_log(UrlHandle& u, std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20)
    url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20)
    url.remove_suffix(1);
  // Past the authority, bytes of the path percent-encode set are encoded with upper-case digits.
  const std::size_t scheme_end = url.find("://");
  const std::size_t path_start =
      scheme_end == std::string_view::npos ? 0 : url.find_first_of("/?#", scheme_end + 3);
  std::string cleaned;
  cleaned.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    const bool encode = i >= path_start && (c < 0x21 || c >= 0x7F || c == '"' || c == '<' ||
                                            c == '>' || c == '`' || c == '{' || c == '}');
    if (!encode) {
      cleaned.push_back(static_cast<char>(c));
      continue;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    cleaned.push_back('%');
    cleaned.push_back(hex[c >> 4]);
    cleaned.push_back(hex[c & 15]);
  }
  if (!u.set(cleaned, CURLU_NON_SUPPORT_SCHEME)) return false;
  if (auto host = u.get(CURLUPART_HOST)) {
    for (auto& c : *host)
      c = ascii_lower(c);
    curl_url_set(u.h, CURLUPART_HOST, host->c_str(), 0);
  }
  if (u.get(CURLUPART_USER) || u.get(CURLUPART_PASSWORD)) {
    curl_url_set(u.h, CURLUPART_USER, "***", 0);
    curl_url_set(u.h, CURLUPART_PASSWORD, nullptr, 0);
  }
  curl_url_set(u.h, CURLUPART_OPTIONS, nullptr, 0);
  return true;
}
}  // namespace

std::optional<std::string> url_without_query(std::string_view url) {
  UrlHandle u;
  if (!parse_for_log(u, url)) return std::nullopt;
  curl_url_set(u.h, CURLUPART_QUERY, nullptr, 0);
  return u.get(CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

namespace {
std::string proxy_for_log(std::string_view url) {
  // A proxy given as "host:port" is an http one, as curl reads it.
  const std::string full =
      url.find("://") == std::string_view::npos ? "http://" + std::string(url) : std::string(url);
  return url_without_query(full).value_or("(unparsable URL)");
}
}  // namespace

std::optional<std::string> url_host(std::string_view url) {
  UrlHandle u;
  if (!parse_for_log(u, url)) return std::nullopt;
  return u.get(CURLUPART_HOST);
}

}  // namespace qelvo::http
