#include "provider_utils/adapter/provider_options.hpp"

#include <fmt/format.h>

#include "core/types/option_keys.hpp"

namespace qelvo::adapter {

void warn_unknown_provider_options(const std::optional<core::ProviderOptionsMap>& provider_options,
                                   std::string_view provider,
                                   std::span<const std::string_view> known,
                                   std::vector<core::Warning>& warnings) {
  if (const json::Value* member = provider_member(provider_options, provider))
    core::warn_unknown_keys(*member, known, fmt::format("provider_options.{}.", provider),
                            warnings);
}

const json::Value* provider_member(const std::optional<json::Value>& provider_options,
                                   std::string_view provider) {
  if (!provider_options) return nullptr;
  const json::Value* member = provider_options->find(provider);
  return member != nullptr && member->is_object() ? member : nullptr;
}

const json::Value* provider_member(const core::ProviderOptionsMap& provider_options,
                                   std::string_view provider) {
  const auto found = provider_options.find(provider);
  if (found == provider_options.end() || !found->second.is_object()) return nullptr;
  return &found->second;
}

const json::Value* provider_member(const std::optional<core::ProviderOptionsMap>& provider_options,
                                   std::string_view provider) {
  return provider_options ? provider_member(*provider_options, provider) : nullptr;
}

namespace {

std::string no_reference_for(const json::Value& reference, std::string_view provider) {
  std::string available;
  if (reference.is_object()) {
    for (const json::Member& member : reference.as_object()) {
      if (!available.empty()) available += ", ";
      available += member.key;
    }
  }
  return fmt::format("No provider reference found for provider '{}'. Available providers: {}",
                     provider, available);
}

}  // namespace

std::expected<const json::Value*, std::string> provider_reference(const json::Value& reference,
                                                                  std::string_view provider) {
  if (const json::Value* id = reference.find(provider)) return id;
  return std::unexpected(no_reference_for(reference, provider));
}

std::expected<std::string_view, std::string> provider_file_id(const json::Value& reference,
                                                              std::string_view provider) {
  const json::Value* id = reference.find(provider);
  if (id != nullptr && id->is_string()) return std::string_view(id->as_string());
  return std::unexpected(no_reference_for(reference, provider));
}

}  // namespace qelvo::adapter
