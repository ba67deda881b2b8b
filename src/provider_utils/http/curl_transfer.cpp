#include "provider_utils/http/detail/curl_transfer.hpp"

#include <boost/asio/error.hpp>

#include "core/runtime/fork_guard.hpp"

namespace qelvo::http::detail {

namespace {

// Body bytes buffered for a reader that is not asking; past this curl is paused.
constexpr std::size_t kHighWater = 256 * 1024;

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
    v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

}  // namespace

Transfer::~Transfer() {
  const core::LibraryCall tls;  // removing the handle may close its TLS connection
  if (in_multi && engine->multi) curl_multi_remove_handle(engine->multi, easy);
  if (easy) engine->give_back_easy(easy);
  if (header_list) curl_slist_free_all(header_list);
}

std::string Transfer::failure_text() const {
  if (!own_error.empty()) return own_error;
  if (errbuf[0] != '\0') return std::string(errbuf);
  return std::string(curl_easy_strerror(result));
}

std::size_t Transfer::header_cb(char* data, std::size_t size, std::size_t n, void* ud) {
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

std::size_t Transfer::write_cb(char* data, std::size_t size, std::size_t n, void* ud) {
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
    complete_later(t->chunk_waiter, error_code{},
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

void Transfer::body_over_limit() {
  too_large = true;
  own_error = "response body larger than " + std::to_string(all_limit) + " bytes";
}

int Transfer::prereq_cb(void* ud, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(ud);
  if (!t->request_sent) {
    t->request_sent = true;
    return CURL_PREREQFUNC_OK;
  }
  t->own_error = "the server closed a reused connection without answering";
  return CURL_PREREQFUNC_ABORT;
}

void Transfer::explain_early_failure(CURLcode code) {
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

void Transfer::bound_head_wait(const HeadDeadline& deadline) {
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

void Transfer::on_head() {
  head_done = true;
  if (!head_waiter) return;
  complete_later(head_waiter, error_code{}, std::optional<std::string>{});
  head_handed_over = true;
}

void Transfer::on_done(CURLcode code) {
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

void Transfer::deliver_end() {
  if (result == CURLE_OK)
    complete_later(chunk_waiter, error_code{},
                   std::expected<std::optional<std::string>, std::string>(std::nullopt));
  else
    complete_later(
        chunk_waiter, error_code{},
        std::expected<std::optional<std::string>, std::string>(std::unexpected(failure_text())));
}

void Transfer::deliver_all() {
  if (result == CURLE_OK)
    complete_later(all_waiter, error_code{},
                   std::expected<std::string, std::string>(std::move(all)));
  else
    complete_later(all_waiter, error_code{},
                   std::expected<std::string, std::string>(std::unexpected(failure_text())));
}

void Transfer::resume() {
  if (!paused || finished) return;
  paused = false;
  // May deliver the held-back bytes through write_cb before it returns.
  const core::LibraryCall tls;
  curl_easy_pause(easy, CURLPAUSE_CONT);
  engine->collect_done();
}

void Transfer::cancel(std::uint64_t id) {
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

}  // namespace qelvo::http::detail
