/*
 * Joins a model id and the configuration into settings and wraps the chat protocol over them as a
 * language model.
 */
#include "providers/cohere/model.hpp"

#include <utility>

#include "providers/cohere/protocol.hpp"

namespace qelvo::providers::cohere {

core::LanguageModel create_cohere_model(const CohereConfig& settings, std::string model_id) {
  return adapter::make_language_model(
      CohereChatProtocol(core::model_from_settings(std::move(model_id), settings)));
}

}  // namespace qelvo::providers::cohere
