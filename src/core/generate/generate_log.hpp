#pragma once

// The log output of the text calls: the INFO span "generate" (fields provider, model, modality)
// around the model's operation and, for a generate call that succeeded, the INFO event
// "generate_end" (fields ok, duration_ms, finish_reason), both under the target
// "qelvo_core::generate"; and each warning of a call, of every call kind, as one WARN event
// "warning" under the target "qelvo_core::warnings" (see log_call_warnings). The logging facility
// sits in a layer that depends on this one, so it plugs itself in through this sink; without a
// sink nothing is logged and nothing is built.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/types/output.hpp"

namespace qelvo::core {

inline constexpr std::string_view kGenerateLogTarget = "qelvo_core::generate";
inline constexpr std::string_view kWarningsLogTarget = "qelvo_core::warnings";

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
  // Whether WARN is enabled for the warnings' target.
  virtual bool warnings_enabled() const = 0;
  virtual void warning(std::string_view call, std::string_view provider, std::string_view model,
                       const Warning& warning) = 0;
};

// Installs the sink (none removes it); calls read it once when they start.
void set_generate_log_sink(std::shared_ptr<GenerateLogSink> sink);
[[nodiscard]] std::shared_ptr<GenerateLogSink> current_generate_log_sink();

// Whether the warnings of calls are logged now: a call whose warnings reach the log only through a
// wrapper (a stream's) sets it up only then.
[[nodiscard]] bool call_warnings_logged();

// Logs each of the warnings a call of kind `call` ("generate_text", "ImageModel.generate", ...)
// of the model `provider`/`model` hands back, one line each, so that a caller who never reads a
// result's warnings (or gets a result that has none to show, such as a chat-completion object)
// still sees them: the list as bounded (core/types/warnings_bound.hpp), so that the lines are
// those a result shows. Called once per call, where the call's warnings are final.
void log_call_warnings(std::string_view call, std::string_view provider, std::string_view model,
                       std::span<const Warning> warnings);

}  // namespace qelvo::core
