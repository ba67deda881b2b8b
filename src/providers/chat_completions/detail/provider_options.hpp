#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/tool.hpp"
#include "provider_utils/adapter/provider_options.hpp"

namespace qelvo::providers::chat_completions {

// Every key the protocol reads under an endpoint's own member and under "openai" (some only for
// the profiles that say so); any other one given there is warned about. "stream_options" is the
// generation core's, for the streams in OpenAI's chunk shape.
inline constexpr auto kChatOptionKeys = adapter::option_keys(
    "reasoningEffort", "forceReasoning", "systemMessageMode", "maxCompletionTokens",
    "reasoningFormat", "serviceTier", "structuredOutputs", "strictJsonSchema", "logitBias", "user",
    "parallelToolCalls", "textVerbosity", "store", "metadata", "prediction", "promptCacheKey",
    "promptCacheRetention", "promptCacheOptions", "safetyIdentifier", "logprobs", "topLogprobs",
    "stream_options");

// One provider-specific setting of a call, looked up by its exact (camelCase) name: under
// `first_member` when given (the endpoint's own member), then under "openai". A member that is not
// an object holds no keys. A JSON null is found like any other value. Returns null when the
// setting is absent; the pointer lives as long as `provider_options`.
[[nodiscard]] const json::Value* find_chat_option(
    const std::optional<core::ProviderOptionsMap>& provider_options,
    const std::optional<std::string>& first_member, std::string_view key) noexcept;

}  // namespace qelvo::providers::chat_completions
