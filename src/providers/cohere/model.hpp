#pragma once

// The Cohere v2 chat language model: its protocol (protocol.hpp) run by the kit's runner.

#include <string>

#include "core/types/model.hpp"
#include "providers/cohere/config.hpp"

namespace qelvo::providers::cohere {

// A chat model with its own copy of the settings. The model id is not checked; only the endpoint
// judges it.
[[nodiscard]] core::LanguageModel create_cohere_model(const CohereConfig& settings,
                                                      std::string model_id);

}  // namespace qelvo::providers::cohere
