#include "providers/chat_completions/request.hpp"

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/types/merge_patch.hpp"
#include "providers/chat_completions/convert.hpp"
#include "providers/chat_completions/detail/provider_options.hpp"
#include "providers/chat_completions/detail/response_format.hpp"
#include "providers/chat_completions/detail/tools.hpp"
#include "providers/chat_completions/model_id.hpp"

namespace qelvo::providers::chat_completions {

namespace {

using core::Warning;

// The type a passed-through option must have, as the endpoint's API takes it.
enum class Kind { any, string, boolean, count, object };

struct PassThrough {
  std::string_view option;
  std::string_view body_key;
  Kind kind;
};

// The options that are copied into the body unchanged, in body order.
constexpr PassThrough kPassThrough[] = {
    {kChatOptionKeys.key("logitBias"), "logit_bias", Kind::object},
    {kChatOptionKeys.key("user"), "user", Kind::string},
    {kChatOptionKeys.key("parallelToolCalls"), "parallel_tool_calls", Kind::boolean},
    {kChatOptionKeys.key("textVerbosity"), "verbosity", Kind::string},
    {kChatOptionKeys.key("store"), "store", Kind::boolean},
    {kChatOptionKeys.key("metadata"), "metadata", Kind::object},
    {kChatOptionKeys.key("prediction"), "prediction", Kind::object},
    {kChatOptionKeys.key("promptCacheKey"), "prompt_cache_key", Kind::string},
    {kChatOptionKeys.key("promptCacheRetention"), "prompt_cache_retention", Kind::string},
    {kChatOptionKeys.key("promptCacheOptions"), "prompt_cache_options", Kind::any},
    {kChatOptionKeys.key("safetyIdentifier"), "safety_identifier", Kind::string},
    {kChatOptionKeys.key("logprobs"), "logprobs", Kind::boolean},
    {kChatOptionKeys.key("topLogprobs"), "top_logprobs", Kind::count},
};

// The option's value once its type is checked; null when absent.
core::Result<const json::Value*> checked(const ChatOptions& options, std::string_view key,
                                         Kind kind) {
  auto fail = [](core::CoreError error) -> core::Result<const json::Value*> {
    return std::unexpected(std::move(error));
  };
  switch (kind) {
    case Kind::any:
      break;
    case Kind::string:
      if (auto read = options.string(key); !read) return fail(std::move(read.error()));
      break;
    case Kind::boolean:
      if (auto read = options.boolean(key); !read) return fail(std::move(read.error()));
      break;
    case Kind::count:
      if (auto read = options.count(key); !read) return fail(std::move(read.error()));
      break;
    case Kind::object:
      if (auto read = options.object(key); !read) return fail(std::move(read.error()));
      break;
  }
  return options.any(key);
}

json::Value number(double value) {
  return std::isfinite(value) ? json::Value(value) : json::Value();
}

std::optional<std::string> reasoning_effort_text(std::optional<std::string_view> option,
                                                 std::optional<core::ReasoningEffort> reasoning) {
  if (option) return std::string(*option);
  if (auto effort = core::requested_reasoning_effort(reasoning))
    return std::string(core::display_reasoning_effort(*effort));
  return std::nullopt;
}

SystemMessageMode system_message_mode(std::optional<std::string_view> option, bool reasoning_mode,
                                      const OpenAIModelTraits& traits) {
  if (option) {
    if (*option == "developer") return SystemMessageMode::developer;
    if (*option == "remove") return SystemMessageMode::remove;
    return SystemMessageMode::system;
  }
  return reasoning_mode ? SystemMessageMode::developer : traits.system_message_mode;
}

// "maxCompletionTokens" as a token count. Counts beyond 32 bits saturate: cutting them to their
// low bits would send an arbitrary small limit.
std::optional<std::uint32_t> max_completion_tokens(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(*value < kMax ? *value : kMax);
}

}  // namespace

core::Result<ChatRequest> build_chat_completions_request(std::string_view model_id,
                                                         const core::CallOptions& options,
                                                         bool stream,
                                                         const ProviderProfile& profile,
                                                         std::string_view provider) {
  const ChatOptions chat_options(options.provider_options, profile);
  auto refused = [](core::CoreError error) -> core::Result<ChatRequest> {
    return std::unexpected(std::move(error));
  };
  std::vector<Warning> warnings;

  const OpenAIModelTraits traits = classify_openai_model(model_id);
  auto effort_option = chat_options.string(kChatOptionKeys.key("reasoningEffort"));
  if (!effort_option) return refused(std::move(effort_option.error()));
  const std::optional<std::string> effort =
      reasoning_effort_text(*effort_option, options.reasoning);
  auto force_reasoning = chat_options.boolean(kChatOptionKeys.key("forceReasoning"));
  if (!force_reasoning) return refused(std::move(force_reasoning.error()));
  const bool reasoning_mode = force_reasoning->value_or(traits.is_reasoning_model);
  auto mode_option = chat_options.string(kChatOptionKeys.key("systemMessageMode"));
  if (!mode_option) return refused(std::move(mode_option.error()));
  const SystemMessageMode mode = system_message_mode(*mode_option, reasoning_mode, traits);
  auto completion_tokens = chat_options.count(kChatOptionKeys.key("maxCompletionTokens"));
  if (!completion_tokens) return refused(std::move(completion_tokens.error()));
  auto reasoning_format =
      checked(chat_options, kChatOptionKeys.key("reasoningFormat"), Kind::string);
  if (!reasoning_format) return refused(std::move(reasoning_format.error()));
  auto tier = chat_options.string(kChatOptionKeys.key("serviceTier"));
  if (!tier) return refused(std::move(tier.error()));
  const json::Value* passed[std::size(kPassThrough)] = {};
  for (std::size_t i = 0; i < std::size(kPassThrough); ++i) {
    auto value = checked(chat_options, kPassThrough[i].option, kPassThrough[i].kind);
    if (!value) return refused(std::move(value.error()));
    passed[i] = *value;
  }

  if (options.top_k && !profile.supports_top_k) warnings.push_back(Warning::unsupported("topK"));
  chat_options.warn_unknown(warnings);

  core::Result<json::Array> messages =
      convert_chat_messages(options.prompt, mode, profile, provider, &warnings);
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
    if (auto tokens = max_completion_tokens(*completion_tokens))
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

  core::Result<PreparedResponseFormat> format =
      build_response_format(options.response_format, profile, chat_options);
  if (!format) return refused(std::move(format.error()));
  if (format->value) body.push_back("response_format", std::move(*format->value));
  if (format->warning) warnings.push_back(std::move(*format->warning));

  for (std::size_t i = 0; i < std::size(kPassThrough); ++i)
    if (passed[i] != nullptr) body.push_back(std::string(kPassThrough[i].body_key), *passed[i]);
  if (profile.reasoning_format_option && *reasoning_format != nullptr)
    body.push_back("reasoning_format", **reasoning_format);
  if (effort) body.push_back("reasoning_effort", *effort);

  if (*tier) {
    const std::string_view text = **tier;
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
  for (Warning& warning : tools.warnings)
    warnings.push_back(std::move(warning));

  ChatRequest request{json::Value(std::move(body)), std::move(warnings)};
  if (options.body_overrides) core::merge_json_patch(request.body, *options.body_overrides);
  return request;
}

}  // namespace qelvo::providers::chat_completions
