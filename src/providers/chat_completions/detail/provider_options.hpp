#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::chat_completions {

// The member that callers of OpenAI's own SDKs put these settings under.
inline constexpr std::string_view kOpenAIOptionsMember = "openai";

// The closed sets of OpenAI's chat-completions API, as its SDK types them.
inline constexpr std::string_view kReasoningEfforts[] = {"none", "minimal", "low", "medium",
                                                         "high", "xhigh",   "max"};
inline constexpr std::string_view kServiceTiers[] = {"auto",  "default",  "flex",
                                                     "scale", "priority", "fast"};
inline constexpr std::string_view kVerbosities[] = {"low", "medium", "high"};
inline constexpr std::string_view kCacheRetentions[] = {"in_memory", "24h"};
inline constexpr std::string_view kImageDetails[] = {"auto", "low", "high", "original"};
// qelvo's own: how the system message goes out.
inline constexpr std::string_view kSystemMessageModes[] = {"system", "developer", "remove"};

// What `stream_text_as_openai` reads for its chunks ("include_usage", "include_reasoning").
inline constexpr auto kStreamOptionKeys = adapter::member_table(
    adapter::keys::boolean("include_usage"), adapter::keys::boolean("include_reasoning"));

// Every key the protocol reads under "openai" and under an endpoint's own member: the settings
// sent in the body ("reasoningFormat", "structuredOutputs" and "strictJsonSchema" only to the
// endpoints whose profile takes them, with a warning elsewhere) and "stream_options".
inline constexpr auto kChatCallKeys = adapter::member_table(
    adapter::keys::one_of("reasoningEffort", kReasoningEfforts),
    adapter::keys::boolean("forceReasoning"),
    adapter::keys::one_of("systemMessageMode", kSystemMessageModes),
    adapter::keys::count("maxCompletionTokens"), adapter::keys::string("reasoningFormat"),
    adapter::keys::one_of("serviceTier", kServiceTiers),
    adapter::keys::boolean("structuredOutputs"), adapter::keys::boolean("strictJsonSchema"),
    adapter::keys::object("logitBias"), adapter::keys::string("user"),
    adapter::keys::boolean("parallelToolCalls"),
    adapter::keys::one_of("textVerbosity", kVerbosities), adapter::keys::boolean("store"),
    adapter::keys::object("metadata"), adapter::keys::object("prediction"),
    adapter::keys::string("promptCacheKey"),
    adapter::keys::one_of("promptCacheRetention", kCacheRetentions),
    adapter::keys::object("promptCacheOptions"), adapter::keys::string("safetyIdentifier"),
    adapter::keys::boolean("logprobs"), adapter::keys::count("topLogprobs"),
    adapter::keys::record("stream_options", kStreamOptionKeys));

// An endpoint's own member ("groq", "deepseek", ...) holds that endpoint's values of the settings
// OpenAI closes: only qelvo's own set stays closed there.
inline constexpr std::string_view kEndpointValueKeys[] = {"reasoningEffort", "serviceTier",
                                                          "textVerbosity", "promptCacheRetention"};
inline constexpr auto kEndpointCallKeys =
    adapter::with_open_sets(kChatCallKeys, kEndpointValueKeys);

// A part's prompt-cache breakpoint (sent as given) and an image's detail.
inline constexpr auto kChatPartKeys =
    adapter::member_table(adapter::keys::object("promptCacheBreakpoint"),
                          adapter::keys::one_of("imageDetail", kImageDetails));
inline constexpr std::string_view kEndpointPartValueKeys[] = {"imageDetail"};
inline constexpr auto kEndpointPartKeys =
    adapter::with_open_sets(kChatPartKeys, kEndpointPartValueKeys);

// Nothing is read under a message's or a function tool's member.
inline constexpr auto kChatMessageKeys = adapter::member_table();
inline constexpr auto kChatToolKeys = adapter::member_table();

// The call's provider-specific settings, read by their exact (camelCase) name and by type from
// the endpoint's own member (when its profile names one), then "openai" (when the profile reads
// it), each once and each with its table: a key is taken from the first member that holds it (null
// counts as absent). A member that is no object, or a value of the wrong type or outside its set,
// is refused naming its whole path; an unknown key is warned about.
using ChatOptions = adapter::Member;
[[nodiscard]] core::Result<ChatOptions> read_chat_options(
    const std::optional<core::ProviderOptionsMap>& provider_options, const ProviderProfile& profile,
    std::vector<core::Warning>& warnings);

// Checks the members of every message, part and function tool of a call, before its prompt is
// converted.
[[nodiscard]] std::optional<core::CoreError> check_chat_prompt_and_tools(
    const core::CallOptions& options, const ProviderProfile& profile,
    std::vector<core::Warning>& warnings);

// A part's settings (its cache breakpoint, an image's detail) from the same members as the call's,
// once the prompt is checked.
[[nodiscard]] adapter::Member chat_part_options(const std::optional<json::Value>& provider_options,
                                                const ProviderProfile& profile);

}  // namespace qelvo::providers::chat_completions
