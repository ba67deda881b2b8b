#include "providers/cohere/config.hpp"

#include <utility>

namespace qelvo::providers::cohere {

CohereConfig new_cohere_config(std::string api_key) {
  CohereConfig config;
  config.api_key = std::move(api_key);
  config.base_url = std::string(kCohereDefaultBaseUrl);
  config.retry = core::default_retry_settings();
  return config;
}

}  // namespace qelvo::providers::cohere
