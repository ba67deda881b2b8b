/*
 * Joins a model id with the configured settings and wraps the resulting MistralProtocol as a core
 * language model.
 */
#include "providers/mistral/model.hpp"

#include <utility>

#include "providers/mistral/protocol.hpp"

namespace qelvo::providers::mistral {

core::LanguageModel create_mistral_model(const MistralConfig& config, std::string model_id) {
  return adapter::make_language_model(
      MistralProtocol(core::model_from_settings(std::move(model_id), config)));
}

}  // namespace qelvo::providers::mistral
