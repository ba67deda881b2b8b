#include "core/recording/memory_recorder.hpp"

#include <utility>

namespace qelvo::core {

MemoryRecorder::CallRecord& MemoryRecorder::record_for(std::string_view call_id) {
  auto it = calls_.find(call_id);
  if (it == calls_.end()) it = calls_.emplace(std::string(call_id), CallRecord{}).first;
  return it->second;
}

void MemoryRecorder::exchange(std::string_view call_id, HttpExchange exchange) {
  std::lock_guard lock(mutex_);
  ++events_;
  CallRecord& record = record_for(call_id);
  for (HttpExchange& existing : record.exchanges) {
    if (existing.attempt != exchange.attempt) continue;
    existing.request = std::move(exchange.request);
    existing.timing = exchange.timing;
    if (exchange.response) existing.response = std::move(exchange.response);
    if (exchange.error) existing.error = std::move(exchange.error);
    existing.finalized = existing.finalized || exchange.finalized;
    return;
  }
  record.exchanges.push_back(std::move(exchange));
}

void MemoryRecorder::response_data(std::string_view call_id, std::uint32_t attempt,
                                   ResponseRecord response, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  ++events_;
  CallRecord& record = record_for(call_id);
  HttpExchange* match = nullptr;
  for (HttpExchange& existing : record.exchanges) {
    if (existing.attempt != attempt) continue;
    if (match != nullptr) return;  // ambiguous: more than one exchange under this number
    match = &existing;
  }
  if (match == nullptr) return;
  match->response = std::move(response);
  if (error) match->error = std::move(error);
  match->finalized = true;
}

void MemoryRecorder::close_transport(std::string_view call_id) {
  std::lock_guard lock(mutex_);
  ++events_;
  CallRecord& record = record_for(call_id);
  record.transport_closed = true;
  ++record.close_count;
}

std::optional<MemoryRecorder::CallRecord> MemoryRecorder::call(std::string_view call_id) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call_id);
  if (it == calls_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryRecorder::event_count() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace qelvo::core
