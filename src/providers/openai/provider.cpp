#include "providers/openai/provider.hpp"

#include <string>

#include "providers/openai/model.hpp"
#include "providers/openai/models_list.hpp"

namespace qelvo::providers::openai {

core::Result<core::LanguageModel> OpenAIProvider::language_model(std::string_view model_id) const {
  return create_openai_model(config_, std::string(model_id));
}

core::Task<core::Result<std::vector<ModelEntry>>> OpenAIProvider::list_models() const {
  // Not a coroutine itself: the listing task takes its own copy, so it may outlive us.
  return openai_list_models(config_);
}

}  // namespace qelvo::providers::openai
