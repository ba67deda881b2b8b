/*
 * Sends HTTP requests through libcurl and hands back responses whose bodies are pulled by
 * coroutines. `send` picks an engine, fills one Transfer per hop with `set_easy`, waits for the
 * head in `start_hop` and follows redirects itself. The last hop's Transfer moves into a
 * ClientResponse, whose `next_chunk` or `read_all` draws the body. Each wait takes a new `op_id`,
 * then stores its handler as a waiter inside the engine's `run_serialized`. Dropping a response
 * posts the Transfer's removal to the engine's strand.
 */
#include "provider_utils/http/curl_client.hpp"

#include <algorithm>
#include <chrono>

#include <curl/curl.h>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/recording/redact.hpp"
#include "core/runtime/runtime.hpp"
#include "provider_utils/http/detail/curl_transfer.hpp"

namespace qelvo::http {

using detail::ascii_lower;
using detail::complete_later;
using detail::iequals;
using detail::make_waiter;
using detail::UrlHandle;

// ---------------------------------------------------------------------------------------------
// Requests.

namespace {

using namespace std::chrono_literals;

// "scheme://authority" of an absolute URL, lower-cased (user information included, which only
// makes two keys of one origin).
std::string origin_key(std::string_view url) {
  // The search for the end starts three characters on, or the slashes of "://" would end the key
  // at once. Without a "://", or with nothing after the authority, the whole string is the key.
  const std::size_t scheme_end = url.find("://");
  const std::size_t end =
      scheme_end == std::string_view::npos ? url.size() : url.find_first_of("/?#", scheme_end + 3);
  std::string key(url.substr(0, end));
  for (auto& c : key)
    c = ascii_lower(c);
  return key;
}

// Prepares a handle for one hop; false means that no handle could be had. curl keeps raw pointers
// into `t` (callback data, error buffer, body, header list), so `t` must outlive the handle's use.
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
  // Redirects are left to `send`, which decides at each hop which headers, method and body go on.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &detail::Transfer::header_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &detail::Transfer::write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Otherwise the proxy's answer to CONNECT would reach `header_cb` mixed with the server's own
  // head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Reads of 64 KiB rather than curl's 16: a fast stream then costs a quarter of the reads, pauses
  // and hand-overs per event, which matters most for providers that send long events.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &detail::Transfer::prereq_cb);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  e.track_sockets(h);

  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg.connect_timeout.count()));
  // Zero leaves the whole transfer unbounded in curl; `send` passes it when only the head is
  // timed, and the head deadline takes over.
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
  // Null clears the bundle and directory that curl may have been built with; the proxy's pair is
  // cleared below for the same reason.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &CurlClient::Engine::ssl_ctx_cb);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &e);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);

  // The proxy is chosen here for every request; an empty proxy (and exclusion list) also keeps
  // curl from consulting the environment on its own.
  const bool https = r.url.size() >= 8 && iequals(std::string_view(r.url).substr(0, 8), "https://");
  // The target's scheme picks the route, not the proxy's, and it is picked again at each hop, so a
  // redirect from http to https may change proxy.
  const auto& route = https ? cfg.https_proxy : cfg.http_proxy;
  if (route) {
    // This points into the engine's config and is valid only while that engine lives.
    t.proxy = &*route;
    curl_easy_setopt(h, CURLOPT_PROXY, route->url.c_str());
    if (route->url.starts_with("https:"))
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &e.ca_blob);
    curl_easy_setopt(h, CURLOPT_NOPROXY, route->no_proxy ? route->no_proxy->c_str() : "");
  } else {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }

  // Both names are matched exactly, so the request's header names are expected in lower case.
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
  // curl does not copy the list, so it stays in the transfer rather than in a local.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.header_list);

  // The size is given explicitly because the body may contain zero bytes, and POSTFIELDS refers to
  // the bytes without copying them. It also makes the request a POST, so another method, such as
  // PUT, only replaces the verb.
  if (t.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, t.body->data());
    if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    // NOBODY sends HEAD and expects no body; setting just the verb would leave curl waiting for
    // one.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  return true;
}

// Other 3xx answers, such as 304, go back to the caller as ordinary responses.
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
  // The default port is filled in, so an https URL without a port yields "443" and equals one that
  // spells it out.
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

// `engine` is copied, not moved, because the second argument reads it and the order of evaluation
// is not fixed.
CurlClient::CurlClient(std::shared_ptr<Engine> engine)
    : CurlClient(engine, engine->config.timeout_ends_at_head) {}
CurlClient::CurlClient(std::shared_ptr<Engine> engine, bool timeout_ends_at_head)
    : engine_(std::move(engine)), timeout_ends_at_head_(timeout_ends_at_head) {}
CurlClient::~CurlClient() = default;

const CurlClientConfig& CurlClient::config() const noexcept {
  return engine_->config;
}

// The new client shares this one's engine, and so its connections; only the flag differs, and
// `config()` still shows the engine's own setting.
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
        // The watch is set up while `h` is still held here; the next statement moves it into the
        // closure.
        detail::watch_cancellation(h, t, id);
        t->engine->run_serialized([t, head_deadline, h = std::move(h)]() mutable {
          // The waiter and its deadline are in place before the transfer is added, so a quick
          // result cannot arrive with nobody to take it.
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
        // The new engine takes over the shared engine's config and roots. A failed init yields
        // null, and the call falls back to the shared engine.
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
  // The request's own timeout wins over the client's, and zero means no bound. The clock is
  // started once, before the loop, so all hops draw on one budget.
  const auto timeout = request.timeout.value_or(cfg.request_timeout);
  const auto started = std::chrono::steady_clock::now();
  const bool head_only = timeout_ends_at_head_ && timeout > 0ms;

  for (std::uint32_t hop = 0;; ++hop) {
    auto remaining = timeout;
    if (timeout > 0ms) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      // With a timeout of 30000 ms and 29000 spent, the next hop gets 1000. An overspent budget
      // gives 1 ms, since 0 would switch the limit off.
      remaining = std::max(timeout - spent, 1ms);
    }
    auto t = std::make_shared<detail::Transfer>(engine);
    if (!set_easy(*engine, *t, request, head_only ? 0ms : remaining))
      co_return std::unexpected("curl_easy_init failed");
    std::optional<detail::HeadDeadline> head_deadline;
    // The deadline is counted from the start of the call, so redirects do not extend it.
    if (head_only) head_deadline = detail::HeadDeadline{started + timeout, timeout};
    std::optional<std::string> failure = co_await start_hop(t, head_deadline);
    if (failure) co_return std::unexpected(std::move(*failure));

    ClientResponse response(std::move(t));
    const std::string* location = response.header("location");
    // A redirect status without a Location header is returned as it is.
    if (!is_redirect(response.status()) || !location) co_return std::move(response);

    // `hop` is the number of redirects already followed: with a maximum of 2, hops 0 and 1 may
    // redirect and a redirect at hop 2 fails.
    if (hop >= cfg.max_redirects)
      co_return std::unexpected("too many redirects: more than " +
                                std::to_string(cfg.max_redirects));
    UrlHandle from, to;
    // `to` starts as the current URL so that a relative location resolves against it: from path
    // "/v1/a", "b" leads to "/v1/b".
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
    // A POST answered by 302 goes on as a GET without a body, while a PUT keeps its method and
    // body. 307 and 308 change nothing, and HEAD stays HEAD even on 303.
    if ((status == 303 && request.method != "HEAD") ||
        ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.reset();
      std::erase_if(request.headers, [](const auto& h) {
        return h.first == "content-type" || h.first == "content-length";
      });
    }
    // A change of scheme, host or port is enough. The headers are erased from the request itself,
    // so they stay gone even if a later hop returns to the first origin.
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
    // `gone` takes the old transfer so that its destructor posts the removal; overwriting the
    // pointer would skip that step.
    ClientResponse gone(std::move(*this));
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

ClientResponse::~ClientResponse() {
  if (!transfer_) return;
  // The handle is taken off the multi (closing an unfinished connection) on the strand.
  auto& strand = transfer_->engine->strand;
  // The closure owns the transfer until the strand has run it. `strand` is bound beforehand
  // because the capture empties `transfer_`. A finished transfer needs no removal.
  asio::post(strand, [t = std::move(transfer_)]() mutable {
    if (!t->finished) t->engine->remove(*t);
    t.reset();
  });
}

// This and the other accessors dereference `transfer_` unchecked, so they must not be called on a
// moved-from response.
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

// The first match wins when a name repeats. The pointer leads into the transfer's headers, so it
// must not be kept longer than the response.
const std::string* ClientResponse::header(std::string_view name) const noexcept {
  for (const auto& [n, v] : transfer_->headers)
    if (iequals(n, name)) return &v;
  return nullptr;
}

core::Task<std::expected<std::optional<std::string>, std::string>> ClientResponse::next_chunk() {
  // The closures hold this copy, so the Transfer object survives the wait even if the response is
  // moved or destroyed meanwhile.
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
          // Queued chunks come before the finished check, so bytes received before the end or a
          // failure are still delivered.
          if (!t->chunks.empty()) {
            std::string chunk = std::move(t->chunks.front());
            t->chunks.pop_front();
            // The size comes from the local string, as the queue's own entry has been moved from
            // and popped.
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
          // Nothing is queued and more may come: the transfer resumes, and the stored waiter is
          // completed later.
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
          // Chunks that arrived before this call are joined in order, so the result starts with
          // them.
          for (auto& c : t->chunks)
            t->all.append(c);
          t->chunks.clear();
          t->queued = 0;
          // A body of exactly `limit` bytes passes: with a limit of 10, chunks of 6 and 4 are
          // accepted, 6 and 5 are not. The check precedes the finished test, so a fully received
          // body is held to it too.
          if (t->all.size() > limit) {
            t->body_over_limit();
            t->all.clear();
            t->engine->remove(*t);
            // The transfer was just removed, and this mark keeps the response's destructor from
            // removing it again. The result is set before `deliver_all` completes the wait.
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
}  // namespace qelvo::http
