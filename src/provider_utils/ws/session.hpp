#pragma once

// One client WebSocket connection with the time limits and the cancellation of a live session:
// connect with caller-given headers, read the next text or binary message under three deadlines
// and an abort signal, send text under the session's total deadline, close politely but with a
// bound. Every failure is a CoreError value; nothing here retries.
//
// The socket is driven by a reader task of its own that keeps the next messages in a small
// queue, so a read can be abandoned half-way (its caller races it against other input) without
// losing a message, and pings are answered while nobody reads. Dropping the session stops that
// task and closes the socket. Beast and OpenSSL stay out of this header.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/runtime/timer.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"

namespace qelvo::ws {

inline constexpr std::string_view kWsLogTarget = "qelvo_provider_utils::ws";

// The largest message accepted from a peer; a longer one fails the read.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;

// How long a close may take before the socket is abandoned.
inline constexpr std::chrono::seconds kCloseBound{5};

struct WebSocketConnectOptions {
  std::optional<core::TimeoutConfiguration> timeouts;
  std::string url;  // ws:// or wss://
  // Extra headers of the opening handshake; a later pair replaces an earlier one of the same
  // name (letter case ignored).
  std::vector<std::pair<std::string, std::string>> headers;
  // Empty: no Sec-WebSocket-Protocol header.
  std::vector<std::string> subprotocols;
  std::optional<core::AbortSignal> abort_signal;
};

struct WebSocketEvent {
  enum class Kind : std::uint8_t { Text, Binary };
  Kind kind = Kind::Text;
  std::string data;  // the UTF-8 text, or the bytes of a binary message

  friend bool operator==(const WebSocketEvent&, const WebSocketEvent&) = default;
};

namespace detail {
struct SocketState;
}

// Belongs to one task: reads and sends are awaited one at a time. Only the abort signal may be
// touched from other threads.
struct WebSocketSession {
  WebSocketSession() = default;
  WebSocketSession(WebSocketSession&& other) noexcept = default;
  WebSocketSession& operator=(WebSocketSession&& other) noexcept;
  WebSocketSession(const WebSocketSession&) = delete;
  WebSocketSession& operator=(const WebSocketSession&) = delete;
  // Stops the reader task and closes the socket, whether or not a close was sent.
  ~WebSocketSession();

  std::shared_ptr<detail::SocketState> socket;
  // Latest time for the first text or binary message; cleared when one arrives.
  std::optional<core::SteadyTime> first_event_deadline;
  // The longest wait inside one next_ws_event call.
  std::optional<std::chrono::nanoseconds> idle_timeout;
  // End of the whole session for reads and sends.
  std::optional<core::SteadyTime> total_deadline;
  std::optional<core::AbortSignal> abort_signal;
};

// Opens the connection (directly: no HTTP proxy applies) and builds the session. The connect is
// bounded by the first-event deadline when `first_chunk_ms` is set; the total deadline starts once
// the connection is established.
core::Task<core::Result<WebSocketSession>> connect_ws_session(WebSocketConnectOptions options);

// The next text or binary message; nullopt once the connection has ended. Pings and pongs are
// answered and skipped. The session must outlive the task.
core::Task<core::Result<std::optional<WebSocketEvent>>> next_ws_event(WebSocketSession& session);

// What a send came to, before it is mapped onto a CoreError.
struct WsSendOutcome {
  // ConnectionEnded: the send failed because the connection had already closed or failed; the
  // text says why, as a read would.
  enum class Kind : std::uint8_t { Aborted, DeadlinePassed, Sent, Failed, ConnectionEnded };
  Kind kind = Kind::Sent;
  std::string client_error;  // for Failed and ConnectionEnded
};

// Sends one text message, racing the abort signal, then the total deadline, then the send.
core::Task<WsSendOutcome> send_ws_message(WebSocketSession& session, std::string text);

// send_ws_message with its outcome mapped onto the session's errors.
core::Task<core::Result<void>> send_ws_text(WebSocketSession& session, std::string text);
core::Result<void> map_ws_send_outcome(WsSendOutcome outcome);

// Sends a close (1000, "finished") and gives up after kCloseBound with one WARN event. Never
// fails; the caller drops the session afterwards.
core::Task<void> close_ws_session(WebSocketSession& session);

// now + idle_timeout; nullopt without an idle timeout.
std::optional<core::SteadyTime> ws_idle_deadline(const WebSocketSession& session);

// Completes at the deadline; never without one. Cancellable.
core::Task<void> sleep_until_deadline(std::optional<core::SteadyTime> deadline);

// An API-call error with only a message: no status, codes, body or retry hint; not retryable.
core::CoreError api_call_error_from_message(std::string message);

// now + a count of milliseconds from outside; nullopt when the sum cannot be represented.
std::optional<core::SteadyTime> deadline_after_ms(std::uint64_t ms, core::SteadyTime now);

}  // namespace qelvo::ws
