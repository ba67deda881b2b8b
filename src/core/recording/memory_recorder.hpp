#pragma once
// A recorder that keeps every call's HTTP record in memory, for tests and for inspecting what the
// transport reported. It applies the merge rules of the recorder interface under one lock.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/recording/recorder.hpp"

namespace qelvo::core {

class MemoryRecorder final : public Recorder {
 public:
  // What the recorder holds for one call.
  struct CallRecord {
    std::vector<HttpExchange> exchanges;  // in the order each attempt was first reported
    bool transport_closed = false;
    std::size_t close_count = 0;  // how many close_transport reports arrived
  };

  void exchange(std::string_view call_id, HttpExchange exchange) override;
  void response_data(std::string_view call_id, std::uint32_t attempt, ResponseRecord response,
                     std::optional<std::string> error) override;
  void close_transport(std::string_view call_id) override;

  // A copy of the call's record, or std::nullopt when nothing was reported for it.
  std::optional<CallRecord> call(std::string_view call_id) const;
  // Number of operations received, of any kind.
  std::size_t event_count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CallRecord, std::less<>> calls_;
  std::size_t events_ = 0;

  CallRecord& record_for(std::string_view call_id);
};

}  // namespace qelvo::core
