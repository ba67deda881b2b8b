#pragma once
// The readable one-line formatter: time stamp, level, enclosing spans with their fields, target,
// message and fields; no thread names, no source locations. Writes whole lines to standard error
// (standard output may carry a program's own protocol), with ANSI colours unless disabled.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "provider_utils/logging/filter.hpp"
#include "provider_utils/logging/log.hpp"

namespace qelvo::logging {

// Receives each finished line, line feed included.
using LineSink = std::function<void(std::string_view line)>;

// Hands each line to the queue of file descriptor 2 (line_queue.hpp), whose one writer keeps the
// lines of several threads whole and in order; the caller never waits for the descriptor.
LineSink stderr_sink();

// Formats one event as a line (with the trailing line feed).
std::string format_event(const EventRecord& event, bool ansi);

class FmtSubscriber final : public Subscriber {
 public:
  FmtSubscriber(EnvFilter filter, bool ansi, LineSink sink = stderr_sink());

  bool enabled(Level level, std::string_view target) const override;
  std::uint8_t max_level() const override { return filter_.max_level(); }
  void on_event(const EventRecord& event) override;

 private:
  EnvFilter filter_;
  bool ansi_;
  LineSink sink_;
};

}  // namespace qelvo::logging
