/*
 * Makes a language model by handing the kit a GeminiProtocol that owns the model id and settings.
 */
#include "providers/google/model.hpp"

#include <utility>

#include "providers/google/protocol.hpp"

namespace qelvo::providers::google {

core::LanguageModel create_google_model(const GoogleConfig& config, std::string model_id) {
  return adapter::make_language_model(GeminiProtocol(std::move(model_id), config));
}

}  // namespace qelvo::providers::google
