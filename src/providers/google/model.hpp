#pragma once

// The Gemini API language model: generateContent and streamGenerateContent with an API key, its
// protocol (protocol.hpp) run by the kit's runner.

#include <string>

#include "core/types/model.hpp"
#include "providers/google/config.hpp"

namespace qelvo::providers::google {

// A model with its own copy of the settings; the model id is only judged by the service.
[[nodiscard]] core::LanguageModel create_google_model(const GoogleConfig& config,
                                                      std::string model_id);

}  // namespace qelvo::providers::google
