#include "providers/chat_completions/detail/provider_options.hpp"

#include <utility>

namespace qelvo::providers::chat_completions {

namespace {
const json::Value* find_in(const core::ProviderOptionsMap& options, std::string_view provider,
                           std::string_view key) noexcept {
  auto it = options.find(provider);
  if (it == options.end()) return nullptr;
  return it->second.find(key);  // null for a member that is not an object
}
}  // namespace

const json::Value* get_openai_provider_option(
    const std::optional<core::ProviderOptionsMap>& provider_options, std::string_view provider_name,
    std::string_view key) noexcept {
  if (!provider_options) return nullptr;
  if (provider_name == "groq") {
    if (const json::Value* value = find_in(*provider_options, "groq", key)) return value;
  }
  return find_in(*provider_options, "openai", key);
}

std::optional<json::Value> remove_json_key(json::Object& object, std::string_view key) {
  const std::size_t index = object.index_of(key);
  if (index == json::Object::npos) return std::nullopt;
  json::Value removed = std::move(object.member(index).value);
  object.erase_at(index);
  return removed;
}

}  // namespace qelvo::providers::chat_completions
