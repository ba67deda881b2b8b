#pragma once

#include <optional>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/tool.hpp"

namespace qelvo::providers::chat_completions {

// One provider-specific setting of a call, looked up by its exact (camelCase) name. Groq callers
// may keep their settings under "groq"; each key missing there falls back to "openai". A member
// that is not an object holds no keys. A JSON null is found like any other value. Returns null
// when the setting is absent; the pointer lives as long as `provider_options`.
[[nodiscard]] const json::Value* get_openai_provider_option(
    const std::optional<core::ProviderOptionsMap>& provider_options, std::string_view provider_name,
    std::string_view key) noexcept;

// Removes `key` from the object; the last member takes its place. Returns the removed value.
std::optional<json::Value> remove_json_key(json::Object& object, std::string_view key);

}  // namespace qelvo::providers::chat_completions
