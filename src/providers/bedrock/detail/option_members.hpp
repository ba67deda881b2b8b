#pragma once
// The keys Bedrock reads under "bedrock" of the call's provider options and under "bedrock" (or,
// for a prompt part, "amazonBedrock") of a message's, a part's and a tool's, with their types
// (adapter/member_table.hpp).

#include <string_view>

#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::bedrock::detail {

inline constexpr std::string_view kBedrockMember = "bedrock";

inline constexpr std::string_view kReasoningTypes[] = {"enabled", "disabled"};
// "reasoningConfig": thinking with a budget, or none (whatever `reasoning` asks).
inline constexpr auto kReasoningConfigKeys = adapter::member_table(
    adapter::keys::one_of("type", kReasoningTypes), adapter::keys::count("budgetTokens"));

inline constexpr auto kBedrockCallKeys =
    adapter::member_table(adapter::keys::record("reasoningConfig", kReasoningConfigKeys),
                          adapter::keys::object("additionalModelRequestFields"));

inline constexpr auto kCitationsKeys = adapter::member_table(adapter::keys::boolean("enabled"));

// A part's cache point (sent as given) and citations, the reasoning sent back, and what a system
// tool's call and result carry back ("type", "status", "content").
inline constexpr auto kBedrockPartKeys = adapter::member_table(
    adapter::keys::object("cachePoint"), adapter::keys::record("citations", kCitationsKeys),
    adapter::keys::string("signature"), adapter::keys::string("redactedData"),
    adapter::keys::string("type"), adapter::keys::string("status"),
    adapter::keys::array("content"));

// A part's settings are read under "bedrock" first, then "amazonBedrock" (the id its answers file
// their metadata under).
inline constexpr adapter::MemberSource kBedrockPartMembers[] = {
    {kBedrockMember, kBedrockPartKeys}, {"amazonBedrock", kBedrockPartKeys}};
inline constexpr adapter::MemberSource kBedrockMessageMembers[] = {
    {kBedrockMember, adapter::kNoKeys}, {"amazonBedrock", adapter::kNoKeys}};
inline constexpr adapter::MemberSource kBedrockToolMembers[] = {{kBedrockMember, adapter::kNoKeys}};

}  // namespace qelvo::providers::bedrock::detail
