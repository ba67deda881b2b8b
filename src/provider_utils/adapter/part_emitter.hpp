#pragma once
// What a provider's stream handler writes its parts to. A handler never ends a stream itself: it
// reports a failure (`fail`) or the provider's terminal event (`complete`), and the part stream
// that drives it runs the closing sequence and writes the Error and the one Finish.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/types/error.hpp"
#include "core/types/stream_part.hpp"

namespace qelvo::adapter {

class PartEmitter {
 public:
  template <class Part>
  void emit(Part part) {
    queue_.emplace_back(std::in_place_type<Part>, std::move(part));
  }

  // One Error part; nothing more is read after the current frame and the stream finishes
  // "error". The part is held until the closing sequence has ended the open blocks, so that
  // every stream fails in one order: the ends of its blocks, the Error, the Finish. A second
  // failure of the same stream is dropped: the first one is what ended it.
  void fail(core::CoreError error) {
    if (!errored_) {
      api_call_failure_ = error.api_call_error() != nullptr;
      failure_.emplace(std::move(error));
    }
    errored_ = true;
    done_ = true;
  }

  // The closing sequence's side: the held Error part, once the blocks are ended.
  void emit_failure() {
    if (!failure_) return;
    emit(core::StreamPart::Error{std::move(*failure_)});
    failure_.reset();
  }

  // The provider's terminal event arrived: nothing more is read.
  void complete() noexcept { done_ = true; }

  // The answer is whole (its finish reason arrived) though the provider may still send more
  // (usage, its terminal event): a body that ends from here on ends the stream cleanly instead
  // of failing it as cut off.
  void allow_body_end() noexcept { body_end_allowed_ = true; }

  bool errored() const noexcept { return errored_; }
  // The failure that ended the stream is an API-call error: at a frame, the provider's report.
  bool api_call_failure() const noexcept { return api_call_failure_; }
  bool done() const noexcept { return done_; }
  bool body_end_allowed() const noexcept { return body_end_allowed_; }

  // The driving stream's side.
  bool empty() const noexcept { return head_ == queue_.size(); }
  core::StreamPart pop() {
    core::StreamPart part = std::move(queue_[head_++]);
    // Drained: the next frame's parts reuse the room from the front, so that a steady stream
    // allocates nothing here (a deque would take a block for every part or two).
    if (head_ == queue_.size()) {
      queue_.clear();
      head_ = 0;
    }
    return part;
  }

 private:
  std::vector<core::StreamPart> queue_;
  std::size_t head_ = 0;  // parts before it are handed out
  std::optional<core::CoreError> failure_;
  bool errored_ = false;
  bool api_call_failure_ = false;
  bool done_ = false;
  bool body_end_allowed_ = false;
};

}  // namespace qelvo::adapter
