#pragma once

// The Mistral chat model's configuration: the core's settings record (key, base URL, retry
// settings) with Mistral's default endpoint and provider id.

#include <string>
#include <string_view>

#include "core/types/provider_settings.hpp"

namespace qelvo::providers::mistral {

inline constexpr std::string_view kMistralProviderId = "mistral";
inline constexpr std::string_view kMistralDefaultBaseUrl = "https://api.mistral.ai/v1";

using MistralConfig = core::ProviderSettings;

// The public Mistral API with the default retry settings and no key source; a base URL goes in
// with core::settings_with_base_url.
[[nodiscard]] MistralConfig new_mistral_config(std::string api_key);

}  // namespace qelvo::providers::mistral
