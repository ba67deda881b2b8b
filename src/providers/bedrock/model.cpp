/*
 * Builds the Bedrock language model by moving the model id and config into a protocol object for
 * make_language_model.
 */
#include "providers/bedrock/model.hpp"

#include <utility>

#include "providers/bedrock/protocol.hpp"

namespace qelvo::providers::bedrock {

core::LanguageModel create_bedrock_model(BedrockConfig config, std::string model_id) {
  return adapter::make_language_model(BedrockProtocol(std::move(model_id), std::move(config)));
}

}  // namespace qelvo::providers::bedrock
