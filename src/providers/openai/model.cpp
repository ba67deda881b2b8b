/*
 * Builds the headers for OpenAI endpoints and creates the chat model, which wraps an
 * OpenAIChatProtocol that owns its id and configuration.
 */
#include "providers/openai/model.hpp"

#include <utility>

#include "provider_utils/adapter/call.hpp"
#include "providers/openai/protocol.hpp"

namespace qelvo::providers::openai {

core::HeaderMap build_openai_headers(const OpenAIConfig& config,
                                     const std::optional<core::HeaderMap>& call_headers) {
  core::HeaderMap headers;
  headers.insert_or_assign("Authorization", "Bearer " + config.api_key);
  if (config.organization) headers.insert_or_assign("OpenAI-Organization", *config.organization);
  if (config.project) headers.insert_or_assign("OpenAI-Project", *config.project);
  // Comes after the built-in headers because insert_or_assign lets the later value win: a
  // configured "Authorization" replaces the bearer header set above. The call's headers are merged
  // last for the same reason.
  if (config.headers) {
    for (const auto& [name, value] : *config.headers)
      headers.insert_or_assign(name, value);
  }
  return adapter::merge_headers(std::move(headers), call_headers);
}

core::LanguageModel create_openai_model(OpenAIConfig config, std::string model_id) {
  return adapter::make_language_model(OpenAIChatProtocol(std::move(model_id), std::move(config)));
}

}  // namespace qelvo::providers::openai
