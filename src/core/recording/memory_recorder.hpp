#pragma once
// A recorder that keeps every call's reports in memory, for tests and for inspecting what the
// generation core and the transport reported. It applies the merge rules of the recorder
// interface under one lock and keeps the order in which the operations arrived.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/recording/recorder.hpp"
#include "core/types/provider_record.hpp"

namespace qelvo::core {

class MemoryRecorder final : public Recorder {
 public:
  // What the recorder holds for one call.
  struct CallRecord {
    std::vector<HttpExchange> exchanges;  // in the order each attempt was first reported
    bool transport_closed = false;
    std::size_t close_count = 0;  // how many close_transport reports arrived

    // The operation names ("start_call", "set_provider", "close_transport", "tag_session",
    // "exchange", "response_data", "answer_read_as_error", "set_outcome") in arrival order.
    std::vector<std::string> events;
    std::optional<std::string> provider;  // as start_call gave them
    std::optional<std::string> model_id;
    std::optional<json::Value> options;  // the call options' JSON form at start_call
    std::size_t prompt_messages = 0;
    std::optional<ProviderRecord> provider_record;
    std::optional<std::string> session_id;
    std::optional<std::uint32_t> step;
    std::vector<OutcomeRecord> outcomes;  // every set_outcome, in order
  };

  void start_call(std::string_view call_id, const CallOptions& options, std::string_view provider,
                  std::string_view model_id) override;
  void tag_session(std::string_view call_id, std::string_view session_id,
                   std::uint32_t step) override;
  void set_provider(std::string_view call_id, const ProviderRecord& provider) override;
  void set_outcome(std::string_view call_id, OutcomeRecord outcome) override;

  void exchange(std::string_view call_id, HttpExchange exchange) override;
  void response_data(std::string_view call_id, std::uint32_t attempt, ResponseRecord response,
                     std::optional<std::string> error) override;
  void close_transport(std::string_view call_id) override;
  void answer_read_as_error(std::string_view call_id, std::uint32_t attempt) override;

  // A copy of the call's record, or std::nullopt when nothing was reported for it.
  std::optional<CallRecord> call(std::string_view call_id) const;
  // Number of operations received, of any kind.
  std::size_t event_count() const;
  // The ids of every call reported, in the order each was first seen.
  std::vector<std::string> call_ids() const;

 private:
  mutable std::mutex mutex_;  // per-object lock: a recorder of the C++ tests alone
  std::map<std::string, CallRecord, std::less<>> calls_;
  std::size_t events_ = 0;
  std::vector<std::string> order_;

  CallRecord& record_for(std::string_view call_id);
};

}  // namespace qelvo::core
