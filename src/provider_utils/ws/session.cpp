#include "provider_utils/ws/session.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <concepts>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/encoding/utf8_text.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/fork_guard.hpp"
#include "core/runtime/race.hpp"
#include "core/runtime/runtime.hpp"
#include "provider_utils/http/request.hpp"
#include "provider_utils/http/tls_roots.hpp"
#include "provider_utils/logging/log.hpp"
#include "provider_utils/ws/handshake.hpp"

namespace qelvo::ws {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using core::CoreError;
using core::Result;
using core::SteadyTime;
using core::Task;

namespace detail {

// An executor adaptor: every property is the inner executor's; each function runs inside a
// LibraryCall. The TLS stream's handshake, reads and writes call OpenSSL from the handlers of its
// strand (which Asio runs as the socket's data comes), where no call of ours could bracket them:
// so every handler of the strand runs inside one, and a fork waits for it. The strand runs the
// socket's own work alone (its waiters are woken on their own executors, never inline).
template <class Inner>
class InLibraryCalls {
 public:
  // From an Inner alone: a constructor taking anything convertible to one would have the copy
  // check convert an InLibraryCalls to Inner, asking whether it is an executor while it is still
  // being defined (which clang refuses).
  template <class I>
  requires std::same_as<std::remove_cvref_t<I>, Inner>
  explicit InLibraryCalls(I&& inner) noexcept : inner_(std::forward<I>(inner)) {}

  template <class Property>
  auto query(const Property& p) const
      noexcept(noexcept(net::query(std::declval<const Inner&>(), p)))
          -> decltype(net::query(std::declval<const Inner&>(), p)) {
    return net::query(inner_, p);
  }

  template <class Property>
  auto require(const Property& p) const
      -> InLibraryCalls<std::decay_t<decltype(net::require(std::declval<const Inner&>(), p))>> {
    return InLibraryCalls<std::decay_t<decltype(net::require(inner_, p))>>(net::require(inner_, p));
  }

  template <class Property>
  auto prefer(const Property& p) const
      -> InLibraryCalls<std::decay_t<decltype(net::prefer(std::declval<const Inner&>(), p))>> {
    return InLibraryCalls<std::decay_t<decltype(net::prefer(inner_, p))>>(net::prefer(inner_, p));
  }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([f = std::forward<F>(f)]() mutable {
      const core::LibraryCall library;
      std::move(f)();
    });
  }

  friend bool operator==(const InLibraryCalls& a, const InLibraryCalls& b) noexcept {
    return a.inner_ == b.inner_;
  }
  friend bool operator!=(const InLibraryCalls& a, const InLibraryCalls& b) noexcept {
    return !(a == b);
  }

 private:
  template <class>
  friend class InLibraryCalls;
  Inner inner_;
};

using Strand = net::strand<InLibraryCalls<net::any_io_executor>>;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

// What the reader task hands to next_ws_event.
struct Inbound {
  enum class Kind : std::uint8_t { Text, Binary, Close, Error };
  Kind kind = Kind::Text;
  std::string data;              // the message, the close reason or the client's error text
  std::uint16_t close_code = 0;  // websocket::close_code::none when the close carried none
};

// Messages read ahead of the session's reads; the reader stops reading (and the peer stalls)
// while this many wait.
constexpr std::size_t kInboxCapacity = 8;

struct SocketState {
  explicit SocketState(Strand s) : strand(std::move(s)), resolver(strand), inbox(kInboxCapacity) {}

  // Everything of the socket runs on this strand.
  Strand strand;
  tcp::resolver resolver;
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> tls;
  std::atomic<bool> stopped{false};

  core::Channel<Inbound> inbox;
  // A message taken from the inbox by a read that then lost to an earlier source; the next
  // read returns it first. Touched by the owning task only.
  std::optional<Inbound> pending;
  // Why the reader stopped (a close or an error), so that a send cut off by the same failure
  // reports the cause rather than its own cancellation. Touched on the strand only.
  std::optional<Inbound> read_end;

  // Freeing the TLS stream frees OpenSSL objects, which takes its locks.
  ~SocketState() {
    const core::LibraryCall library;
    tls.reset();
  }
  SocketState(const SocketState&) = delete;
  SocketState& operator=(const SocketState&) = delete;

  beast::tcp_stream& lowest() {
    return plain ? beast::get_lowest_layer(*plain) : beast::get_lowest_layer(*tls);
  }
};

namespace {

// Never destroyed: sessions may still run while the process exits.
core::MadeOnFirstUse<ssl::context> g_tls_context{core::ForkRank::FirstUse};

// Checks the peer's chain as OpenSSL would, inside a LibraryCall: the check takes the lock of the
// context's trust store, which every session shares.
int verify_in_library_call(X509_STORE_CTX* store_ctx, void*) {
  const core::LibraryCall library;
  return X509_verify_cert(store_ctx);
}

ssl::context& tls_context() {
  return g_tls_context.get([] {
    const core::LibraryCall library;
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                    ssl::context::no_tlsv1_1);
    ctx.set_verify_mode(ssl::verify_peer);
    const std::string_view roots = http::embedded_root_bundle();
    boost::system::error_code ec;
    ctx.add_certificate_authority(net::buffer(roots.data(), roots.size()), ec);
    SSL_CTX_set_cert_verify_callback(ctx.native_handle(), &verify_in_library_call, nullptr);
    return ctx;
  });
}

// On the strand: closes the TCP socket, which ends every pending operation.
void close_socket(SocketState& st) {
  st.stopped = true;
  st.resolver.cancel();
  if (!st.plain && !st.tls) return;
  boost::system::error_code ec;
  st.lowest().socket().close(ec);
}

void ignore_exception(std::exception_ptr) noexcept {}

template <class T>
Task<Result<T>> receive_outcome(core::Channel<T> done) {
  std::optional<T> item = co_await done.receive();
  if (!item) co_return std::unexpected(api_call_error_from_message("websocket operation ended"));
  co_return std::move(*item);
}

// Races `op` against the signal (first) and the deadline (second).
template <class T>
Task<Result<T>> bounded(std::optional<core::AbortSignal> signal, std::optional<SteadyTime> deadline,
                        CoreError on_deadline, Task<Result<T>> op) {
  if (!signal) {
    if (!deadline) co_return co_await std::move(op);
    co_return co_await core::with_deadline(std::move(op), *deadline, std::move(on_deadline));
  }
  if (!deadline) co_return co_await core::race_abort(*signal, std::move(op));
  co_return co_await core::race_abort(
      *signal, core::with_deadline(std::move(op), *deadline, std::move(on_deadline)));
}

struct HandshakeRequest {
  WsTarget target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> subprotocols;
};

template <class Ws>
void prepare_handshake(Ws& ws, const HandshakeRequest& request) {
  ws.read_message_max(kMaxMessageBytes);
  ws.set_option(websocket::stream_base::decorator(
      [headers = request.headers, protocols = request.subprotocols](websocket::request_type& req) {
        for (const auto& header : headers)
          req.set(header.first, header.second);
        if (protocols) req.set(beast::http::field::sec_websocket_protocol, *protocols);
      }));
}

// The empty text on success, else the client's error text.
template <class Ws>
Task<std::string> ws_handshake(Ws& ws, const HandshakeRequest& request) {
  prepare_handshake(ws, request);
  websocket::response_type response;
  auto done =
      co_await ws.async_handshake(response, request.target.host_header, request.target.request_path,
                                  net::as_tuple(net::use_awaitable));
  const boost::system::error_code ec = std::get<0>(done);
  if (!ec) co_return std::string();
  if (ec == websocket::error::upgrade_declined && response.result_int() != 0) {
    co_return fmt::format("HTTP error: {} {}", response.result_int(),
                          std::string(response.reason()));
  }
  co_return ec.message();
}

// The whole opening on the strand; reports the client's error text, empty on success.
Task<void> connect_on_strand(std::shared_ptr<SocketState> st, HandshakeRequest request,
                             core::Channel<std::string> done) {
  auto resolved = co_await st->resolver.async_resolve(request.target.host, request.target.port,
                                                      net::as_tuple(net::use_awaitable));
  boost::system::error_code ec = std::get<0>(resolved);
  if (ec || st->stopped) {
    std::string failure = ec ? ec.message() : std::string("stopped");
    co_await done.send(std::move(failure));
    co_return;
  }
  auto connected =
      co_await st->lowest().async_connect(std::get<1>(resolved), net::as_tuple(net::use_awaitable));
  ec = std::get<0>(connected);
  std::string failure;
  if (!ec) {
    // Small messages (audio chunks, events) go out at once, not after the peer's delayed ack.
    boost::system::error_code ignored;
    st->lowest().socket().set_option(tcp::no_delay(true), ignored);
  }
  if (ec || st->stopped) {
    failure = ec ? ec.message() : std::string("stopped");
    co_await done.send(std::move(failure));
    co_return;
  }
  if (st->tls) {
    auto& tls_stream = st->tls->next_layer();
    if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), request.target.host.c_str())) {
      failure = "cannot set the TLS server name";
      co_await done.send(std::move(failure));
      co_return;
    }
    tls_stream.set_verify_callback(ssl::host_name_verification(request.target.host));
    auto shaken = co_await tls_stream.async_handshake(ssl::stream_base::client,
                                                      net::as_tuple(net::use_awaitable));
    ec = std::get<0>(shaken);
    if (ec) {
      failure = ec.message();
      co_await done.send(std::move(failure));
      co_return;
    }
    failure = co_await ws_handshake(*st->tls, request);
  } else {
    failure = co_await ws_handshake(*st->plain, request);
  }
  if (failure.empty() && st->stopped) failure = "stopped";
  co_await done.send(std::move(failure));
}

Task<Result<void>> wait_connected(core::Channel<std::string> done) {
  Result<std::string> outcome = co_await receive_outcome(std::move(done));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (!outcome->empty()) {
    co_return std::unexpected(api_call_error_from_message("websocket connect failed: " + *outcome));
  }
  co_return Result<void>{};
}

// Why a text message's payload is no text (not UTF-8, or ending inside a character); nullopt
// when it is well-formed.
std::optional<std::string> invalid_text_message(std::string_view text) {
  const std::optional<encoding::Utf8Error> error = encoding::validate_utf8(text);
  if (!error) return std::nullopt;
  return "text message is not valid UTF-8 (" + encoding::utf8_error_text(*error) + ")";
}

// Fails the connection: the peer is told why (1007), and the read that follows the close frame
// ends as soon as the peer answers or the session drops the socket.
template <class Ws>
Task<void> close_for_bad_payload(Ws& ws) {
  co_await ws.async_close(websocket::close_reason(websocket::close_code::bad_payload),
                          net::as_tuple(net::use_awaitable));
}

template <class Ws>
Task<void> read_loop(std::shared_ptr<SocketState> st, Ws* ws) {
  beast::flat_buffer buffer;
  for (;;) {
    auto read = co_await ws->async_read(buffer, net::as_tuple(net::use_awaitable));
    const boost::system::error_code ec = std::get<0>(read);
    if (st->stopped) break;
    Inbound item;
    if (!ec) {
      item.kind = ws->got_text() ? Inbound::Kind::Text : Inbound::Kind::Binary;
      item.data = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      // Beast checks the text frame by frame but skips the final check when the last frame is
      // empty, so a message may still end inside a character: check the whole message.
      const std::optional<std::string> bad =
          item.kind == Inbound::Kind::Text ? invalid_text_message(item.data) : std::nullopt;
      if (!bad) {
        if (!co_await st->inbox.send(std::move(item))) break;
        continue;
      }
      item.kind = Inbound::Kind::Error;
      item.data = *bad;
      st->read_end = item;
      co_await st->inbox.send(std::move(item));
      if (!st->stopped) co_await close_for_bad_payload(*ws);
      break;
    }
    if (ec == websocket::error::closed) {
      item.kind = Inbound::Kind::Close;
      item.close_code = ws->reason().code;
      item.data = std::string(ws->reason().reason.data(), ws->reason().reason.size());
    } else if (ec == net::error::eof || ec == ssl::error::stream_truncated) {
      break;  // the connection ended without a close: the end of the messages
    } else {
      item.kind = Inbound::Kind::Error;
      item.data = ec.message();
    }
    st->read_end = item;
    co_await st->inbox.send(std::move(item));
    break;
  }
  st->inbox.close();
}

void start_reader(const std::shared_ptr<SocketState>& st) {
  if (st->plain) {
    net::co_spawn(st->strand, read_loop(st, st->plain.get()), &ignore_exception);
  } else {
    net::co_spawn(st->strand, read_loop(st, st->tls.get()), &ignore_exception);
  }
}

// The client error text, empty on success.
template <class Ws>
Task<std::string> write_text(Ws& ws, const std::string& text) {
  ws.text(true);
  auto written = co_await ws.async_write(net::buffer(text), net::as_tuple(net::use_awaitable));
  const boost::system::error_code ec = std::get<0>(written);
  co_return ec ? ec.message() : std::string();
}

struct WriteOutcome {
  std::string failure;  // the client's error text, empty on success
  std::optional<Inbound> read_end;
};

Task<void> write_on_strand(std::shared_ptr<SocketState> st, std::string text,
                           core::Channel<WriteOutcome> done) {
  WriteOutcome outcome;
  if (st->stopped) {
    outcome.failure = "socket closed";
  } else if (st->plain) {
    outcome.failure = co_await write_text(*st->plain, text);
  } else {
    outcome.failure = co_await write_text(*st->tls, text);
  }
  if (!outcome.failure.empty()) outcome.read_end = st->read_end;
  co_await done.send(std::move(outcome));
}

template <class Ws>
Task<void> close_frame(Ws& ws) {
  const websocket::close_reason reason(websocket::close_code::normal, "finished");
  co_await ws.async_close(reason, net::as_tuple(net::use_awaitable));
}

Task<void> close_on_strand(std::shared_ptr<SocketState> st, core::Channel<bool> done) {
  if (!st->stopped) {
    if (st->plain) {
      co_await close_frame(*st->plain);
    } else {
      co_await close_frame(*st->tls);
    }
  }
  co_await done.send(true);
}

Task<void> wait_closed(core::Channel<bool> done) {
  co_await done.receive();
}

Task<void> close_bound() {
  co_await core::sleep_for(kCloseBound);
}

// The error of the first source that has fired, in the fixed order of a read.
std::optional<CoreError> fired_read_source(const WebSocketSession& session,
                                           std::optional<SteadyTime> idle, SteadyTime now) {
  if (session.abort_signal && session.abort_signal->is_aborted()) return CoreError::aborted();
  if (session.first_event_deadline && now >= *session.first_event_deadline) {
    return CoreError::timeout("timed out waiting for first websocket event");
  }
  if (idle && now >= *idle) return CoreError::timeout("websocket chunk idle timeout");
  if (session.total_deadline && now >= *session.total_deadline) {
    return CoreError::timeout("websocket total timeout");
  }
  return std::nullopt;
}

std::optional<SteadyTime> earliest(std::optional<SteadyTime> a, std::optional<SteadyTime> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// One item of the inbox, or nullopt at its end.
Task<Result<std::optional<Inbound>>> receive_inbound(core::Channel<Inbound> inbox) {
  std::optional<Inbound> item = co_await inbox.receive();
  co_return item;
}

std::string error_text(const Inbound& item) {
  if (item.kind == Inbound::Kind::Close) {
    if (item.close_code == websocket::close_code::none) return "websocket closed by peer";
    return fmt::format("websocket closed by peer (code {}: {})", item.close_code, item.data);
  }
  return "websocket error: " + item.data;
}

CoreError error_of(Inbound& item) {
  return api_call_error_from_message(error_text(item));
}

// Ends the reader task and closes the socket from any thread.
void stop(const std::shared_ptr<SocketState>& st) {
  st->inbox.close();
  net::post(st->strand, [st] { close_socket(*st); });
}

}  // namespace

}  // namespace detail

using detail::Inbound;
using detail::SocketState;

WebSocketSession& WebSocketSession::operator=(WebSocketSession&& other) noexcept {
  if (this != &other) {
    if (socket) detail::stop(socket);
    socket = std::move(other.socket);
    first_event_deadline = other.first_event_deadline;
    idle_timeout = other.idle_timeout;
    total_deadline = other.total_deadline;
    abort_signal = std::move(other.abort_signal);
  }
  return *this;
}

WebSocketSession::~WebSocketSession() {
  if (socket) detail::stop(socket);
}

CoreError api_call_error_from_message(std::string message) {
  core::ApiCallError error;
  error.message = std::move(message);
  return CoreError::api_call(std::move(error));
}

std::optional<SteadyTime> deadline_after_ms(std::uint64_t ms, SteadyTime now) {
  using Rep = std::chrono::milliseconds::rep;
  if (ms > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max())) return std::nullopt;
  const SteadyTime at = core::deadline_after(std::chrono::milliseconds(static_cast<Rep>(ms)), now);
  if (at == SteadyTime::max()) return std::nullopt;
  return at;
}

std::optional<SteadyTime> ws_idle_deadline(const WebSocketSession& session) {
  if (!session.idle_timeout) return std::nullopt;
  const SteadyTime at = core::deadline_after(*session.idle_timeout);
  if (at == SteadyTime::max()) return std::nullopt;
  return at;
}

Task<void> sleep_until_deadline(std::optional<SteadyTime> deadline) {
  const SteadyTime at = deadline ? *deadline : SteadyTime::max();
  co_await core::sleep_until(at);
}

Task<Result<WebSocketSession>> connect_ws_session(WebSocketConnectOptions options) {
  std::expected<WsTarget, std::string> target = parse_ws_url(options.url);
  if (!target) {
    co_return std::unexpected(
        CoreError::invalid_argument("invalid WebSocket URL: " + target.error()));
  }
  detail::HandshakeRequest request;
  request.target = std::move(*target);
  for (auto& header : options.headers) {
    if (!http::is_valid_header_name(header.first)) {
      co_return std::unexpected(CoreError::invalid_argument(
          fmt::format("invalid WS header name {}: {}", header.first, kInvalidHeaderName)));
    }
    if (!http::is_valid_header_value(header.second)) {
      co_return std::unexpected(CoreError::invalid_argument(
          fmt::format("invalid WS header value for {}: {}", header.first, kInvalidHeaderValue)));
    }
    request.headers.push_back(std::move(header));
  }
  if (!options.subprotocols.empty()) {
    std::string joined;
    for (const auto& protocol : options.subprotocols) {
      if (!joined.empty()) joined += ", ";
      joined += protocol;
    }
    if (!http::is_valid_header_value(joined)) {
      co_return std::unexpected(CoreError::invalid_argument(
          fmt::format("invalid WS subprotocols: {}", kInvalidHeaderValue)));
    }
    request.subprotocols = std::move(joined);
  }

  const std::optional<core::TimeoutConfiguration> timeouts = options.timeouts;
  std::optional<SteadyTime> first_deadline;
  if (timeouts && timeouts->first_chunk_ms) {
    first_deadline = deadline_after_ms(*timeouts->first_chunk_ms, std::chrono::steady_clock::now());
  }

  auto st = std::make_shared<SocketState>(
      detail::Strand(detail::InLibraryCalls<net::any_io_executor>(core::runtime_executor())));
  if (request.target.tls) {
    ssl::context& context = detail::tls_context();
    const core::LibraryCall library;  // a new TLS object
    st->tls = std::make_unique<detail::TlsWs>(st->strand, context);
  } else {
    st->plain = std::make_unique<detail::PlainWs>(st->strand);
  }
  core::Channel<std::string> done(1);
  net::co_spawn(st->strand, detail::connect_on_strand(st, std::move(request), done),
                &detail::ignore_exception);
  Result<void> connected = co_await detail::bounded<void>(
      options.abort_signal, first_deadline, CoreError::timeout("websocket connect timed out"),
      detail::wait_connected(done));
  if (!connected) {
    detail::stop(st);
    co_return std::unexpected(std::move(connected.error()));
  }
  detail::start_reader(st);

  WebSocketSession session;
  session.socket = std::move(st);
  if (timeouts) {
    session.first_event_deadline = first_deadline;
    constexpr std::uint64_t kMaxIdleMs =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
    if (timeouts->chunk_ms && *timeouts->chunk_ms <= kMaxIdleMs) {
      session.idle_timeout =
          std::chrono::milliseconds(static_cast<std::int64_t>(*timeouts->chunk_ms));
    }
    if (timeouts->total_ms) {
      session.total_deadline =
          deadline_after_ms(*timeouts->total_ms, std::chrono::steady_clock::now());
    }
  }
  session.abort_signal = options.abort_signal;
  co_return session;
}

Task<Result<std::optional<WebSocketEvent>>> next_ws_event(WebSocketSession& session) {
  SocketState& st = *session.socket;
  const std::optional<SteadyTime> idle = ws_idle_deadline(session);
  for (;;) {
    if (auto fired = detail::fired_read_source(session, idle, std::chrono::steady_clock::now())) {
      co_return std::unexpected(std::move(*fired));
    }
    std::optional<Inbound> item;
    if (st.pending) {
      item = std::move(st.pending);
      st.pending.reset();
    } else if (auto ready = st.inbox.try_receive()) {
      item = std::move(ready);
    } else if (st.inbox.is_closed()) {
      // Items sent just before the close are still there.
      item = st.inbox.try_receive();
      if (!item) co_return std::optional<WebSocketEvent>{};
    } else {
      const std::optional<SteadyTime> wake = detail::earliest(
          detail::earliest(session.first_event_deadline, idle), session.total_deadline);
      Result<std::optional<Inbound>> got = co_await detail::bounded<std::optional<Inbound>>(
          session.abort_signal, wake, CoreError::timeout("deadline"),
          detail::receive_inbound(st.inbox));
      if (!got) continue;  // a source fired: the check above names it
      if (!*got) co_return std::optional<WebSocketEvent>{};
      item = std::move(**got);
      // A source that fired at the same moment wins; the message waits for the next read.
      if (auto fired = detail::fired_read_source(session, idle, std::chrono::steady_clock::now())) {
        st.pending = std::move(item);
        co_return std::unexpected(std::move(*fired));
      }
    }
    switch (item->kind) {
      case Inbound::Kind::Text:
        session.first_event_deadline.reset();
        co_return WebSocketEvent{WebSocketEvent::Kind::Text, std::move(item->data)};
      case Inbound::Kind::Binary:
        session.first_event_deadline.reset();
        co_return WebSocketEvent{WebSocketEvent::Kind::Binary, std::move(item->data)};
      case Inbound::Kind::Close:
      case Inbound::Kind::Error:
        co_return std::unexpected(detail::error_of(*item));
    }
  }
}

Task<WsSendOutcome> send_ws_message(WebSocketSession& session, std::string text) {
  if (session.abort_signal && session.abort_signal->is_aborted()) {
    co_return WsSendOutcome{WsSendOutcome::Kind::Aborted, {}};
  }
  if (session.total_deadline && std::chrono::steady_clock::now() >= *session.total_deadline) {
    co_return WsSendOutcome{WsSendOutcome::Kind::DeadlinePassed, {}};
  }
  std::shared_ptr<SocketState> st = session.socket;
  core::Channel<detail::WriteOutcome> done(1);
  net::co_spawn(st->strand, detail::write_on_strand(st, std::move(text), done),
                &detail::ignore_exception);
  Result<detail::WriteOutcome> sent = co_await detail::bounded<detail::WriteOutcome>(
      session.abort_signal, session.total_deadline, CoreError::timeout("deadline"),
      detail::receive_outcome(done));
  if (!sent) {
    // A write cut off half-way leaves the stream unusable: end it now.
    net::post(st->strand, [st] { detail::close_socket(*st); });
    if (sent.error().is(core::CoreErrorKind::Aborted)) {
      co_return WsSendOutcome{WsSendOutcome::Kind::Aborted, {}};
    }
    co_return WsSendOutcome{WsSendOutcome::Kind::DeadlinePassed, {}};
  }
  if (sent->read_end) {
    co_return WsSendOutcome{WsSendOutcome::Kind::ConnectionEnded,
                            detail::error_text(*sent->read_end)};
  }
  if (!sent->failure.empty()) {
    co_return WsSendOutcome{WsSendOutcome::Kind::Failed, std::move(sent->failure)};
  }
  co_return WsSendOutcome{WsSendOutcome::Kind::Sent, {}};
}

Result<void> map_ws_send_outcome(WsSendOutcome outcome) {
  switch (outcome.kind) {
    case WsSendOutcome::Kind::Aborted:
      return std::unexpected(CoreError::aborted());
    case WsSendOutcome::Kind::DeadlinePassed:
      return std::unexpected(CoreError::timeout("websocket send exceeded total timeout"));
    case WsSendOutcome::Kind::Failed:
      return std::unexpected(
          api_call_error_from_message("websocket send failed: " + outcome.client_error));
    case WsSendOutcome::Kind::ConnectionEnded:
      return std::unexpected(api_call_error_from_message(std::move(outcome.client_error)));
    case WsSendOutcome::Kind::Sent:
      break;
  }
  return {};
}

Task<Result<void>> send_ws_text(WebSocketSession& session, std::string text) {
  WsSendOutcome outcome = co_await send_ws_message(session, std::move(text));
  co_return map_ws_send_outcome(std::move(outcome));
}

Task<void> close_ws_session(WebSocketSession& session) {
  std::shared_ptr<SocketState> st = session.socket;
  if (!st) co_return;
  core::Channel<bool> done(1);
  net::co_spawn(st->strand, detail::close_on_strand(st, done), &detail::ignore_exception);
  const int first = co_await core::race_first(detail::wait_closed(done), detail::close_bound());
  if (first == 1) {
    logging::event(logging::Level::Warn, kWsLogTarget,
                   "qelvo: websocket close handshake timed out; abandoning socket", {}, nullptr);
    detail::stop(st);
  }
}

}  // namespace qelvo::ws
