/*
 * Turns a call's options into a chat-completions body and the warnings for what was left out of
 * it. The provider options are read and checked first, then the model's traits, the effort and the
 * reasoning mode are settled, because the message conversion, the token limit and the sampling
 * settings depend on them. The body is then written key by key, and the call's body overrides are
 * merged in last, so they win over what was computed. A failed read, check or message conversion
 * returns before the body is begun.
 */
#include "providers/chat_completions/request.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/types/merge_patch.hpp"
#include "provider_utils/adapter/call_settings.hpp"
#include "providers/chat_completions/convert.hpp"
#include "providers/chat_completions/detail/provider_options.hpp"
#include "providers/chat_completions/detail/response_format.hpp"
#include "providers/chat_completions/detail/tools.hpp"
#include "providers/chat_completions/model_id.hpp"

namespace qelvo::providers::chat_completions {

namespace {

using core::Warning;

// Ties an option to the body key it is written under, as the two can differ in more than case:
// "textVerbosity" goes out as "verbosity".
struct PassThrough {
  adapter::Key<adapter::KeyType::Any> option;
  std::string_view body_key;
};

// The options that are copied into the body unchanged (once their type is checked), in body
// order.
constexpr PassThrough kPassThrough[] = {
    {kChatCallKeys.key("logitBias"), "logit_bias"},
    {kChatCallKeys.key("user"), "user"},
    {kChatCallKeys.key("parallelToolCalls"), "parallel_tool_calls"},
    {kChatCallKeys.key("textVerbosity"), "verbosity"},
    {kChatCallKeys.key("store"), "store"},
    {kChatCallKeys.key("metadata"), "metadata"},
    {kChatCallKeys.key("prediction"), "prediction"},
    {kChatCallKeys.key("promptCacheKey"), "prompt_cache_key"},
    {kChatCallKeys.key("promptCacheRetention"), "prompt_cache_retention"},
    {kChatCallKeys.key("promptCacheOptions"), "prompt_cache_options"},
    {kChatCallKeys.key("safetyIdentifier"), "safety_identifier"},
    {kChatCallKeys.key("logprobs"), "logprobs"},
    {kChatCallKeys.key("topLogprobs"), "top_logprobs"},
};

// JSON has no form for NaN or infinity, so such a number is replaced by a default-constructed
// value; the caller still writes the key.
json::Value number(double value) {
  return std::isfinite(value) ? json::Value(value) : json::Value();
}

// The provider option wins over the call's general reasoning setting and is passed on as text,
// with no comparison to known levels here. When neither gives an effort, "reasoning_effort" is
// left out of the body.
std::optional<std::string> reasoning_effort_text(std::optional<std::string_view> option,
                                                 std::optional<core::ReasoningEffort> reasoning) {
  if (option) return std::string(*option);
  if (auto effort = core::requested_reasoning_effort(reasoning))
    return std::string(core::display_reasoning_effort(*effort));
  return std::nullopt;
}

// An explicit option wins even over the reasoning mode. Without one, a reasoning call uses the
// developer mode and any other call follows the model's trait, so turning on forceReasoning also
// changes how system messages are sent.
SystemMessageMode system_message_mode(std::optional<std::string_view> option, bool reasoning_mode,
                                      const OpenAIModelTraits& traits) {
  if (option) {
    if (*option == "developer") return SystemMessageMode::developer;
    if (*option == "remove") return SystemMessageMode::remove;
    return SystemMessageMode::system;  // the closed set's third value
  }
  return reasoning_mode ? SystemMessageMode::developer : traits.system_message_mode;
}

// "maxCompletionTokens" as a token count. Counts beyond 32 bits saturate: cutting them to their
// low bits would send an arbitrary small limit.
std::optional<std::uint32_t> max_completion_tokens(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // 5,000,000,000 becomes 4,294,967,295 here, where a bare cast would give 705,032,704.
  return static_cast<std::uint32_t>(*value < kMax ? *value : kMax);
}

}  // namespace

core::Result<ChatRequest> build_chat_completions_request(std::string_view model_id,
                                                         const core::CallOptions& options,
                                                         bool stream,
                                                         const ProviderProfile& profile,
                                                         std::string_view provider) {
  auto refused = [](core::CoreError error) -> core::Result<ChatRequest> {
    return std::unexpected(std::move(error));
  };
  // The steps below append here as they run, so moving a step also moves its warnings in the list
  // the caller gets. On an error return the list is discarded and only the error goes out.
  std::vector<Warning> warnings;
  core::Result<ChatOptions> read = read_chat_options(options.provider_options, profile, warnings);
  if (!read) return refused(std::move(read.error()));
  const ChatOptions& chat_options = *read;
  if (std::optional<core::CoreError> checked =
          check_chat_prompt_and_tools(options, profile, warnings))
    return refused(std::move(*checked));

  const OpenAIModelTraits traits = classify_openai_model(model_id);
  const std::optional<std::string> effort = reasoning_effort_text(
      chat_options.get(kChatCallKeys.string("reasoningEffort")), options.reasoning);
  // forceReasoning overrides the trait in both directions: true applies the reasoning rules to a
  // model not classed as one, false lifts them from a model that is.
  const bool reasoning_mode =
      chat_options.get(kChatCallKeys.boolean("forceReasoning")).value_or(traits.is_reasoning_model);
  const SystemMessageMode mode = system_message_mode(
      chat_options.get(kChatCallKeys.string("systemMessageMode")), reasoning_mode, traits);
  const std::optional<std::uint64_t> completion_tokens =
      chat_options.get(kChatCallKeys.count("maxCompletionTokens"));
  const std::optional<std::string_view> reasoning_format =
      chat_options.get(kChatCallKeys.string("reasoningFormat"));
  const std::optional<std::string_view> tier =
      chat_options.get(kChatCallKeys.string("serviceTier"));

  // The profile says the service's request declares no top_k (DeepSeek's and Groq's rows,
  // OpenAI's and Azure's own); the warning says so rather than leaving the reason to be guessed.
  if (options.top_k && !profile.supports_top_k)
    warnings.push_back(Warning::unsupported(
        "topK",
        fmt::format("{}'s chat-completions API has no top_k, so topK is not sent", provider)));
  // Top-k is a count of tokens, declared a whole number where a service takes it.
  const std::optional<std::uint32_t> top_k =
      profile.supports_top_k ? adapter::whole_top_k(options, provider, &warnings) : std::nullopt;
  // The settings only some endpoints take: given to another one, they are not sent.
  const std::pair<adapter::Key<adapter::KeyType::Any>, bool> endpoint_settings[] = {
      {kChatCallKeys.key("reasoningFormat"), profile.reasoning_format_option},
      {kChatCallKeys.key("structuredOutputs"), profile.structured_output_options},
      {kChatCallKeys.key("strictJsonSchema"), profile.structured_output_options}};
  // Being given is what counts, not the value: structuredOutputs set to false still draws the
  // warning on an endpoint that does not take it.
  for (const auto& [key, taken] : endpoint_settings)
    if (!taken && chat_options.get(key) != nullptr)
      warnings.push_back(Warning::unsupported(
          std::string(key.name),
          fmt::format("{} is sent only to the endpoints that take it, and this one does not",
                      key.name)));

  core::Result<json::Array> messages =
      convert_chat_messages(options.prompt, mode, profile, provider, &warnings);
  if (!messages) return std::unexpected(std::move(messages.error()));

  json::Object body;
  body.push_back("model", json::Value(model_id));
  body.push_back("messages", json::Value(std::move(*messages)));
  if (stream) {
    body.push_back("stream", true);
    // A chat-completions stream reports its token usage only when asked to through this object; a
    // profile without support for it gets "stream" alone.
    if (profile.supports_stream_options) {
      json::Object stream_options;
      stream_options.push_back("include_usage", true);
      body.push_back("stream_options", json::Value(std::move(stream_options)));
    }
  }
  if (top_k) body.push_back("top_k", *top_k);

  // The profile can pin the name of the limit; with no key, or some other one, the reasoning mode
  // picks it. Unpinned, a limit of 500 is sent as "max_completion_tokens" for a reasoning call and
  // as "max_tokens" for any other.
  const std::optional<std::string>& key = profile.max_tokens_key;
  if (options.max_output_tokens) {
    std::string_view limit_key;
    if (key == "max_tokens" || key == "max_completion_tokens")
      limit_key = *key;
    else
      limit_key = reasoning_mode ? "max_completion_tokens" : "max_tokens";
    body.set(std::string(limit_key), *options.max_output_tokens);
  }
  // An absent key compares unequal, so only a profile pinned to "max_tokens" skips this. It must
  // follow the block above: in an unpinned reasoning call with maxOutputTokens 500 and
  // maxCompletionTokens 800, both write the same key and 800 stands. In an unpinned call outside
  // reasoning mode the body carries both limits, each under its own key.
  if (key != "max_tokens") {
    if (auto tokens = max_completion_tokens(completion_tokens))
      body.set("max_completion_tokens", *tokens);
  }

  // Copies, because `options` is const and the rules below clear what the model does not take;
  // whatever is still set afterwards is written to the body.
  std::optional<double> temperature = options.temperature;
  std::optional<double> top_p = options.top_p;
  std::optional<double> frequency_penalty = options.frequency_penalty;
  std::optional<double> presence_penalty = options.presence_penalty;
  if (reasoning_mode) {
    // Temperature and top_p survive reasoning mode only if the effort is exactly "none" and the
    // model's traits allow them. An effort that was not given does not count as "none".
    const bool keep_sampling = effort == "none" && traits.supports_non_reasoning_parameters;
    if (!keep_sampling) {
      if (temperature) {
        temperature.reset();
        warnings.push_back(Warning::unsupported(
            "temperature", "temperature is not supported for reasoning models"));
      }
      if (top_p) {
        top_p.reset();
        warnings.push_back(
            Warning::unsupported("topP", "topP is not supported for reasoning models"));
      }
    }
    // The penalties go whatever the effort: a call with effort "none" may keep its temperature and
    // still lose both of these.
    if (frequency_penalty) {
      frequency_penalty.reset();
      warnings.push_back(Warning::unsupported(
          "frequencyPenalty", "frequencyPenalty is not supported for reasoning models"));
    }
    if (presence_penalty) {
      presence_penalty.reset();
      warnings.push_back(Warning::unsupported(
          "presencePenalty", "presencePenalty is not supported for reasoning models"));
    }
  } else if (temperature && (model_id.starts_with("gpt-4o-search-preview") ||
                             model_id.starts_with("gpt-4o-mini-search-preview"))) {
    // The match is by prefix, so longer ids that begin this way are covered too. Only temperature
    // is dropped; top_p and the penalties stay. With forceReasoning on, the branch above applies
    // instead.
    temperature.reset();
    warnings.push_back(Warning::unsupported(
        "temperature",
        "temperature is not supported for the search preview models and has been removed."));
  }
  if (temperature) body.push_back("temperature", number(*temperature));
  if (top_p) body.push_back("top_p", number(*top_p));
  if (frequency_penalty) body.push_back("frequency_penalty", number(*frequency_penalty));
  if (presence_penalty) body.push_back("presence_penalty", number(*presence_penalty));
  if (options.stop_sequences) {
    json::Array stop;
    stop.reserve(options.stop_sequences->size());
    for (const std::string& sequence : *options.stop_sequences)
      stop.emplace_back(sequence);
    body.push_back("stop", json::Value(std::move(stop)));
  }
  if (options.seed) body.push_back("seed", *options.seed);

  PreparedResponseFormat format =
      build_response_format(options.response_format, profile, chat_options);
  // Value and warning are independent, and both are set when a schema is reduced to plain JSON
  // mode.
  if (format.value) body.push_back("response_format", std::move(*format.value));
  if (format.warning) warnings.push_back(std::move(*format.warning));

  for (const PassThrough& pass : kPassThrough)
    if (const json::Value* value = chat_options.get(pass.option))
      body.push_back(std::string(pass.body_key), *value);
  // Where the profile does not take this setting, its warning was already added with the other
  // endpoint settings.
  if (profile.reasoning_format_option && reasoning_format)
    body.push_back("reasoning_format", *reasoning_format);
  if (effort) body.push_back("reasoning_effort", *effort);

  // A profile that takes the tier as given skips the model checks. Otherwise "flex" and "priority"
  // each need the matching trait, or the key is left out with a warning; any other text, such as
  // "auto", is passed on for every model.
  if (tier) {
    const std::string_view text = *tier;
    if (profile.service_tier_as_given) {
      body.push_back("service_tier", text);
    } else if (text == "flex" && !traits.supports_flex_processing) {
      warnings.push_back(Warning::unsupported(
          "serviceTier", "flex processing is only available for o3, o4-mini, and gpt-5 models"));
    } else if (text == "priority" && !traits.supports_priority_processing) {
      warnings.push_back(Warning::unsupported(
          "serviceTier",
          "priority processing is only available for supported models (gpt-4, gpt-5, "
          "gpt-5-mini, o3, o4-mini) and requires Enterprise access. gpt-5-nano is not "
          "supported"));
    } else {
      body.push_back("service_tier", text);
    }
  }

  PreparedTools tools =
      prepare_chat_tools(options.tools, options.tool_choice, profile, model_id, provider);
  if (tools.tools) body.push_back("tools", std::move(*tools.tools));
  if (tools.tool_choice) body.push_back("tool_choice", std::move(*tools.tool_choice));
  // Moved to the end of the list, which keeps the warnings in the order the settings were dropped.
  for (Warning& warning : tools.warnings)
    warnings.push_back(std::move(warning));

  ChatRequest request{json::Value(std::move(body)), std::move(warnings)};
  // This has to come after the last key is written, or a later write could undo an override. By
  // the merge-patch rules {"seed": 7} replaces the seed and {"seed": null} removes it. The
  // warnings are not revisited, so one may say topK is not sent although an override put "top_k"
  // in the body.
  if (options.body_overrides) core::merge_json_patch(request.body, *options.body_overrides);
  return request;
}

}  // namespace qelvo::providers::chat_completions
