#pragma once

// The log output of the text calls: the INFO span "generate" (fields provider, model, modality)
// around the model's operation and, for a generate call that succeeded, the INFO event
// "generate_end" (fields ok, duration_ms, finish_reason), both under the target
// "qelvo_core::generate". The logging facility sits in a layer that depends on this one, so it
// plugs itself in through this sink; without a sink nothing is logged and nothing is built.

#include <cstdint>
#include <memory>
#include <string_view>

namespace qelvo::core {

inline constexpr std::string_view kGenerateLogTarget = "qelvo_core::generate";

class GenerateLogSink {
 public:
  // Closes the span when destroyed.
  class Span {
   public:
    virtual ~Span() = default;
  };

  virtual ~GenerateLogSink() = default;
  // Whether INFO is enabled for the target; the span's fields are asked for only then.
  virtual bool enabled() const = 0;
  virtual std::unique_ptr<Span> open_span(std::string_view provider, std::string_view model,
                                          std::string_view modality) = 0;
  // After the span has closed. `finish_reason` is the debug form ("Stop", "ContentFilter", ...).
  virtual void generate_end(bool ok, std::uint64_t duration_ms, std::string_view finish_reason) = 0;
};

// Installs the sink (none removes it); calls read it once when they start.
void set_generate_log_sink(std::shared_ptr<GenerateLogSink> sink);
[[nodiscard]] std::shared_ptr<GenerateLogSink> current_generate_log_sink();

}  // namespace qelvo::core
