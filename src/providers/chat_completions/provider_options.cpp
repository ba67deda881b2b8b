/*
 * Works out which provider-options members hold the settings of a chat call, its messages, parts
 * and tools, and has the adapter read or check them there. The call, check and part lookups all
 * take their member list from one helper fed by the profile, so they agree on names and order and
 * differ only in the key tables they pass.
 */
#include "providers/chat_completions/detail/provider_options.hpp"

namespace qelvo::providers::chat_completions {

namespace {

// The members a call's settings are read from, in the order they are looked up, with the table
// of each at the level read (`own` for the endpoint's member, `openai` for "openai").
std::vector<adapter::MemberSource> chat_option_members(const ProviderProfile& profile,
                                                       adapter::MemberKeys own,
                                                       adapter::MemberKeys openai) {
  std::vector<adapter::MemberSource> out;
  // An endpoint whose own member is "openai" gets one entry, not two: the first test skips it and
  // the second adds it with the `openai` table, even if `reads_openai_options` is false. An own
  // key "mistral" with that flag set gives "mistral", then "openai"; no key and no flag give an
  // empty list.
  const bool own_is_openai = profile.provider_options_key == kOpenAIOptionsMember;
  if (profile.provider_options_key && !own_is_openai)
    out.push_back({*profile.provider_options_key, own});
  if (profile.reads_openai_options || own_is_openai) out.push_back({kOpenAIOptionsMember, openai});
  return out;
}

}  // namespace

core::Result<ChatOptions> read_chat_options(
    const std::optional<core::ProviderOptionsMap>& provider_options, const ProviderProfile& profile,
    std::vector<core::Warning>& warnings) {
  const std::vector<adapter::MemberSource> sources =
      chat_option_members(profile, kEndpointCallKeys, kChatCallKeys);
  return adapter::read_member(provider_options, sources, "", warnings);
}

std::optional<core::CoreError> check_chat_prompt_and_tools(const core::CallOptions& options,
                                                           const ProviderProfile& profile,
                                                           std::vector<core::Warning>& warnings) {
  // Messages use one key table under either member, while parts have a separate table for the
  // endpoint's own member.
  const std::vector<adapter::MemberSource> messages =
      chat_option_members(profile, kChatMessageKeys, kChatMessageKeys);
  const std::vector<adapter::MemberSource> parts =
      chat_option_members(profile, kEndpointPartKeys, kChatPartKeys);
  return adapter::check_prompt_and_tool_members(
      options, {messages, parts}, chat_option_members(profile, kChatToolKeys, kChatToolKeys),
      warnings);
}

adapter::Member chat_part_options(const std::optional<json::Value>& provider_options,
                                  const ProviderProfile& profile) {
  return adapter::prompt_member(provider_options,
                                chat_option_members(profile, kEndpointPartKeys, kChatPartKeys));
}

}  // namespace qelvo::providers::chat_completions
