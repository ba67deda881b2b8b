#pragma once

// The xAI chat model: its protocol (protocol.hpp) run by the kit's runner.

#include <string>

#include "core/types/model.hpp"
#include "providers/xai/config.hpp"

namespace qelvo::providers::xai {

// A model with its own copy of the configuration; the model id is not checked.
[[nodiscard]] core::LanguageModel create_xai_model(XaiConfig config, std::string model_id);

}  // namespace qelvo::providers::xai
