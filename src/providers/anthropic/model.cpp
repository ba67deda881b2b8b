/*
 * Builds the headers of a direct Messages API call from the configuration, the call and the beta
 * names, and wraps an AnthropicProtocol into the model the runner drives.
 */
#include "providers/anthropic/model.hpp"

#include <utility>

#include "providers/anthropic/protocol.hpp"

namespace qelvo::providers::anthropic {

core::HeaderMap build_anthropic_headers(const AnthropicConfig& config,
                                        const std::optional<core::HeaderMap>& call_headers,
                                        const BetaSet& betas) {
  core::HeaderMap headers;
  headers.insert_or_assign("anthropic-version", config.anthropic_version);
  if (config.bearer_token)
    headers.insert_or_assign("authorization", "Bearer " + *config.bearer_token);
  else
    headers.insert_or_assign("x-api-key", config.api_key);
  // The configured headers go in first, so on an equal name the call's value wins; either set may
  // be absent.
  for (const std::optional<core::HeaderMap>* extra : {&config.headers, &call_headers}) {
    if (!*extra) continue;
    for (const auto& [name, value] : **extra)
      headers.insert_or_assign(name, value);
  }
  // This replaces an "anthropic-beta" entry set by the loop above, while an empty set leaves such
  // an entry alone.
  if (!betas.empty()) {
    std::string joined;
    for (const std::string& beta : betas) {
      if (!joined.empty()) joined += ',';
      joined += beta;
    }
    headers.insert_or_assign("anthropic-beta", std::move(joined));
  }
  return headers;
}

core::LanguageModel create_anthropic_model(AnthropicConfig config, std::string model_id) {
  return adapter::make_language_model(AnthropicProtocol(std::move(model_id), std::move(config)));
}

}  // namespace qelvo::providers::anthropic
