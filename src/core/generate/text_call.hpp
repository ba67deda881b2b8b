#pragma once

// The steps every text call shares: preparing the call (options, recording start, session
// bookkeeping), the outcome records, and the assembly of a text result from the model's result.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/generate/results.hpp"
#include "core/json/value.hpp"
#include "core/recording/outcome.hpp"
#include "core/recording/recorder.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::core {

// A call prepared to be handed to the model: its options and, when a recorder was installed at
// the start, the recording id and recorder it keeps for its whole life.
struct PreparedCall {
  CallOptions options;
  std::string call_id;  // empty when unrecorded
  std::shared_ptr<Recorder> recorder;

  bool recorded() const noexcept { return recorder != nullptr; }
  // Reports the outcome when the call is recorded.
  void record_outcome(OutcomeRecord outcome) const;
  // Reports a success when the call is recorded; its record (the usage as a JSON value) is built
  // off the call's path.
  void record_success(const FinishReason& reason, const Usage& usage) const;
};

// Builds the call options, opens the recording (start_call, set_provider, close_transport) when a
// recorder is installed, and registers the call with the session store. Never fails.
// The model's full identity is read off the call's path, the model kept alive until then.
[[nodiscard]] PreparedCall prepare_call(const std::shared_ptr<const LanguageModelApi>& model,
                                        ModelPrompt prompt, GenerateTextOptions options);

// "call-" + Unix nanoseconds + "-" + a process-wide sequence number.
[[nodiscard]] std::string new_call_id();

// The reasoning signature in provider metadata: "anthropic", then "bedrock", then
// "amazonBedrock", each only when its "signature" member is a string.
[[nodiscard]] std::optional<std::string> reasoning_signature(
    const std::optional<json::Value>& metadata);

// Hands `recorder` a success as the result reports it: its outcome record (success_outcome) is
// made off the call's path, by the ring only for a record that is read, by the file recorder
// never (it writes the usage straight as text).
void record_success_later(Recorder& recorder, std::string_view call_id, const FinishReason& reason,
                          const Usage& usage);
[[nodiscard]] OutcomeRecord error_outcome(const CoreError& error);
// The outcome of a stream call that failed: "cancelled" when the call's abort signal fired first,
// for letting go of a stream fires it and ends the transfer at once, with an error of its own.
[[nodiscard]] OutcomeRecord stream_failure_outcome(const CoreError& error,
                                                   const std::optional<AbortSignal>& abort);

// "Stop", "Length", "ContentFilter", "ToolCalls", "Error", "Other": the form log events show.
[[nodiscard]] std::string_view finish_reason_debug_name(UnifiedFinishReason reason) noexcept;

// The text result of a model result, which moves into its `raw` member.
[[nodiscard]] GenerateTextResult assemble_text_result(LanguageModelGenerateResult result);

}  // namespace qelvo::core
