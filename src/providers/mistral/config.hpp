#pragma once

// The Mistral chat model is configured by the core's shared provider settings record; this names
// what the provider adds to it.

#include <string_view>

#include "core/types/provider_settings.hpp"

namespace qelvo::providers::mistral {

inline constexpr std::string_view kMistralProviderId = "mistral";

using core::MistralConfig;
using core::new_mistral_config;

}  // namespace qelvo::providers::mistral
