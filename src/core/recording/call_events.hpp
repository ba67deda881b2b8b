#pragma once
// How the reports of one call build up its Recording, shared by the JSONL and ring recorders:
// the events (made on the reporting thread of what it holds, without building anything; applied,
// which builds and redacts, wherever the recorder keeps its records), the merge rules and the
// completion test.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/recording/recorder.hpp"
#include "core/recording/recording.hpp"
#include "core/types/options.hpp"

namespace qelvo::core {

namespace call_event {
struct Start {
  CallOptions options;  // a copy without the recording pair and the abort signal
  std::string provider;
  std::string model_id;
  // Given by the opening report, which is also the model's identity and the transport's close.
  std::shared_ptr<const ProviderRecord> recorded_provider;
};
struct Session {
  std::string session_id;
  std::uint32_t step = 0;
};
struct Provider {
  ProviderRecord provider;  // as reported: redacted when applied
};
struct RecordedProvider {
  std::shared_ptr<const ProviderRecord> provider;  // redacted already, shared by the model's calls
};
struct Exchange {
  HttpExchange exchange;
};
struct LaterExchange {
  Recorder::ExchangeBuilder build;
};
struct StreamResponse {
  std::uint32_t attempt = 0;
  ResponseRecord response;
  std::optional<std::string> error;
};
struct LaterStreamResponse {
  std::uint32_t attempt = 0;
  Recorder::ResponseBuilder build;
  std::optional<std::string> error;
};
struct Outcome {
  OutcomeRecord outcome;
};
struct LaterOutcome {
  OutcomeStatus status = OutcomeStatus::Pending;  // of the outcome `build` makes
  Recorder::OutcomeBuilder build;
};
struct Success {
  SuccessParts parts;
};
struct TransportClosed {};
struct ErrorAnswer {
  std::uint32_t attempt = 0;
};
}  // namespace call_event

using CallEventBody =
    std::variant<call_event::Start, call_event::Session, call_event::Provider,
                 call_event::RecordedProvider, call_event::Exchange, call_event::LaterExchange,
                 call_event::StreamResponse, call_event::LaterStreamResponse, call_event::Outcome,
                 call_event::LaterOutcome, call_event::Success, call_event::TransportClosed,
                 call_event::ErrorAnswer>;

// A call id as an event carries it: in place, as every id the system makes fits, so that handing
// an event over allocates nothing for its id on the reporting thread. Memory that one thread takes
// and the recorder's thread gives back costs both of them the allocator's shared lock.
class EventCallId {
 public:
  explicit EventCallId(std::string_view id);
  [[nodiscard]] std::string_view view() const noexcept {
    return size_ <= kInPlace ? std::string_view(in_place_, size_) : std::string_view(spilled_);
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: an id is its text

 private:
  // "call-", the nanoseconds of a 64-bit clock and "-", then a 64-bit sequence number.
  static constexpr std::size_t kInPlace = 46;
  std::size_t size_;
  char in_place_[kInPlace];
  std::string spilled_;  // an id longer than any made here
};

struct CallEvent {
  EventCallId call_id;
  CallEventBody body;
};

// Looks up keys that are texts (std::string, EventCallId) by any text, without making a string
// of it.
struct TextKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
struct TextKeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
template <class T>
using CallIdMap = std::unordered_map<std::string, T, TextKeyHash, TextKeyEqual>;
// The same keyed by ids held in place: a new key allocates nothing.
template <class T>
using InPlaceCallIdMap = std::unordered_map<EventCallId, T, TextKeyHash, TextKeyEqual>;

// The input of `options`: the prompt as it stands and the options' JSON form, redacted.
[[nodiscard]] InputRecord input_record_from_options(CallOptions options);
// A provisional identity: the two texts, key source "unknown", nothing else.
[[nodiscard]] ProviderRecord new_provider_record(std::string_view provider,
                                                 std::string_view model_id);
// The record with its base URL masked as recorded URLs are and its profile and provider options
// redacted.
[[nodiscard]] ProviderRecord redacted_provider_record(ProviderRecord record);

// The start event: a copy of the options that leaves out what has no JSON form. With a recorded
// identity, the event of the opening report.
[[nodiscard]] CallEvent start_event(std::string_view call_id, const CallOptions& options,
                                    std::string_view provider, std::string_view model_id,
                                    std::shared_ptr<const ProviderRecord> recorded_provider = {});
// The options without the call id, the recording pair and the abort signal.
[[nodiscard]] CallOptions recordable_copy(const CallOptions& options);

// A new record: the placeholder form (empty prompt, null options, an empty identity with key
// source "unknown"), created now, pending.
[[nodiscard]] Recording new_recording(std::string_view call_id);
// The same without its id and creation time, for a recorder that writes them in when the record
// is read.
[[nodiscard]] Recording new_unstamped_recording();

// Whether an event for a call the recorder does not hold starts a placeholder record. A lone
// transport close does not: the transport closes a stream's exchange after the stream's record
// was already handed on, and a record made of that close alone could never be finished.
[[nodiscard]] bool opens_record(const CallEventBody& event) noexcept;

// What a record leaves unbuilt until it is read or written: the options of its start (all but
// the prompt, which the completion test looks for), the shared identity of its model, and how to
// make its outcome or what a success reported (the record holds the outcome's status).
struct UnbuiltParts {
  std::optional<CallOptions> input;
  std::shared_ptr<const ProviderRecord> provider;
  Recorder::OutcomeBuilder outcome;
  std::optional<SuccessParts> success;
};

// A record as a recorder holds it, with what of it is not built yet.
struct HeldRecording {
  Recording record;
  UnbuiltParts unbuilt;
};

// Applies one event, building and redacting what it carries. Returns whether the completion test
// should run afterwards; a session tag asks for it only when `test_after_session`. Given
// `unbuilt`, what `build_unbuilt` can finish later is left there instead of being built.
bool apply_call_event(Recording& record, CallEventBody&& event, bool test_after_session,
                      UnbuiltParts* unbuilt = nullptr);
// Builds into the record what `unbuilt` holds, leaving it empty: the record is then the one that
// applying its events without `unbuilt` gives.
void build_unbuilt(Recording& record, UnbuiltParts& unbuilt);

// Updates the exchange of the same attempt (request and timing replaced, response and error only
// when the new one has them, `finalized` only ever turned on), or appends it.
void merge_exchange(std::vector<HttpExchange>& exchanges, HttpExchange exchange);
// Completes the streamed exchange of `attempt` (response replaced, error when given, finalized)
// when exactly one exchange has that number; otherwise nothing changes. An answer read as an
// error before its body came is masked now.
void apply_stream_response(std::vector<HttpExchange>& exchanges, std::uint32_t attempt,
                           ResponseRecord response, std::optional<std::string> error);
// The answer of `attempt` was read as an error: the body its exchange holds is masked, or, while
// a stream's body is still to come, that body when it does.
void apply_error_answer(std::vector<HttpExchange>& exchanges, std::uint32_t attempt);

// Transport closed, an outcome, a prompt and every exchange finalized.
[[nodiscard]] bool passes_completion_test(const Recording& record) noexcept;

// The record handed on as finished.
void mark_complete(Recording& record) noexcept;
// The record forced out unfinished: not complete, a pending outcome turned "incomplete".
void mark_forced_out(Recording& record) noexcept;

}  // namespace qelvo::core
