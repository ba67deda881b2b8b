#pragma once
// The recording interface. Implementations are shared by reference counting and accept calls from
// many tasks at once; no operation returns anything or reports a failure (a call's success never
// depends on its recording), and none waits for I/O, save that the file recorder holds a call
// back, for a bounded time, while its writer is a full queue behind.
//
// One recorded call reports, in this order: start_call, set_provider, close_transport (at once,
// so the record can complete as soon as its outcome is known; the three may come as one
// open_call), tag_session (when the call belongs to a session and a session store is installed),
// the HTTP transport's exchange reports, then set_outcome; a stream follows its outcome with a
// second close_transport.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/recording/outcome.hpp"
#include "core/recording/records.hpp"
#include "core/recording/redact.hpp"
#include "core/types/provider_record.hpp"

namespace qelvo::core {

struct CallOptions;

// Why a recorder could not be made or could not flush.
struct RecorderError {
  enum class Kind : std::uint8_t {
    InvalidPath,        // the directory path cannot name a file (only while building)
    CreateDir,          // the directory could not be created (only while building)
    OpenFile,           // the file could not be opened (only while building)
    SpawnWriter,        // the writer could not be started (only while building)
    WriterUnavailable,  // the writer has ended
    FlushTimeout,       // no answer within the flush bound
    WaitStopped,        // the waiting caller gave up first (on Ctrl-C, say)
    WriteFailed,        // a line could not be written: the first failure's text
  };
  Kind kind;
  std::string message;
};

class Recorder {
 public:
  virtual ~Recorder() = default;

  // The call operations of the generation core. A recorder that only watches the transport may
  // leave them as they are: they do nothing by default.

  // Opens the call's record with its input (the options as they stand, recording id included)
  // and a provisional identity made of the provider and model id.
  virtual void start_call(std::string_view call_id, const CallOptions& options,
                          std::string_view provider, std::string_view model_id) {
    (void)call_id, (void)options, (void)provider, (void)model_id;
  }
  // The call's opening report: start_call, set_recorded_provider and close_transport at once.
  virtual void open_call(std::string_view call_id, const CallOptions& options,
                         std::string_view provider, std::string_view model_id,
                         std::shared_ptr<const ProviderRecord> recorded_provider) {
    start_call(call_id, options, provider, model_id);
    set_recorded_provider(call_id, std::move(recorded_provider));
    close_transport(call_id);
  }
  // The session store registered the call as `step` of `session_id`.
  virtual void tag_session(std::string_view call_id, std::string_view session_id,
                           std::uint32_t step) {
    (void)call_id, (void)session_id, (void)step;
  }
  // The model's full identity replaces the provisional one.
  virtual void set_provider(std::string_view call_id, const ProviderRecord& provider) {
    (void)call_id, (void)provider;
  }
  // The same with the identity as recordings store it, already redacted, which every recorded
  // call of the model shares.
  virtual void set_recorded_provider(std::string_view call_id,
                                     std::shared_ptr<const ProviderRecord> provider) {
    set_provider(call_id, *provider);
  }
  virtual void set_outcome(std::string_view call_id, OutcomeRecord outcome) {
    (void)call_id, (void)outcome;
  }

  // Adds the exchange to the call's record (creating an empty record when the call has none). An
  // exchange with the same `attempt` already in the record is updated instead: request and timing
  // replaced, response and error replaced only when the new one has them, `finalized` only ever
  // turned on.
  virtual void exchange(std::string_view call_id, HttpExchange exchange) = 0;

  // Completes the streamed exchange of `attempt`: when exactly one exchange of the call has that
  // attempt number, its response is replaced, its error replaced when `error` is given, and it
  // becomes finalized. Otherwise nothing changes.
  virtual void response_data(std::string_view call_id, std::uint32_t attempt,
                             ResponseRecord response, std::optional<std::string> error) = 0;

  // No further transport events are awaited for the call.
  virtual void close_transport(std::string_view call_id) = 0;

  // The answer of `attempt`, a success by its status, was read as an error (a report inside it):
  // its body is recorded as the error shows it (mask_error_answer), the body the exchange holds
  // now, or a streamed one when it comes.
  virtual void answer_read_as_error(std::string_view call_id, std::uint32_t attempt) = 0;

  // The same two reports with records that a recorder which keeps them off the calling thread
  // builds there (masking, text conversion), from what the transport captured: the caller hands
  // over what it holds. By default they are built at once.
  using ExchangeBuilder = std::move_only_function<HttpExchange()>;
  using ResponseBuilder = std::move_only_function<ResponseRecord()>;
  using OutcomeBuilder = std::move_only_function<OutcomeRecord()>;
  // `status` is the status of the outcome `build` makes: the completion test needs no more, so a
  // recorder that keeps records mostly unread builds the rest only when one is read.
  virtual void set_outcome_built_later(std::string_view call_id, OutcomeStatus status,
                                       OutcomeBuilder build) {
    (void)status;
    set_outcome(call_id, build());
  }
  // A success, handed over as the result reports it: its record (the usage as a JSON value) is
  // made where the recorder keeps its records, or never, by one that writes it straight as text.
  virtual void set_success(std::string_view call_id, const FinishReason& reason,
                           const Usage& usage) {
    set_outcome_built_later(call_id, OutcomeStatus::Success,
                            [reason, usage] { return success_outcome(reason, usage); });
  }
  virtual void exchange_built_later(std::string_view call_id, ExchangeBuilder build) {
    exchange(call_id, build());
  }
  virtual void response_data_built_later(std::string_view call_id, std::uint32_t attempt,
                                         ResponseBuilder build, std::optional<std::string> error) {
    response_data(call_id, attempt, build(), std::move(error));
  }

  // Hands on every finished call still held and pushes written data to its destination; a call
  // still in progress stays where it is. `flush` ignores any failure, `try_flush` reports it.
  virtual void flush() {}
  virtual std::expected<void, RecorderError> try_flush() { return {}; }
};

// What a recorded request carries: the call id, the call's recorder and the call's count of the
// attempts it sent. Copies share the recorder and the count.
struct RecordingContext {
  std::string call_id;
  std::shared_ptr<Recorder> recorder;
  // Shared by every request of the call (a model's second send after an answer it read as an
  // error, a router's next model, a mixture's references), so that each attempt is an exchange of
  // its own in the call's record. Without it a request numbers its own attempts from 0.
  std::shared_ptr<std::atomic<std::uint32_t>> attempts;

  // The number the request's attempt `attempt` (from 0) is recorded under: the next of the
  // call's, taken now.
  [[nodiscard]] std::uint32_t take_attempt_number(std::uint32_t attempt) const noexcept {
    return attempts ? attempts->fetch_add(1, std::memory_order_relaxed) : attempt;
  }
};

}  // namespace qelvo::core
