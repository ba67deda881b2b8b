#pragma once
// The recording interface as the HTTP transport meets it. Implementations are shared by reference
// counting and accept calls from many tasks at once; no operation waits for I/O, returns anything
// or reports a failure (a call's success never depends on its recording).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/recording/records.hpp"
#include "core/recording/redact.hpp"

namespace qelvo::core {

class Recorder {
 public:
  virtual ~Recorder() = default;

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
};

// What a recorded request carries: the call id and the call's recorder. Copies share the recorder.
struct RecordingContext {
  std::string call_id;
  std::shared_ptr<Recorder> recorder;
};

}  // namespace qelvo::core
