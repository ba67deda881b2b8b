#include "core/types/options.hpp"

#include <array>
#include <tuple>
#include <utility>
#include <variant>

#include "core/types/merge_patch.hpp"
#include "core/types/option_keys.hpp"

namespace qelvo::core {

namespace {

// The keys of a record's table, so that the keys warned about are exactly those it skips.
template <class T>
constexpr auto record_keys() {
  return std::apply(
      [](const auto&... fields) {
        return std::array<std::string_view, sizeof...(fields)>{fields.name...};
      },
      json::Record<T>::fields);
}

constexpr auto kOptionKeys = record_keys<GenerateTextOptions>();
constexpr auto kTimeoutKeys = record_keys<TimeoutConfiguration>();

std::vector<Warning> unknown_option_keys(const json::Value& options) {
  std::vector<Warning> warnings;
  warn_unknown_keys(options, kOptionKeys, "", warnings);
  if (const json::Value* timeout = options.is_object() ? options.find("timeout") : nullptr)
    warn_unknown_keys(*timeout, kTimeoutKeys, "timeout.", warnings);
  return warnings;
}

}  // namespace

json::Expected<GenerateTextOptions> read_generate_text_options(std::string_view text) {
  std::vector<Warning> warnings;
  json::Expected<GenerateTextOptions> read = json::from_text<GenerateTextOptions>(
      text, [&](const json::Value& tree) { warnings = unknown_option_keys(tree); });
  if (read) read->warnings = std::move(warnings);
  return read;
}

json::Expected<std::optional<TimeoutConfiguration>> read_optional_timeout_configuration(
    json::Input in) {
  return json::read<std::optional<TimeoutConfiguration>>(in);
}

std::string_view display_reasoning_effort(ReasoningEffort effort) noexcept {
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
  call.reasoning = options.reasoning;
  call.body_overrides = std::move(options.body_overrides);
  call.max_retries = options.max_retries;
  call.timeout = options.timeout;
  call.session_id = std::move(options.session_id);
  call.include_raw_chunks = options.include_raw_chunks;
  call.abort_signal = std::move(options.abort_signal);
  return call;
}

void attach_recording(CallOptions& options, std::string call_id,
                      std::shared_ptr<Recorder> recorder) {
  options.call_id = call_id;
  options.recorder = CallRecording{std::move(call_id), std::move(recorder)};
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

const CallOptions& merge_body_overrides(const CallOptions& options,
                                        const std::optional<json::Value>& configured,
                                        std::optional<CallOptions>& merged) {
  if (!configured) return options;
  json::Value target = *configured;
  if (options.body_overrides) merge_json_patch(target, *options.body_overrides);
  merged.emplace(options);
  merged->body_overrides = std::move(target);
  return *merged;
}

json::Value reasoning_effort_to_value(ReasoningEffort effort) {
  return json::Value(display_reasoning_effort(effort));
}

}  // namespace qelvo::core
