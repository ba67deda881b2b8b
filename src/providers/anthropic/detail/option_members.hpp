#pragma once
// The keys Anthropic reads under "anthropic" of the call's, a message's, a part's and a function
// tool's provider options, with their types (adapter/member_table.hpp). The closed sets are those
// of the Messages API as its SDK types them.

#include <string_view>

#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::anthropic {

inline constexpr std::string_view kAnthropicMember = "anthropic";

inline constexpr std::string_view kThinkingTypes[] = {"enabled", "adaptive", "disabled"};
inline constexpr std::string_view kThinkingDisplays[] = {"summarized", "omitted"};
// "thinking": {"type", "budgetTokens" (with "enabled"), "display"}.
inline constexpr auto kThinkingKeys = adapter::member_table(
    adapter::keys::one_of("type", kThinkingTypes), adapter::keys::count("budgetTokens"),
    adapter::keys::one_of("display", kThinkingDisplays));

inline constexpr std::string_view kEfforts[] = {"low", "medium", "high", "xhigh", "max"};

inline constexpr std::string_view kMcpServerTypes[] = {"url"};
inline constexpr auto kMcpToolConfigurationKeys =
    adapter::member_table(adapter::keys::array("allowedTools"), adapter::keys::boolean("enabled"));
// One of "mcpServers": a server is named, typed and addressed.
inline constexpr auto kMcpServerKeys = adapter::member_table(
    adapter::keys::one_of("type", kMcpServerTypes).required(),
    adapter::keys::string("name").required(), adapter::keys::string("url").required(),
    adapter::keys::string("authorizationToken"),
    adapter::keys::record("toolConfiguration", kMcpToolConfigurationKeys));

inline constexpr std::string_view kSkillTypes[] = {"anthropic", "custom"};
inline constexpr std::string_view kAnthropicSkill[] = {"anthropic"};
inline constexpr std::string_view kCustomSkill[] = {"custom"};
// One of "container"."skills": an Anthropic skill is named by "skillId", a custom skill by its
// file's reference, "providerReference"."anthropic".
inline constexpr auto kSkillKeys = adapter::member_table(
    adapter::keys::one_of("type", kSkillTypes).required(),
    adapter::keys::string("skillId").required_when("type", kAnthropicSkill),
    adapter::keys::string("version"),
    adapter::keys::object("providerReference").required_when("type", kCustomSkill));
inline constexpr auto kContainerKeys = adapter::member_table(
    adapter::keys::string("id"), adapter::keys::records("skills", kSkillKeys));

inline constexpr auto kAnthropicCallKeys = adapter::member_table(
    adapter::keys::record("thinking", kThinkingKeys), adapter::keys::one_of("effort", kEfforts),
    adapter::keys::boolean("disableParallelToolUse"), adapter::keys::boolean("toolStreaming"),
    adapter::keys::records("mcpServers", kMcpServerKeys),
    adapter::keys::record("container", kContainerKeys));

// A message's cache breakpoint (put on its last part). "cacheControl" is read before
// "cache_control"; each value is sent as given.
inline constexpr auto kAnthropicMessageKeys = adapter::member_table(
    adapter::keys::object("cacheControl"), adapter::keys::object("cache_control"));

// A part's cache breakpoint, the reasoning sent back, the container upload of a file and the
// marks of an MCP call ("type": "mcp-tool-use", "serverName").
inline constexpr auto kAnthropicPartKeys = adapter::member_table(
    adapter::keys::object("cacheControl"), adapter::keys::object("cache_control"),
    adapter::keys::string("signature"), adapter::keys::string("redactedData"),
    adapter::keys::boolean("containerUpload"), adapter::keys::string("type"),
    adapter::keys::string("serverName"));

inline constexpr auto kAnthropicToolKeys = adapter::member_table(
    adapter::keys::boolean("eagerInputStreaming"), adapter::keys::boolean("deferLoading"),
    adapter::keys::array("allowedCallers"));

inline constexpr adapter::MemberSource kAnthropicMessageMembers[] = {
    {kAnthropicMember, kAnthropicMessageKeys}};
inline constexpr adapter::MemberSource kAnthropicPartMembers[] = {
    {kAnthropicMember, kAnthropicPartKeys}};

}  // namespace qelvo::providers::anthropic
