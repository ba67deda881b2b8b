#include "providers/chat_completions/detail/provider_options.hpp"

namespace qelvo::providers::chat_completions {

namespace {
const json::Value* find_in(const core::ProviderOptionsMap& options, std::string_view provider,
                           std::string_view key) noexcept {
  auto it = options.find(provider);
  if (it == options.end()) return nullptr;
  return it->second.find(key);  // null for a member that is not an object
}
}  // namespace

const json::Value* find_chat_option(const std::optional<core::ProviderOptionsMap>& provider_options,
                                    const std::optional<std::string>& first_member,
                                    std::string_view key) noexcept {
  if (!provider_options) return nullptr;
  if (first_member) {
    if (const json::Value* value = find_in(*provider_options, *first_member, key)) return value;
  }
  return find_in(*provider_options, "openai", key);
}

}  // namespace qelvo::providers::chat_completions
