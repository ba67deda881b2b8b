#pragma once

// The settings of every Cohere model (chat, embedding, reranking): the core's shared provider
// settings record, with Cohere's v2 API as the default base URL.

#include <string>
#include <string_view>

#include "core/types/provider_settings.hpp"

namespace qelvo::providers::cohere {

using CohereConfig = core::ProviderSettings;

inline constexpr std::string_view kCohereDefaultBaseUrl = "https://api.cohere.com/v2";

// The key as given (not checked), the default base URL, no key source, the default retry
// settings. A caller's base URL goes in with core::settings_with_base_url.
[[nodiscard]] CohereConfig new_cohere_config(std::string api_key);

}  // namespace qelvo::providers::cohere
