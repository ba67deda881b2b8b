/*
 * Takes a text call's options from the caller's JSON to the record a provider adapter works from.
 * The text is parsed into GenerateTextOptions, the tool choice can be checked on that record, and
 * form_call_options then moves prompt and settings into one CallOptions. That check reads the
 * record before its tools are moved out, so it belongs ahead of the forming. Recording and
 * configured body overrides are added to the formed CallOptions afterwards.
 */
#include "core/types/options.hpp"

#include <array>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/types/merge_patch.hpp"
#include "core/types/option_keys.hpp"

namespace qelvo::core {

json::Expected<GenerateTextOptions> read_generate_text_options(std::string_view text) {
  // Has to exist before the parse starts, since unknown keys are noticed only while it lives and
  // only on this thread.
  CallerRecordKeys keys;
  json::Expected<GenerateTextOptions> read = json::from_text<GenerateTextOptions>(text);
  // A failed read returns its error alone; the unknown keys noticed up to then are dropped.
  if (read) read->warnings = keys.warnings();
  return read;
}

std::optional<CoreError> check_tool_choice(const GenerateTextOptions& options) {
  if (!options.tool_choice) return std::nullopt;
  const ToolChoice& choice = *options.tool_choice;
  if (choice.kind != ToolChoice::Kind::Required && choice.kind != ToolChoice::Kind::Tool)
    return std::nullopt;
  // Views into the names held by `options`, gathered for the error text; a named choice that
  // matches returns before they are used.
  std::vector<std::string_view> names;
  if (options.tools) {
    for (const Tool& tool : *options.tools) {
      const std::string_view name =
          std::visit([](const auto& t) -> std::string_view { return t.name; }, tool);
      if (choice.kind == ToolChoice::Kind::Tool && name == choice.tool_name) return std::nullopt;
      names.push_back(name);
    }
  }
  // A forced call with nothing to call, or naming a tool the call does not give, would go out
  // with the tools dropped and the call still forced (or be refused by the provider in its own
  // words): refused here, the same for every provider.
  std::string given = "no tools were given";
  // Tools `a` and `b` give "the tools given are `a`, `b`"; an empty tool list reads the same as an
  // absent one.
  if (!names.empty()) {
    given = "the tools given are ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) given += ", ";
      given += fmt::format("`{}`", names[i]);
    }
  }
  if (choice.kind == ToolChoice::Kind::Required) {
    if (!names.empty()) return std::nullopt;
    return CoreError::invalid_argument(
        fmt::format("tool_choice \"required\" needs a tool to call, but {}", given));
  }
  // Only a named choice without a match gets here. Names are compared exactly, so `Search` does
  // not match a tool called `search`.
  return CoreError::invalid_argument(
      fmt::format("tool_choice names the tool `{}`, which is not among the call's tools: {}",
                  choice.tool_name, given));
}

json::Expected<std::optional<TimeoutConfiguration>> read_optional_timeout_configuration(
    json::Input in) {
  return json::read<std::optional<TimeoutConfiguration>>(in);
}

json::Expected<std::optional<json::Value>> read_body_overrides(json::Input in) {
  // Tested ahead of the object check, which would otherwise refuse null as a wrong type.
  if (in.is_null()) return std::nullopt;
  if (!in.value().is_object()) return std::unexpected(in.invalid_type("a map"));
  return in.take_value();
}

std::string_view display_reasoning_effort(ReasoningEffort effort) noexcept {
  // The enumerator's number is the index, so the name table must keep the enum's order:
  // ProviderDefault is 0, XHigh is 6.
  return json::Enum<ReasoningEffort>::names[static_cast<std::size_t>(effort)];
}

CallOptions form_call_options(ModelPrompt prompt, GenerateTextOptions options) {
  CallOptions call;
  std::vector<ModelMessage> messages;
  if (auto* text = std::get_if<std::string>(&prompt)) {
    messages.push_back(ModelMessage{MessageRole::User, MessageContent(std::move(*text))});
  } else {
    messages = std::move(std::get<std::vector<ModelMessage>>(prompt));
  }
  call.prompt.reserve(messages.size() + (options.instructions ? 1 : 0));
  if (options.instructions) {
    call.prompt.push_back(LanguageModelPromptMessage{
        MessageRole::System, {ContentPart::text_part(std::move(*options.instructions))}, {}});
  }
  // Caller messages keep their order and roles, so a system message among them stays where it was,
  // after the instructions.
  for (ModelMessage& message : messages) {
    LanguageModelPromptMessage standard{message.role, {}, std::move(message.provider_options)};
    if (auto* text = std::get_if<std::string>(&message.content)) {
      standard.content.push_back(ContentPart::text_part(std::move(*text)));
    } else {
      standard.content = std::move(std::get<std::vector<ContentPart>>(message.content));
    }
    call.prompt.push_back(std::move(standard));
  }
  call.max_output_tokens = options.max_output_tokens;
  call.temperature = options.temperature;
  call.stop_sequences = std::move(options.stop_sequences);
  call.top_p = options.top_p;
  call.top_k = options.top_k;
  call.presence_penalty = options.presence_penalty;
  call.frequency_penalty = options.frequency_penalty;
  call.response_format = std::move(options.response_format);
  call.seed = options.seed;
  call.tools = std::move(options.tools);
  call.tool_choice = options.tool_choice ? std::move(*options.tool_choice) : ToolChoice{};
  call.headers = std::move(options.headers);
  call.provider_options = std::move(options.provider_options);
  // Carried over as given, ProviderDefault included; requested_reasoning_effort is what turns that
  // into an absent effort.
  call.reasoning = options.reasoning;
  call.body_overrides = std::move(options.body_overrides);
  call.max_retries = options.max_retries;
  call.timeout = options.timeout;
  call.session_id = std::move(options.session_id);
  call.include_raw_chunks = options.include_raw_chunks;
  call.abort_signal = std::move(options.abort_signal);
  // CallOptions has no member for the reader's warnings, so they must be taken from the options
  // before these are handed over.
  return call;
}

void attach_recording(CallOptions& options, std::string call_id,
                      std::shared_ptr<Recorder> recorder) {
  // Copied here because the next statement moves `call_id` away. The attempt count starts at 0 and
  // is shared by copies made from now on.
  options.call_id = call_id;
  options.recorder = CallRecording{std::move(call_id), std::move(recorder),
                                   std::make_shared<std::atomic<std::uint32_t>>(0)};
}

json::Value call_options_to_value(const CallOptions& options) {
  return json::to_value(options);
}

std::string call_options_to_json(const CallOptions& options) {
  return json::to_text(options);
}

CallOptions clone_call_options(const CallOptions& options) {
  return options;
}

// The result refers to `options` or to the value in `merged`, so both must outlive its use.
// `options` must not be the value `merged` already holds, since emplace destroys that before
// copying.
const CallOptions& merge_body_overrides(const CallOptions& options,
                                        const std::optional<json::Value>& configured,
                                        std::optional<CallOptions>& merged) {
  if (!configured) return options;
  json::Value target = *configured;
  // Configured {"a":1,"b":2} patched with the call's {"b":null,"c":3} gives {"a":1,"c":3}.
  if (options.body_overrides) merge_json_patch(target, *options.body_overrides);
  merged.emplace(options);
  merged->body_overrides = std::move(target);
  return *merged;
}

json::Value reasoning_effort_to_value(ReasoningEffort effort) {
  return json::Value(display_reasoning_effort(effort));
}

}  // namespace qelvo::core
