/*
 * Lets a test read back what the code under test has logged. Creating a LogCapture resets logging
 * and makes its Sink the global subscriber; the Sink turns each event into owned strings and
 * stores it under a mutex, and `events()` and `named()` return copies. The subscriber is global,
 * so create the capture before the code whose events are wanted, and don't let two captures
 * overlap.
 */
#pragma once
// Installs a subscriber that keeps every event (all targets, all levels) for inspection, and takes
// it down again when the capture goes.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "provider_utils/logging/log.hpp"
#include "provider_utils/logging/setup.hpp"

namespace qelvo::http::testing {

struct CapturedEvent {
  logging::Level level;
  std::string target;
  std::string message;
  std::map<std::string, std::string> fields;
  std::string span;  // innermost span name, "" without one
  std::map<std::string, std::string> span_fields;
};

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    logging::testing::reset_logging_for_tests();
    logging::set_global_subscriber(sink_);
  }
  ~LogCapture() { logging::testing::reset_logging_for_tests(); }

  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->events;
  }
  // The events with this message, in order.
  std::vector<CapturedEvent> named(std::string_view message) const {
    std::vector<CapturedEvent> out;
    for (auto& e : events())
      if (e.message == message) out.push_back(e);
    return out;
  }

 private:
  struct Sink : logging::Subscriber {
    bool enabled(logging::Level, std::string_view) const override { return true; }
    std::uint8_t max_level() const override { return 5; }
    void on_event(const logging::EventRecord& record) override {
      // Text is copied out, so a stored event does not depend on the record once this call
      // returns.
      CapturedEvent e{
          record.level, std::string(record.target), std::string(record.message), {}, {}, {}};
      for (const auto& f : record.fields) {
        std::string v;
        f.value.append_to(v);
        e.fields[std::string(f.name)] = v;
      }
      if (record.span) {
        e.span = std::string(record.span->name());
        for (const auto& [k, v] : record.span->fields())
          e.span_fields[k] = v;
      }
      // Locked only for the append; the conversion above uses local data.
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    }
    mutable std::mutex mutex;
    std::vector<CapturedEvent> events;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace qelvo::http::testing
