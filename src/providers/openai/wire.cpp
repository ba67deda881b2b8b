/*
 * Gives callers one plain function for reading the model list's JSON.
 */
#include "providers/openai/wire.hpp"

namespace qelvo::providers::openai {

json::Expected<ModelsListResponse> read_models_list(std::string_view text) {
  return json::from_text<ModelsListResponse>(text);
}

}  // namespace qelvo::providers::openai
