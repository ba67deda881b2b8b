#pragma once

// Model listing of an OpenAI-compatible endpoint: one GET of "<base URL>/models".

#include <vector>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/wire.hpp"

namespace qelvo::providers::openai {

// "<base URL without any trailing '/'>/models".
[[nodiscard]] std::string models_list_url(std::string_view base_url);

// Sends the listing with the configuration's headers and retry settings (no call options: no
// timeouts of a call, no cancellation, no recording) and returns the entries in the reply's
// order. The task owns its copy of the configuration. A body that does not read as a model list
// fails the whole call: invalid_response_data for JSON of the wrong shape, json_parse otherwise.
core::Task<core::Result<std::vector<ModelEntry>>> openai_list_models(OpenAIConfig config);

}  // namespace qelvo::providers::openai
