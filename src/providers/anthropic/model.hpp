#pragma once

// The language model of the direct Anthropic Messages API: its protocol run by the kit's runner.

#include <optional>
#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "providers/anthropic/config.hpp"
#include "providers/anthropic/detail/betas.hpp"

namespace qelvo::providers::anthropic {

[[nodiscard]] core::LanguageModel create_anthropic_model(AnthropicConfig config,
                                                         std::string model_id);

// "anthropic-version", the key ("x-api-key") or the bearer token ("authorization"), the
// configured headers, the call's, then "anthropic-beta" with the beta names joined by ",". A later
// header replaces one of exactly the same name (the transport sends one line per name whatever
// the letter case, so a request never carries two authorization headers).
[[nodiscard]] core::HeaderMap build_anthropic_headers(
    const AnthropicConfig& config, const std::optional<core::HeaderMap>& call_headers,
    const BetaSet& betas = {});

}  // namespace qelvo::providers::anthropic
