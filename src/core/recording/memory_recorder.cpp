/*
 * Keeps what calls report in memory, one record per call id, instead of writing it anywhere. Each
 * reporting method takes the one mutex, counts the event, finds or creates the call's record, logs
 * its own name there and then stores its data. The reading methods take the same mutex and return
 * copies, so a result stays as it was while reporting goes on.
 */
#include "core/recording/memory_recorder.hpp"

#include <utility>

#include "core/recording/call_events.hpp"
#include "core/types/options.hpp"

namespace qelvo::core {

// The caller must hold `mutex_`. Whichever event comes first for an id creates its record, so one
// that arrives before `start_call` is kept too.
MemoryRecorder::CallRecord& MemoryRecorder::record_for(std::string_view call_id) {
  auto it = calls_.find(call_id);
  if (it == calls_.end()) {
    it = calls_.emplace(std::string(call_id), CallRecord{}).first;
    // Reached only when the id is new, so `order_` holds each id once, in order of first event.
    order_.emplace_back(call_id);
  }
  return it->second;
}

void MemoryRecorder::start_call(std::string_view call_id, const CallOptions& options,
                                std::string_view provider, std::string_view model_id) {
  // Built before the lock is taken, so that other threads do not wait for the conversion.
  json::Value value = call_options_to_value(options);
  std::lock_guard lock(mutex_);
  ++events_;
  CallRecord& record = record_for(call_id);
  record.events.emplace_back("start_call");
  record.provider = std::string(provider);
  record.model_id = std::string(model_id);
  record.options = std::move(value);
  record.prompt_messages = options.prompt.size();
}

void MemoryRecorder::tag_session(std::string_view call_id, std::string_view session_id,
                                 std::uint32_t step) {
  std::lock_guard lock(mutex_);
  ++events_;
  CallRecord& record = record_for(call_id);
  record.events.emplace_back("tag_session");
  record.session_id = std::string(session_id);
  record.step = step;
}

void MemoryRecorder::set_provider(std::string_view call_id, const ProviderRecord& provider) {
  std::lock_guard lock(mutex_);
  ++events_;
  CallRecord& record = record_for(call_id);
  record.events.emplace_back("set_provider");
  record.provider_record = provider;
}

void MemoryRecorder::set_outcome(std::string_view call_id, OutcomeRecord outcome) {
  std::lock_guard lock(mutex_);
  ++events_;
  CallRecord& record = record_for(call_id);
  record.events.emplace_back("set_outcome");
  // Appended, not replaced: a call that reports two outcomes keeps both, in order.
  record.outcomes.push_back(std::move(outcome));
}

void MemoryRecorder::exchange(std::string_view call_id, HttpExchange exchange) {
  std::lock_guard lock(mutex_);
  ++events_;
  CallRecord& record = record_for(call_id);
  record.events.emplace_back("exchange");
  merge_exchange(record.exchanges, std::move(exchange));
}

void MemoryRecorder::response_data(std::string_view call_id, std::uint32_t attempt,
                                   ResponseRecord response, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  ++events_;
  CallRecord& record = record_for(call_id);
  record.events.emplace_back("response_data");
  apply_stream_response(record.exchanges, attempt, std::move(response), std::move(error));
}

void MemoryRecorder::answer_read_as_error(std::string_view call_id, std::uint32_t attempt) {
  std::lock_guard lock(mutex_);
  ++events_;
  CallRecord& record = record_for(call_id);
  record.events.emplace_back("answer_read_as_error");
  apply_error_answer(record.exchanges, attempt);
}

void MemoryRecorder::close_transport(std::string_view call_id) {
  std::lock_guard lock(mutex_);
  ++events_;
  CallRecord& record = record_for(call_id);
  record.events.emplace_back("close_transport");
  record.transport_closed = true;
  // Tells repeated closes apart, which the flag cannot: after two, it is still true and the count
  // is 2.
  ++record.close_count;
}

std::optional<MemoryRecorder::CallRecord> MemoryRecorder::call(std::string_view call_id) const {
  std::lock_guard lock(mutex_);
  // Looks up without `record_for`, so asking about an unknown id adds no record.
  auto it = calls_.find(call_id);
  if (it == calls_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryRecorder::event_count() const {
  std::lock_guard lock(mutex_);
  // Counts over all calls, repeats included: one `start_call` and two `close_transport` make 3.
  return events_;
}

std::vector<std::string> MemoryRecorder::call_ids() const {
  std::lock_guard lock(mutex_);
  return order_;
}

}  // namespace qelvo::core
