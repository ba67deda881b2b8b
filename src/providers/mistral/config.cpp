#include "providers/mistral/config.hpp"

#include <utility>

namespace qelvo::providers::mistral {

MistralConfig new_mistral_config(std::string api_key) {
  return MistralConfig{.api_key = std::move(api_key),
                       .base_url = std::string(kMistralDefaultBaseUrl),
                       .api_key_source = std::nullopt,
                       .retry = core::default_retry_settings()};
}

}  // namespace qelvo::providers::mistral
