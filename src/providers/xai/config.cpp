#include "providers/xai/config.hpp"

#include <utility>

namespace qelvo::providers::xai {

openai::OpenAIConfig new_xai_config(std::string api_key) {
  return openai::openai_config_with_base_url(openai::new_openai_config(std::move(api_key)),
                                             kXaiDefaultBaseUrl);
}

}  // namespace qelvo::providers::xai
