/*
 * Narrows the many calls of Recorder to a single stream of events, so that a derived recorder only
 * has to supply `submit`. Each override wraps its arguments in one CallEvent and passes it on by
 * value; apply_call_event is the counterpart that unpacks it. Later events replace what earlier
 * ones set, so an implementation has to keep the events of a call in order.
 */
#pragma once
// The common face of the recorders that assemble whole Recording values: each operation is
// turned into a CallEvent of what the reporting thread holds (copied or moved, nothing built or
// redacted there), and handed to `submit`, which must not wait.

#include <memory>
#include <string_view>

#include "core/recording/call_events.hpp"
#include "core/recording/recorder.hpp"

namespace qelvo::core {

// Holds no state of its own, so any locking or queueing is up to `submit`. The overrides are
// final, which keeps every report on that one path.
class EventRecorder : public Recorder {
 public:
  void start_call(std::string_view call_id, const CallOptions& options, std::string_view provider,
                  std::string_view model_id) final {
    // Carries no recorded identity, so the transport's close has to be reported separately.
    submit(start_event(call_id, options, provider, model_id));
  }
  // One event, so the calling thread hands over once for the three reports.
  void open_call(std::string_view call_id, const CallOptions& options, std::string_view provider,
                 std::string_view model_id,
                 std::shared_ptr<const ProviderRecord> recorded_provider) final {
    submit(start_event(call_id, options, provider, model_id, std::move(recorded_provider)));
  }
  void tag_session(std::string_view call_id, std::string_view session_id,
                   std::uint32_t step) final {
    // The session id is copied into a string because the event may outlive the caller's view.
    submit(CallEvent{EventCallId(call_id), call_event::Session{std::string(session_id), step}});
  }
  void set_provider(std::string_view call_id, const ProviderRecord& provider) final {
    // Copied as reported; apply_call_event does the masking.
    submit(CallEvent{EventCallId(call_id), call_event::Provider{provider}});
  }
  void set_outcome(std::string_view call_id, OutcomeRecord outcome) final {
    submit(CallEvent{EventCallId(call_id), call_event::Outcome{std::move(outcome)}});
  }
  void exchange(std::string_view call_id, HttpExchange exchange) final {
    submit(CallEvent{EventCallId(call_id), call_event::Exchange{std::move(exchange)}});
  }
  void response_data(std::string_view call_id, std::uint32_t attempt, ResponseRecord response,
                     std::optional<std::string> error) final {
    submit(CallEvent{EventCallId(call_id),
                     call_event::StreamResponse{attempt, std::move(response), std::move(error)}});
  }
  void exchange_built_later(std::string_view call_id, ExchangeBuilder build) final {
    // Only the callable travels. It runs when the event is applied, so whatever it captures must
    // still be valid then.
    submit(CallEvent{EventCallId(call_id), call_event::LaterExchange{std::move(build)}});
  }
  void response_data_built_later(std::string_view call_id, std::uint32_t attempt,
                                 ResponseBuilder build, std::optional<std::string> error) final {
    submit(CallEvent{EventCallId(call_id),
                     call_event::LaterStreamResponse{attempt, std::move(build), std::move(error)}});
  }
  void set_recorded_provider(std::string_view call_id,
                             std::shared_ptr<const ProviderRecord> provider) final {
    submit(CallEvent{EventCallId(call_id), call_event::RecordedProvider{std::move(provider)}});
  }
  void set_outcome_built_later(std::string_view call_id, OutcomeStatus status,
                               OutcomeBuilder build) final {
    // The status goes beside the builder so that the completion test can see it before the builder
    // runs; it must be the status of the outcome that `build` makes.
    submit(CallEvent{EventCallId(call_id), call_event::LaterOutcome{status, std::move(build)}});
  }
  void set_success(std::string_view call_id, const FinishReason& reason, const Usage& usage) final {
    submit(CallEvent{EventCallId(call_id), call_event::Success{SuccessParts{reason, usage}}});
  }
  void close_transport(std::string_view call_id) final {
    submit(CallEvent{EventCallId(call_id), call_event::TransportClosed{}});
  }
  void answer_read_as_error(std::string_view call_id, std::uint32_t attempt) final {
    // May come before or after the body: apply_error_answer masks a body already held and
    // otherwise leaves a mark for apply_stream_response.
    submit(CallEvent{EventCallId(call_id), call_event::ErrorAnswer{attempt}});
  }

 protected:
  // Receives the event by value, so an implementation can move it into its own queue.
  virtual void submit(CallEvent event) = 0;
};

}  // namespace qelvo::core
