#pragma once

// The Amazon Bedrock language model: its protocol (protocol.hpp) run by the kit's runner.

#include <string>

#include "core/types/model.hpp"
#include "providers/bedrock/config.hpp"

namespace qelvo::providers::bedrock {

// The model id and the credentials are not checked here: the first call judges them.
[[nodiscard]] core::LanguageModel create_bedrock_model(BedrockConfig config, std::string model_id);

}  // namespace qelvo::providers::bedrock
