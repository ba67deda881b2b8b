/*
 * Folds the reports of one call into its Recording, one event at a time. Without an UnbuiltParts,
 * apply_call_event converts and redacts on the spot; with one, it parks the options, the shared
 * identity and the source of the outcome there, and build_unbuilt has to run before those parts of
 * the record are read. Exchanges are built in both modes and found again by attempt number. The
 * bool from apply_call_event tells the caller when to run passes_completion_test. Nothing here
 * locks, so a record and its UnbuiltParts belong to one thread at a time.
 */
#include "core/recording/call_events.hpp"

#include <cstring>
#include <utility>

#include "core/recording/clock_text.hpp"
#include "core/recording/redact.hpp"
#include "core/types/options.hpp"

namespace qelvo::core {

namespace {

// Joins lambdas into one callable for std::visit. There is no catch-all, so an alternative added
// to CallEventBody without its own lambda does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// The size alone decides the store, here and in view(): 46 bytes stay in place, 47 go to the
// string. The array gets no terminator, so it is read only together with size_.
EventCallId::EventCallId(std::string_view id) : size_(id.size()) {
  if (id.size() <= kInPlace)
    std::memcpy(in_place_, id.data(), id.size());
  else
    spilled_.assign(id);
}

InputRecord input_record_from_options(CallOptions options) {
  // Made while the options are whole; the return statement moves the prompt out of them.
  json::Value value = call_options_to_value(options);
  // The top-level names are the options' own, the same on every call and none of them a
  // credential's name: judging them was a third of what this took. Only what they hold is judged.
  for (json::Member& member : value.as_object())
    redact_json_in_place(member.value);
  return InputRecord{std::move(options.prompt), std::move(value)};
}

ProviderRecord new_provider_record(std::string_view provider, std::string_view model_id) {
  return ProviderRecord{std::string(provider),          std::string(model_id), std::nullopt,
                        std::string(kUnknownKeySource), std::nullopt,          std::nullopt};
}

// Edits its own copy, so a caller that passes an lvalue keeps its record unmasked. Absent parts
// stay absent.
ProviderRecord redacted_provider_record(ProviderRecord record) {
  if (record.base_url) record.base_url = redact_url_query(*record.base_url);
  if (record.profile) redact_json_in_place(*record.profile);
  if (record.provider_options) redact_json_in_place(*record.provider_options);
  return record;
}

// An empty recorded_provider makes an ordinary start; a set one makes apply_call_event record the
// identity and the transport's close as well.
CallEvent start_event(std::string_view call_id, const CallOptions& options,
                      std::string_view provider, std::string_view model_id,
                      std::shared_ptr<const ProviderRecord> recorded_provider) {
  return CallEvent{EventCallId(call_id),
                   call_event::Start{recordable_copy(options), std::string(provider),
                                     std::string(model_id), std::move(recorded_provider)}};
}

CallOptions recordable_copy(const CallOptions& options) {
  // Leaving out the call id, the recording pair and the abort signal: the record would otherwise
  // hold a share of its own recorder and of the call's abort state, and copying them only to drop
  // them cost the calling thread two allocations and four atomic updates.
  CallOptions copy;
  // Assigning through the base copies just the RecordableCallOptions part, and what CallOptions
  // adds keeps its defaults. An option must live in that base to reach the record.
  static_cast<RecordableCallOptions&>(copy) = options;
  return copy;
}

// The empty provider text means that the identity is still open: apply_start_identity fills it in
// only while it is empty.
Recording new_unstamped_recording() {
  Recording record;
  record.provider = new_provider_record("", "");
  return record;
}

Recording new_recording(std::string_view call_id) {
  Recording record = new_unstamped_recording();
  record.call_id = std::string(call_id);
  record.recorded_at = utc_now_text();
  return record;
}

bool opens_record(const CallEventBody& event) noexcept {
  // Nor does a report about an exchange the record would not hold.
  return !std::holds_alternative<call_event::TransportClosed>(event) &&
         !std::holds_alternative<call_event::ErrorAnswer>(event);
}

namespace {

// A parked identity counts as the current one, because record.provider may still be the
// placeholder while it waits.
void apply_start_identity(Recording& record, const call_event::Start& start,
                          UnbuiltParts* unbuilt) {
  // A full identity reported before the start is kept.
  const ProviderRecord& current =
      unbuilt != nullptr && unbuilt->provider ? *unbuilt->provider : record.provider;
  if (!current.provider.empty()) return;
  record.provider = new_provider_record(start.provider, start.model_id);
  // A parked identity gets here only with an empty provider text; left in place, it would
  // overwrite the new one in build_unbuilt.
  if (unbuilt != nullptr) unbuilt->provider.reset();
}

void apply_recorded_provider(Recording& record, std::shared_ptr<const ProviderRecord> provider,
                             UnbuiltParts* unbuilt) {
  // Parking moves a pointer, while the other branch copies the whole record and so needs a
  // non-null one.
  if (unbuilt != nullptr) {
    unbuilt->provider = std::move(provider);
  } else {
    record.provider = *provider;
  }
}

// A newer outcome replaces whatever was left to build of an earlier one.
void forget_outcome(UnbuiltParts& unbuilt) {
  // Both sources go, since build_unbuilt would write either of them over a newer outcome.
  unbuilt.outcome = nullptr;
  unbuilt.success.reset();
}

}  // namespace

// The alternatives are moved from, so the event is spent afterwards. Pass the same `unbuilt` for
// every event of a record, or a part parked earlier would later overwrite a newer one.
bool apply_call_event(Recording& record, CallEventBody&& event, bool test_after_session,
                      UnbuiltParts* unbuilt) {
  return std::visit(
      Overloaded{
          [&](call_event::Start& start) {
            if (unbuilt != nullptr) {
              // The prompt is taken out before the next line moves the options; build_unbuilt
              // joins the two again.
              record.input = InputRecord{std::move(start.options.prompt), {}};
              unbuilt->input = std::move(start.options);
            } else {
              record.input = input_record_from_options(std::move(start.options));
            }
            apply_start_identity(record, start, unbuilt);
            // The identity of an opening report replaces whatever apply_start_identity kept or
            // made.
            if (!start.recorded_provider) return false;
            // The opening report: the model's identity and the transport's close too.
            apply_recorded_provider(record, std::move(start.recorded_provider), unbuilt);
            record.transport_closed = true;
            return true;
          },
          [&](call_event::Session& session) {
            record.session_id = std::move(session.session_id);
            record.step = session.step;
            // A session tag changes nothing that the completion test reads, so the caller decides.
            return test_after_session;
          },
          [&](call_event::Provider& provider) {
            record.provider = redacted_provider_record(std::move(provider.provider));
            if (unbuilt != nullptr) unbuilt->provider.reset();
            return false;
          },
          [&](call_event::RecordedProvider& provider) {
            apply_recorded_provider(record, std::move(provider.provider), unbuilt);
            return false;
          },
          [&](call_event::Exchange& exchange) {
            merge_exchange(record.exchanges, std::move(exchange.exchange));
            return true;
          },
          [&](call_event::LaterExchange& later) {
            // Built at once even with `unbuilt`: the merge needs the attempt number and the
            // completion test needs `finalized`, and both come only from the built exchange.
            merge_exchange(record.exchanges, later.build());
            return true;
          },
          [&](call_event::StreamResponse& response) {
            apply_stream_response(record.exchanges, response.attempt, std::move(response.response),
                                  std::move(response.error));
            return true;
          },
          [&](call_event::LaterStreamResponse& response) {
            apply_stream_response(record.exchanges, response.attempt, response.build(),
                                  std::move(response.error));
            return true;
          },
          [&](call_event::Outcome& outcome) {
            record.outcome = std::move(outcome.outcome);
            if (unbuilt != nullptr) forget_outcome(*unbuilt);
            return true;
          },
          [&](call_event::LaterOutcome& later) {
            if (unbuilt != nullptr) {
              // The status is enough for the completion test; build_unbuilt later replaces the
              // whole outcome.
              record.outcome = OutcomeRecord{later.status, {}, {}, {}};
              // Clearing comes before storing, or it would drop the builder just received.
              forget_outcome(*unbuilt);
              unbuilt->outcome = std::move(later.build);
            } else {
              record.outcome = later.build();
            }
            return true;
          },
          [&](call_event::Success& success) {
            if (unbuilt != nullptr) {
              record.outcome = OutcomeRecord{OutcomeStatus::Success, {}, {}, {}};
              forget_outcome(*unbuilt);
              unbuilt->success = std::move(success.parts);
            } else {
              record.outcome = success_outcome(success.parts.reason, success.parts.usage);
            }
            return true;
          },
          [&](call_event::TransportClosed&) {
            record.transport_closed = true;
            return true;
          },
          [&](call_event::ErrorAnswer& answer) {
            apply_error_answer(record.exchanges, answer.attempt);
            // Masking a body, or noting one to come, finalizes nothing, so no test is asked for.
            return false;
          },
      },
      event);
}

// Each part is emptied once built, so a second call changes nothing and more events may be applied
// in between. At most one of outcome and success is set, as apply_call_event clears both before
// storing either.
void build_unbuilt(Recording& record, UnbuiltParts& unbuilt) {
  if (unbuilt.input) {
    // input_record_from_options takes the prompt from the options; without this line the record
    // would lose it.
    unbuilt.input->prompt = std::move(record.input.prompt);
    record.input = input_record_from_options(std::move(*unbuilt.input));
    unbuilt.input.reset();
  }
  if (unbuilt.provider) {
    // Copied, not moved, because other calls share this identity.
    record.provider = *unbuilt.provider;
    unbuilt.provider.reset();
  }
  if (unbuilt.outcome) {
    record.outcome = unbuilt.outcome();
    unbuilt.outcome = nullptr;
  }
  if (unbuilt.success) {
    record.outcome = success_outcome(unbuilt.success->reason, unbuilt.success->usage);
    unbuilt.success.reset();
  }
}

void merge_exchange(std::vector<HttpExchange>& exchanges, HttpExchange exchange) {
  for (HttpExchange& existing : exchanges) {
    if (existing.attempt != exchange.attempt) continue;
    // Fields not assigned here keep their values, so an error_answer_to_come set earlier still
    // waits for its body.
    existing.request = std::move(exchange.request);
    existing.timing = exchange.timing;
    if (exchange.response) existing.response = std::move(exchange.response);
    if (exchange.error) existing.error = std::move(exchange.error);
    existing.finalized = existing.finalized || exchange.finalized;
    return;
  }
  // New attempts stay in order of arrival: reports for 2, 1 and 2 leave the list 2, 1.
  exchanges.push_back(std::move(exchange));
}

void apply_stream_response(std::vector<HttpExchange>& exchanges, std::uint32_t attempt,
                           ResponseRecord response, std::optional<std::string> error) {
  HttpExchange* match = nullptr;
  // The scan goes on past the first match to find duplicates. With attempts 1, 2, 2, a response
  // for 1 is applied, while one for 2 or 3 changes nothing.
  for (HttpExchange& existing : exchanges) {
    if (existing.attempt != attempt) continue;
    if (match != nullptr) return;  // ambiguous: more than one exchange under this number
    match = &existing;
  }
  if (match == nullptr) return;
  match->response = std::move(response);
  if (error) match->error = std::move(error);
  match->finalized = true;
  // Runs after the response is replaced, so that the mask falls on the full answer and not on the
  // head held before.
  if (match->error_answer_to_come) {
    match->error_answer_to_come = false;
    mask_error_answer(*match->response);
  }
}

// Unlike apply_stream_response, this treats every exchange with the number, duplicates included.
void apply_error_answer(std::vector<HttpExchange>& exchanges, std::uint32_t attempt) {
  for (HttpExchange& exchange : exchanges) {
    if (exchange.attempt != attempt) continue;
    // A stream's exchange holds only the head of its answer until the body ends.
    if (exchange.response && exchange.response->body)
      mask_error_answer(*exchange.response);
    else
      exchange.error_answer_to_come = true;
  }
}

// Reads only fields that are filled in even while parts are unbuilt. A record without exchanges
// can pass.
bool passes_completion_test(const Recording& record) noexcept {
  if (!record.transport_closed) return false;
  if (record.outcome.status == OutcomeStatus::Pending) return false;
  if (record.input.prompt.empty()) return false;
  for (const HttpExchange& exchange : record.exchanges) {
    if (!exchange.finalized) return false;
  }
  return true;
}

void mark_complete(Recording& record) noexcept {
  record.complete = true;
}

// An outcome that did arrive is kept: a Success stays Success, with `complete` false.
void mark_forced_out(Recording& record) noexcept {
  record.complete = false;
  if (record.outcome.status == OutcomeStatus::Pending) {
    record.outcome.status = OutcomeStatus::Incomplete;
  }
}

}  // namespace qelvo::core
