#pragma once
// Recorders for tests that apply each event as it is reported, into one record: at once, or
// leaving what can be left unbuilt, as the ring and the file recorder do.

#include <utility>

#include "core/recording/call_events.hpp"
#include "core/recording/event_recorder.hpp"

namespace qelvo::core {

// Applies every event at once, as a recorder that leaves nothing for later does.
class AtOnceRecorder final : public EventRecorder {
 public:
  explicit AtOnceRecorder(Recording start = new_recording("")) : record(std::move(start)) {}
  Recording record;

 protected:
  void submit(CallEvent event) override {
    (void)apply_call_event(record, std::move(event.body), true);
  }
};

// Applies them leaving what it can unbuilt.
class UnbuiltRecorder final : public EventRecorder {
 public:
  explicit UnbuiltRecorder(Recording start) : held{std::move(start), {}} {}
  HeldRecording held;

 protected:
  void submit(CallEvent event) override {
    (void)apply_call_event(held.record, std::move(event.body), true, &held.unbuilt);
  }
};

}  // namespace qelvo::core
