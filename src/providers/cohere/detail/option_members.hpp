#pragma once
// The keys Cohere's chat reads under "cohere" of the call's, a message's, a part's and a tool's
// provider options, with their types (adapter/member_table.hpp). The embedding and rerank calls
// read their own keys (detail/media_members.hpp).

#include <string_view>

#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::cohere {

inline constexpr std::string_view kCohereMember = "cohere";

inline constexpr std::string_view kThinkingTypes[] = {"enabled", "disabled"};
// "thinking": {"type", "tokenBudget"}, sent in Cohere's key names.
inline constexpr auto kCohereThinkingKeys = adapter::member_table(
    adapter::keys::one_of("type", kThinkingTypes), adapter::keys::count("tokenBudget"));

inline constexpr auto kCohereChatKeys = adapter::member_table(
    adapter::keys::record("thinking", kCohereThinkingKeys), adapter::keys::boolean("logprobs"));

inline constexpr adapter::MemberSource kCohereNoMembers[] = {{kCohereMember, adapter::kNoKeys}};

// A part's: "toolPlan", true on the text of an assistant message that a Cohere answer gave as its
// tool plan (the metadata it was read with), which goes back as the message's "tool_plan".
inline constexpr auto kCoherePartKeys = adapter::member_table(adapter::keys::boolean("toolPlan"));
inline constexpr adapter::MemberSource kCoherePartMembers[] = {{kCohereMember, kCoherePartKeys}};

}  // namespace qelvo::providers::cohere
