#pragma once

// The wrapper a recorded streamed call's part stream travels in. It passes every item on unchanged
// and reports the call's outcome to the recorder exactly once: at the first Finish part
// ("success"), Error part or error item ("error"), at an end without either ("incomplete"), or,
// when its holder drops it before any of these, "cancelled" (reported before the inner stream,
// and with it the HTTP exchange, is released). A failure that comes once the call's abort signal
// has fired is the consumer letting go (the abort ends the transfer at once, with an error of its
// own): "cancelled" too.

#include <memory>
#include <optional>
#include <string>

#include "core/recording/recorder.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/model.hpp"

namespace qelvo::core {

class RecordingStream final : public PartStream {
 public:
  // `recorder` null: nothing is recorded, items still pass through. `abort`: the call's signal.
  RecordingStream(std::string call_id, PartStreamPtr inner, std::shared_ptr<Recorder> recorder,
                  std::optional<AbortSignal> abort = std::nullopt);
  ~RecordingStream() override;

  RecordingStream(const RecordingStream&) = delete;
  RecordingStream& operator=(const RecordingStream&) = delete;

  Task<std::optional<StreamItem>> next() override;

 private:
  void finish(OutcomeRecord outcome);
  void finish_success(const FinishReason& reason, const Usage& usage);
  void finish_error(const CoreError& error);

  std::string call_id_;
  PartStreamPtr inner_;
  std::shared_ptr<Recorder> recorder_;
  std::optional<AbortSignal> abort_;
  bool done_ = false;
};

}  // namespace qelvo::core
