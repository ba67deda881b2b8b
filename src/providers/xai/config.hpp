#pragma once

// Where the xAI chat model sends its requests and what it calls itself. xAI reuses the
// OpenAI-compatible configuration record; only its endpoint and provider id differ.

#include <string>
#include <string_view>

#include "providers/openai/config.hpp"

namespace qelvo::providers::xai {

inline constexpr std::string_view kXaiDefaultBaseUrl = "https://api.x.ai/v1";
// What the model reports as its provider, whatever name the configuration carries.
inline constexpr std::string_view kXaiProviderId = "xai.chat";

// An OpenAI-compatible configuration pointed at the public xAI API. The configuration keeps the
// name "openai"; the xAI model never reads it.
[[nodiscard]] openai::OpenAIConfig new_xai_config(std::string api_key);

}  // namespace qelvo::providers::xai
