#include "provider_utils/http/detail/curl_engine.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "core/runtime/fork_guard.hpp"
#include "provider_utils/http/detail/curl_transfer.hpp"
#include "provider_utils/http/tls_roots.hpp"

namespace qelvo::http {

namespace {

core::MadeOnFirstUse<CURLcode> g_curl_global_init{core::ForkRank::FirstUse};

void global_init() {
  (void)g_curl_global_init.get([] { return curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlClient::Engine::~Engine() {
  // Closing connections and freeing the trust anchors free TLS objects.
  const core::LibraryCall tls;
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

std::optional<std::string> CurlClient::Engine::init(X509_STORE* shared_roots) {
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

int CurlClient::Engine::socket_cb(CURL*, curl_socket_t s, int what, void* userp, void* socketp) {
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

auto CurlClient::Engine::timeout_action(std::uint64_t gen) {
  return [weak = weak_from_this(), gen] {
    auto e = weak.lock();
    if (!e || gen != e->timer_gen) return;
    e->action(CURL_SOCKET_TIMEOUT, 0);
  };
}

int CurlClient::Engine::timer_cb(CURLM*, long timeout_ms, void* userp) {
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

void CurlClient::Engine::set_timer(std::chrono::steady_clock::time_point at) {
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

void CurlClient::Engine::forget(curl_socket_t s) {
  auto it = watches.find(s);
  if (it == watches.end()) return;
  it->second->closed = true;
  (void)it->second->desc.release();
  watches.erase(it);
}

void CurlClient::Engine::arm(const std::shared_ptr<Watch>& w) {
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

void CurlClient::Engine::rearm(const std::shared_ptr<Watch>& w) {
  if (!w->closed) arm(w);
}

// Every call into the multi handle may set up TLS, check a certificate or close a connection.
void CurlClient::Engine::action(curl_socket_t s, int mask) {
  const core::LibraryCall tls;
  int running = 0;
  in_curl_call = true;
  curl_multi_socket_action(multi, s, mask, &running);
  act_on_timeouts();
  collect_done();
}

void CurlClient::Engine::act_on_timeouts() {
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

curl_socket_t CurlClient::Engine::open_socket_cb(void* ud, curlsocktype, curl_sockaddr* a) {
  auto* self = static_cast<Engine*>(ud);
  const curl_socket_t s = ::socket(a->family, a->socktype, a->protocol);
  if (s != CURL_SOCKET_BAD) self->sockets.insert_or_assign(s, std::nullopt);
  return s;
}

int CurlClient::Engine::close_socket_cb(void* ud, curl_socket_t s) {
  auto* self = static_cast<Engine*>(ud);
  self->forget(s);
  self->sockets.erase(s);
  return ::close(s);
}

curl_socket_t CurlClient::Engine::refuse_socket_cb(void*, curlsocktype, curl_sockaddr*) {
  return CURL_SOCKET_BAD;
}

void CurlClient::Engine::track_sockets(CURL* h) {
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Engine::open_socket_cb);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &Engine::close_socket_cb);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
}

void CurlClient::Engine::went_idle(CURL* easy) {
  curl_socket_t s = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK || s == CURL_SOCKET_BAD)
    return;
  auto it = sockets.find(s);
  if (it == sockets.end()) return;
  it->second = std::chrono::steady_clock::now();
  // The connection that went idle last is due last: a sweep already set is early enough.
  if (!sweep_at) sweep_for(*it->second);
}

void CurlClient::Engine::sweep_for(std::chrono::steady_clock::time_point idle_since) {
  const auto at = idle_since + config.idle_timeout + kSweepMargin;
  if (sweep_at && *sweep_at <= at) return;
  sweep_at = at;
  sweep_timer.expires_at(at);
  sweep_timer.async_wait(asio::bind_executor(strand, [weak = weak_from_this(), at](error_code ec) {
    auto e = weak.lock();
    if (!e || ec || e->sweep_at != at) return;
    e->sweep_at.reset();
    e->prune_idle();
  }));
}

void CurlClient::Engine::prune_idle() {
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
  const core::LibraryCall tls;
  if (curl_multi_add_handle(multi, pruner) == CURLM_OK) pruning = true;
}

void CurlClient::Engine::pruned() {
  {
    const core::LibraryCall tls;
    curl_multi_remove_handle(multi, pruner);
  }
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

CURL* CurlClient::Engine::take_easy() {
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

void CurlClient::Engine::give_back_easy(CURL* h) {
  // A handle keeps TLS sessions, which a reset or a clean-up frees.
  const core::LibraryCall tls;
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
  const core::LibraryCall tls;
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
    const core::LibraryCall tls;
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

}  // namespace qelvo::http
