/*
 * Watches the items of a part stream on their way to the consumer and turns the first terminal one
 * into an outcome for the recorder. The done flag is shared by all paths, the destructor included,
 * and keeps a second outcome from being reported. Items after the terminal one are still handed
 * on.
 */
#include "core/generate/recording_stream.hpp"

#include <utility>

#include "core/generate/text_call.hpp"

namespace qelvo::core {

RecordingStream::RecordingStream(std::string call_id, PartStreamPtr inner,
                                 std::shared_ptr<Recorder> recorder,
                                 std::optional<AbortSignal> abort)
    : call_id_(std::move(call_id)),
      inner_(std::move(inner)),
      recorder_(std::move(recorder)),
      abort_(std::move(abort)) {}

// Reached with the flag unset only when no terminal item was seen, so a fully read stream reports
// nothing here.
RecordingStream::~RecordingStream() {
  if (!done_) finish(OutcomeRecord{OutcomeStatus::Cancelled, {}, {}, {}});
  inner_.reset();  // after the outcome, so the record sees it before the abandoned exchange
}

void RecordingStream::finish(OutcomeRecord outcome) {
  // Set even without a recorder, and before the recorder is called, so that neither later items
  // nor the destructor report again.
  done_ = true;
  if (!recorder_) return;
  recorder_->set_outcome(call_id_, std::move(outcome));
  recorder_->close_transport(call_id_);
}

void RecordingStream::finish_success(const FinishReason& reason, const Usage& usage) {
  done_ = true;
  if (!recorder_) return;
  record_success_later(*recorder_, call_id_, reason, usage);
  recorder_->close_transport(call_id_);
}

void RecordingStream::finish_error(const CoreError& error) {
  // The signal is looked at now, when the failure arrives, not when the stream was made.
  finish(stream_failure_outcome(error, abort_));
}

Task<std::optional<StreamItem>> RecordingStream::next() {
  std::optional<StreamItem> item = co_await inner_->next();
  if (done_) co_return item;
  if (!item) {
    finish(OutcomeRecord{OutcomeStatus::Incomplete, {}, {}, {}});
  } else if (!item->has_value()) {
    finish_error(item->error());
  } else if (const auto* fin = std::get_if<StreamPart::Finish>(&**item)) {
    // Text is built only at the terminal part; ordinary parts cost one kind check.
    finish_success(fin->finish_reason, fin->usage);
  } else if (const auto* err = std::get_if<StreamPart::Error>(&**item)) {
    finish_error(err->error);
  }
  co_return item;
}

}  // namespace qelvo::core
