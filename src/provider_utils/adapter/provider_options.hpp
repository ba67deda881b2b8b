#pragma once
// Reading a file part's provider reference (a map from provider id to that provider's file id).
// A provider's own member of a `provider_options` object is read through its declared table
// (member_table.hpp).

#include <expected>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace qelvo::adapter {

// The provider's entry of a provider reference, or the text of the invalid-argument failure
// "No provider reference found for provider '<provider>'. Available providers: <keys>".
[[nodiscard]] std::expected<const json::Value*, std::string> provider_reference(
    const json::Value& reference, std::string_view provider);

// The same for a provider that takes only a text file id: an entry that is no JSON string fails
// with the same text, as no usable reference for the provider.
[[nodiscard]] std::expected<std::string_view, std::string> provider_file_id(
    const json::Value& reference, std::string_view provider);

}  // namespace qelvo::adapter
