#pragma once
// Reading a provider's own member of a `provider_options` object, and of a file part's provider
// reference (a map from provider id to that provider's file id).

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/tool.hpp"

namespace qelvo::adapter {

// The object under `provider` (e.g. "openai"), or nullptr when there is none or it is no object.
[[nodiscard]] const json::Value* provider_member(const std::optional<json::Value>& provider_options,
                                                 std::string_view provider);

// The same for a multimodal call, whose provider options are a map from provider id to value.
[[nodiscard]] const json::Value* provider_member(const core::ProviderOptionsMap& provider_options,
                                                 std::string_view provider);
[[nodiscard]] const json::Value* provider_member(
    const std::optional<core::ProviderOptionsMap>& provider_options, std::string_view provider);

// The provider's entry of a provider reference, or the text of the invalid-argument failure
// "No provider reference found for provider '<provider>'. Available providers: <keys>".
[[nodiscard]] std::expected<const json::Value*, std::string> provider_reference(
    const json::Value& reference, std::string_view provider);

// The same for a provider that takes only a text file id: an entry that is no JSON string fails
// with the same text, as no usable reference for the provider.
[[nodiscard]] std::expected<std::string_view, std::string> provider_file_id(
    const json::Value& reference, std::string_view provider);

}  // namespace qelvo::adapter
