#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"
#include "core/types/tool.hpp"

namespace qelvo::core {

class Recorder;

// Extra HTTP headers of a call (name to value). No order is kept; a key that a JSON object
// repeats keeps its later value.
using HeaderMap = std::map<std::string, std::string, std::less<>>;

// The time limits of a call in milliseconds; an absent limit sets none. The HTTP transport
// enforces them (the live transcription session reuses them for its own deadlines).
struct TimeoutConfiguration {
  std::optional<std::uint64_t> total_ms;        // the whole call, retries and stream included
  std::optional<std::uint64_t> first_chunk_ms;  // the wait for a stream's first chunk
  std::optional<std::uint64_t> chunk_ms;        // the pause between two chunks

  friend bool operator==(const TimeoutConfiguration&, const TimeoutConfiguration&) = default;
};

enum class ReasoningEffort : std::uint8_t {
  // Leaves the choice to the provider: request builders send nothing for it, as if absent.
  ProviderDefault,
  None,
  Minimal,
  Low,
  Medium,
  High,
  XHigh,
};

// The optional settings of a text call as the caller writes them. Every field is absent when its
// key is missing or null.
struct GenerateTextOptions {
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<double> temperature;
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<double> top_p;
  std::optional<double> top_k;  // a floating-point bound, as some providers take it
  std::optional<double> presence_penalty;
  std::optional<double> frequency_penalty;
  std::optional<ResponseFormat> response_format;
  std::optional<std::uint64_t> seed;
  std::optional<std::vector<Tool>> tools;
  std::optional<ToolChoice> tool_choice;
  std::optional<HeaderMap> headers;
  std::optional<ProviderOptionsMap> provider_options;
  std::optional<ReasoningEffort> reasoning;
  // Become the first (system) message of the provider-facing prompt.
  std::optional<std::string> instructions;
  // A merge patch that adapters apply to their request body last.
  std::optional<json::Value> body_overrides;
  // Replaces the configured retry count; the configured delay and factor stay.
  std::optional<std::uint32_t> max_retries;
  std::optional<TimeoutConfiguration> timeout;
  std::optional<std::string> session_id;
  std::optional<bool> include_raw_chunks;

  // Not part of the JSON form: code that builds the record may set it, the reader never does.
  std::optional<AbortSignal> abort_signal;
  // Not part of the JSON form either: what the reader noticed of the text, one Unsupported
  // warning for each key it does not know. The generation core puts them first among the call
  // result's warnings.
  std::vector<Warning> warnings;
};

// The recording context of a call: the HTTP transport reports each exchange of the call to the
// recorder under this id, each attempt numbered by the call's one count. Copies share the recorder
// and the count.
struct CallRecording {
  std::string call_id;
  std::shared_ptr<Recorder> recorder;
  // The attempts the call sent, whichever of its models and requests sent them.
  std::shared_ptr<std::atomic<std::uint32_t>> attempts;
};

// The part of a call's options that has a JSON form, which is what a recording keeps of them.
struct RecordableCallOptions {
  std::vector<LanguageModelPromptMessage> prompt;
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<double> temperature;
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<double> top_p;
  std::optional<double> top_k;
  std::optional<double> presence_penalty;
  std::optional<double> frequency_penalty;
  std::optional<ResponseFormat> response_format;
  std::optional<std::uint64_t> seed;
  std::optional<std::vector<Tool>> tools;
  ToolChoice tool_choice;  // auto when the caller gave none
  std::optional<HeaderMap> headers;
  std::optional<ProviderOptionsMap> provider_options;
  std::optional<ReasoningEffort> reasoning;
  std::optional<json::Value> body_overrides;
  std::optional<std::uint32_t> max_retries;
  std::optional<TimeoutConfiguration> timeout;
  std::optional<std::string> session_id;
  std::optional<bool> include_raw_chunks;
};

// What a language model receives for one call: the provider-facing prompt (instructions already
// in it as the first, system message) and the settings of GenerateTextOptions, plus the call's
// recording and cancellation context. A copy shares the recorder and the abort signal, so firing
// the signal cancels the requests of every copy.
struct CallOptions : RecordableCallOptions {
  // No JSON form. call_id and recorder are set together, only when a recorder is installed.
  std::optional<std::string> call_id;
  std::optional<CallRecording> recorder;
  std::optional<AbortSignal> abort_signal;
};

// Reads the "opts_json" of a text call: exactly one JSON value (an object or the array of the
// twenty field values), white space around it allowed. A key of the object or of any record in it
// (its "timeout", tools, tool choice, response format) that names no field is skipped with a
// warning in `warnings`, as is a `provider_options` member naming no known provider; a value of
// the wrong type fails naming its path.
[[nodiscard]] json::Expected<GenerateTextOptions> read_generate_text_options(std::string_view text);

// Whether the tool choice can be kept: "required" needs some tool, a named choice one of the given
// tools; an invalid-argument error naming the choice and the tools given otherwise. "auto" and
// "none" need none.
[[nodiscard]] std::optional<CoreError> check_tool_choice(const GenerateTextOptions& options);

// The value of a "timeout" key: null gives none, anything else is read as a
// TimeoutConfiguration.
[[nodiscard]] json::Expected<std::optional<TimeoutConfiguration>>
read_optional_timeout_configuration(json::Input in);

// The value of a "body_overrides" key, wherever a caller gives one (the call options, a
// provider's configuration, a registry entry): null gives none, an object is the merge patch,
// and anything else is refused, since a patch that is no object would replace the whole request
// body.
[[nodiscard]] json::Expected<std::optional<json::Value>> read_body_overrides(json::Input in);

// The text the request builders send ("provider-default", "none", ..., "xhigh").
[[nodiscard]] std::string_view display_reasoning_effort(ReasoningEffort effort) noexcept;
[[nodiscard]] json::Value reasoning_effort_to_value(ReasoningEffort effort);

// Forms the call options of a text call: the prompt in message-list form (a string is one user
// message), preceded by a system message holding the instructions when there are any (an empty
// text included); every other option, the abort signal too, moves over; an absent tool choice
// becomes auto. call_id and recorder stay absent.
[[nodiscard]] CallOptions form_call_options(ModelPrompt prompt, GenerateTextOptions options);

// Sets call_id and the recorder pair of a call whose recording was opened under `call_id`.
void attach_recording(CallOptions& options, std::string call_id,
                      std::shared_ptr<Recorder> recorder);

// The JSON form recordings store: keys in declaration order, absent options null except
// session_id, which is left out; the members without JSON form are not written.
[[nodiscard]] json::Value call_options_to_value(const CallOptions& options);
[[nodiscard]] std::string call_options_to_json(const CallOptions& options);

// A copy that shares the recorder and the abort signal.
[[nodiscard]] CallOptions clone_call_options(const CallOptions& options);

// The call options to build a request from: the call's body overrides merged as a JSON merge
// patch onto a copy of the model configuration's (the call's value wins; a null member of it
// removes the configured member). Without configured overrides that is `options` itself, and no
// copy is made; otherwise the merged copy, which `merged` keeps.
[[nodiscard]] const CallOptions& merge_body_overrides(const CallOptions& options,
                                                      const std::optional<json::Value>& configured,
                                                      std::optional<CallOptions>& merged);

// Whether a request builder should send an effort at all: "provider-default" counts as absent.
[[nodiscard]] constexpr std::optional<ReasoningEffort> requested_reasoning_effort(
    std::optional<ReasoningEffort> effort) noexcept {
  if (effort == ReasoningEffort::ProviderDefault) return std::nullopt;
  return effort;
}

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Enum<core::ReasoningEffort> {
  static constexpr std::array<std::string_view, 7> names{
      "provider-default", "none", "minimal", "low", "medium", "high", "xhigh"};
};

template <>
struct Record<core::TimeoutConfiguration> {
  static constexpr std::string_view name = "TimeoutConfiguration";
  // The array form must give all three elements.
  static constexpr auto fields = std::tuple{
      field("total_ms", &core::TimeoutConfiguration::total_ms, array_required),
      field("first_chunk_ms", &core::TimeoutConfiguration::first_chunk_ms, array_required),
      field("chunk_ms", &core::TimeoutConfiguration::chunk_ms, array_required),
  };
};

namespace detail {
struct OptionalTimeoutField {
  static Expected<std::optional<core::TimeoutConfiguration>> read(Input in) {
    return core::read_optional_timeout_configuration(in);
  }
};
struct BodyOverridesField {
  static Expected<std::optional<Value>> read(Input in) { return core::read_body_overrides(in); }
};
}  // namespace detail

template <>
struct Record<core::GenerateTextOptions> {
  using O = core::GenerateTextOptions;
  static constexpr std::string_view name = "GenerateTextOptions";
  // The array form must give all twenty elements (null for an absent one).
  static constexpr auto fields = std::tuple{
      field("max_output_tokens", &O::max_output_tokens, array_required),
      field("temperature", &O::temperature, array_required),
      field("stop_sequences", &O::stop_sequences, array_required),
      field("top_p", &O::top_p, array_required),
      field("top_k", &O::top_k, array_required),
      field("presence_penalty", &O::presence_penalty, array_required),
      field("frequency_penalty", &O::frequency_penalty, array_required),
      field("response_format", &O::response_format, array_required),
      field("seed", &O::seed, array_required),
      field("tools", &O::tools, array_required),
      field("tool_choice", &O::tool_choice, array_required),
      field("headers", &O::headers, array_required),
      field("provider_options", &O::provider_options, array_required),
      field("reasoning", &O::reasoning, array_required),
      field("instructions", &O::instructions, array_required),
      field_with<detail::BodyOverridesField>("body_overrides", &O::body_overrides, array_required),
      field("max_retries", &O::max_retries, array_required),
      field_with<detail::OptionalTimeoutField>("timeout", &O::timeout, array_required),
      field("session_id", &O::session_id, array_required),
      field("include_raw_chunks", &O::include_raw_chunks, array_required),
  };
};

template <>
struct Record<core::CallOptions> {
  using O = core::CallOptions;
  static constexpr std::string_view name = "CallOptions";
  static constexpr auto fields = std::tuple{
      field("prompt", &O::prompt),
      field("max_output_tokens", &O::max_output_tokens),
      field("temperature", &O::temperature),
      field("stop_sequences", &O::stop_sequences),
      field("top_p", &O::top_p),
      field("top_k", &O::top_k),
      field("presence_penalty", &O::presence_penalty),
      field("frequency_penalty", &O::frequency_penalty),
      field("response_format", &O::response_format),
      field("seed", &O::seed),
      field("tools", &O::tools),
      field("tool_choice", &O::tool_choice),
      field("headers", &O::headers),
      field("provider_options", &O::provider_options),
      field("reasoning", &O::reasoning),
      field_with<detail::BodyOverridesField>("body_overrides", &O::body_overrides),
      field("max_retries", &O::max_retries),
      field_with<detail::OptionalTimeoutField>("timeout", &O::timeout),
      field("session_id", &O::session_id, omit_if_none),
      field("include_raw_chunks", &O::include_raw_chunks),
  };
};

}  // namespace qelvo::json
