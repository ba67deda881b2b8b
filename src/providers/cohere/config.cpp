/*
 * Hands the caller's key and Cohere's default base URL to the core's settings builder.
 */
#include "providers/cohere/config.hpp"

#include <utility>

namespace qelvo::providers::cohere {

CohereConfig new_cohere_config(std::string api_key) {
  return core::new_provider_settings(std::move(api_key), kCohereDefaultBaseUrl);
}

}  // namespace qelvo::providers::cohere
