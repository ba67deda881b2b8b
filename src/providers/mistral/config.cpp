/*
 * Builds the Mistral settings from the caller's key and the default base URL.
 */
#include "providers/mistral/config.hpp"

#include <utility>

namespace qelvo::providers::mistral {

MistralConfig new_mistral_config(std::string api_key) {
  return core::new_provider_settings(std::move(api_key), kMistralDefaultBaseUrl);
}

}  // namespace qelvo::providers::mistral
