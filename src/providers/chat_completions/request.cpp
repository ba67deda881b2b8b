#include "providers/chat_completions/request.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/json/write.hpp"
#include "core/types/merge_patch.hpp"
#include "providers/chat_completions/convert.hpp"
#include "providers/chat_completions/detail/provider_options.hpp"
#include "providers/chat_completions/detail/response_format.hpp"
#include "providers/chat_completions/detail/tools.hpp"
#include "providers/chat_completions/model_id.hpp"

namespace qelvo::providers::chat_completions {

namespace {

using core::Warning;

// The options that are copied into the body unchanged, in body order: (option, body key).
constexpr std::pair<std::string_view, std::string_view> kPassThrough[] = {
    {kChatOptionKeys.key("logitBias"), "logit_bias"},
    {kChatOptionKeys.key("user"), "user"},
    {kChatOptionKeys.key("parallelToolCalls"), "parallel_tool_calls"},
    {kChatOptionKeys.key("textVerbosity"), "verbosity"},
    {kChatOptionKeys.key("store"), "store"},
    {kChatOptionKeys.key("metadata"), "metadata"},
    {kChatOptionKeys.key("prediction"), "prediction"},
    {kChatOptionKeys.key("promptCacheKey"), "prompt_cache_key"},
    {kChatOptionKeys.key("promptCacheRetention"), "prompt_cache_retention"},
    {kChatOptionKeys.key("promptCacheOptions"), "prompt_cache_options"},
    {kChatOptionKeys.key("safetyIdentifier"), "safety_identifier"},
    {kChatOptionKeys.key("logprobs"), "logprobs"},
    {kChatOptionKeys.key("topLogprobs"), "top_logprobs"},
};

json::Value number(double value) {
  return std::isfinite(value) ? json::Value(value) : json::Value();
}

std::optional<std::string> reasoning_effort_text(const json::Value* option,
                                                 std::optional<core::ReasoningEffort> reasoning) {
  if (option != nullptr) return option->is_string() ? option->as_string() : json::write(*option);
  if (auto effort = core::requested_reasoning_effort(reasoning))
    return std::string(core::display_reasoning_effort(*effort));
  return std::nullopt;
}

SystemMessageMode system_message_mode(const json::Value* option, bool reasoning_mode,
                                      const OpenAIModelTraits& traits) {
  if (option != nullptr && option->is_string()) {
    const std::string& mode = option->as_string();
    if (mode == "developer") return SystemMessageMode::developer;
    if (mode == "remove") return SystemMessageMode::remove;
    return SystemMessageMode::system;
  }
  return reasoning_mode ? SystemMessageMode::developer : traits.system_message_mode;
}

// "maxCompletionTokens" as a token count. Counts beyond 32 bits saturate: cutting them to their
// low bits would send an arbitrary small limit.
std::optional<std::uint32_t> max_completion_tokens(const json::Value* option) {
  if (option == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> value = option->get_u64();
  if (!value) return std::nullopt;  // negative, fractional or not a number
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(*value < kMax ? *value : kMax);
}

}  // namespace

core::Result<ChatRequest> build_chat_completions_request(std::string_view model_id,
                                                         const core::CallOptions& options,
                                                         bool stream,
                                                         const ProviderProfile& profile,
                                                         std::string_view provider) {
  const std::optional<core::ProviderOptionsMap>& provider_options = options.provider_options;
  auto option = [&](std::string_view key) {
    return find_chat_option(provider_options, profile.provider_options_key, key);
  };
  std::vector<Warning> warnings;

  const OpenAIModelTraits traits = classify_openai_model(model_id);
  const std::optional<std::string> effort =
      reasoning_effort_text(option(kChatOptionKeys.key("reasoningEffort")), options.reasoning);
  const json::Value* force_reasoning = option(kChatOptionKeys.key("forceReasoning"));
  const bool reasoning_mode =
      force_reasoning == nullptr
          ? traits.is_reasoning_model
          : (force_reasoning->is_bool() ? force_reasoning->as_bool() : false);
  const SystemMessageMode mode =
      system_message_mode(option(kChatOptionKeys.key("systemMessageMode")), reasoning_mode, traits);

  if (options.top_k && !profile.supports_top_k) warnings.push_back(Warning::unsupported("topK"));
  if (profile.provider_options_key)
    adapter::warn_unknown_provider_options(provider_options, *profile.provider_options_key,
                                           kChatOptionKeys.all(), warnings);
  if (profile.provider_options_key != "openai")
    adapter::warn_unknown_provider_options(provider_options, "openai", kChatOptionKeys.all(),
                                           warnings);

  core::Result<json::Array> messages =
      convert_chat_messages(options.prompt, mode, profile, provider);
  if (!messages) return std::unexpected(std::move(messages.error()));

  json::Object body;
  body.push_back("model", json::Value(model_id));
  body.push_back("messages", json::Value(std::move(*messages)));
  if (stream) {
    body.push_back("stream", true);
    if (profile.supports_stream_options) {
      json::Object stream_options;
      stream_options.push_back("include_usage", true);
      body.push_back("stream_options", json::Value(std::move(stream_options)));
    }
  }
  if (options.top_k && profile.supports_top_k) body.push_back("top_k", number(*options.top_k));

  const std::optional<std::string>& key = profile.max_tokens_key;
  if (options.max_output_tokens) {
    std::string_view limit_key;
    if (key == "max_tokens" || key == "max_completion_tokens")
      limit_key = *key;
    else
      limit_key = reasoning_mode ? "max_completion_tokens" : "max_tokens";
    body.set(std::string(limit_key), *options.max_output_tokens);
  }
  if (key != "max_tokens") {
    if (auto tokens = max_completion_tokens(option(kChatOptionKeys.key("maxCompletionTokens"))))
      body.set("max_completion_tokens", *tokens);
  }

  std::optional<double> temperature = options.temperature;
  std::optional<double> top_p = options.top_p;
  std::optional<double> frequency_penalty = options.frequency_penalty;
  std::optional<double> presence_penalty = options.presence_penalty;
  if (reasoning_mode) {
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
      build_response_format(options.response_format, profile, provider_options);
  if (format.value) body.push_back("response_format", std::move(*format.value));
  if (format.warning) warnings.push_back(std::move(*format.warning));

  for (const auto& [name, body_key] : kPassThrough)
    if (const json::Value* value = option(name)) body.push_back(std::string(body_key), *value);
  if (profile.reasoning_format_option) {
    if (const json::Value* value = option(kChatOptionKeys.key("reasoningFormat")))
      body.push_back("reasoning_format", *value);
  }
  if (effort) body.push_back("reasoning_effort", *effort);

  if (const json::Value* tier = option(kChatOptionKeys.key("serviceTier"))) {
    if (profile.service_tier_as_given) {
      body.push_back("service_tier", *tier);
    } else if (tier->is_string()) {
      const std::string& text = tier->as_string();
      if (text == "flex" && !traits.supports_flex_processing) {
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
  }

  PreparedTools tools = prepare_chat_tools(options.tools, options.tool_choice, profile, model_id);
  if (tools.tools) body.push_back("tools", std::move(*tools.tools));
  if (tools.tool_choice) body.push_back("tool_choice", std::move(*tools.tool_choice));
  for (Warning& warning : tools.warnings)
    warnings.push_back(std::move(warning));

  ChatRequest request{json::Value(std::move(body)), std::move(warnings)};
  if (options.body_overrides) core::merge_json_patch(request.body, *options.body_overrides);
  return request;
}

}  // namespace qelvo::providers::chat_completions
