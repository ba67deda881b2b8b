#pragma once

// The Mistral chat model: its protocol (protocol.hpp) run by the kit's runner.

#include <string>

#include "core/types/model.hpp"
#include "providers/mistral/config.hpp"

namespace qelvo::providers::mistral {

[[nodiscard]] core::LanguageModel create_mistral_model(const MistralConfig& config,
                                                       std::string model_id);

}  // namespace qelvo::providers::mistral
