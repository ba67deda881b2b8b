#include "providers/chat_completions/detail/provider_options.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qelvo::providers::chat_completions {

std::vector<std::string_view> chat_option_members(const ProviderProfile& profile) {
  std::vector<std::string_view> out;
  if (profile.provider_options_key) out.push_back(*profile.provider_options_key);
  if (profile.reads_openai_options &&
      std::find(out.begin(), out.end(), kOpenAIOptionsMember) == out.end())
    out.push_back(kOpenAIOptionsMember);
  return out;
}

ChatOptions::ChatOptions(const std::optional<core::ProviderOptionsMap>& provider_options,
                         const ProviderProfile& profile)
    : provider_options_(provider_options), names_(chat_option_members(profile)) {
  members_.reserve(names_.size() + 1);
  for (std::string_view name : names_)
    members_.emplace_back(adapter::provider_member(provider_options, name),
                          fmt::format("provider_options.{}.", name));
  // Read when no member holds a key: it holds none.
  members_.emplace_back(nullptr, std::string());
}

const adapter::OptionMember& ChatOptions::holder(std::string_view key) const {
  for (const adapter::OptionMember& member : members_)
    if (member.any(key) != nullptr) return member;
  return members_.back();
}

ChatOptions::Read<std::string_view> ChatOptions::string(std::string_view key) const {
  return holder(key).string(key);
}

ChatOptions::Read<bool> ChatOptions::boolean(std::string_view key) const {
  return holder(key).boolean(key);
}

ChatOptions::Read<std::uint64_t> ChatOptions::count(std::string_view key) const {
  return holder(key).count(key);
}

ChatOptions::Read<const json::Value*> ChatOptions::object(std::string_view key) const {
  return holder(key).object(key);
}

const json::Value* ChatOptions::any(std::string_view key) const {
  return holder(key).any(key);
}

void ChatOptions::warn_unknown(std::vector<core::Warning>& warnings) const {
  for (std::string_view name : names_)
    adapter::warn_unknown_provider_options(provider_options_, name, kChatOptionKeys.all(),
                                           warnings);
}

}  // namespace qelvo::providers::chat_completions
