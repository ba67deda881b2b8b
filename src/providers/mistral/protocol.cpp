/*
 * Ties Mistral's request body, endpoint and record to the shared chat-completions protocol. build
 * makes the body and collects its warnings; endpoint then wraps that body in a POST, so it needs
 * the result of a successful build. The settings stored at construction supply the base URL, key
 * and retry policy.
 */
#include "providers/mistral/protocol.hpp"

#include <utility>

#include "providers/mistral/convert.hpp"
#include "providers/mistral/detail/mapping.hpp"

namespace qelvo::providers::mistral {

// The base class is initialised before settings_, so the model id is read before the settings are
// moved from.
MistralProtocol::MistralProtocol(core::SettingsModel settings)
    : ChatCompletionsProtocol(settings.model_id, detail::kMistralDialect),
      settings_(std::move(settings)) {}

core::Result<adapter::BuiltRequest> MistralProtocol::build(const core::CallOptions& options,
                                                           bool stream) const {
  std::vector<core::Warning> warnings;
  core::Result<json::Value> body =
      build_mistral_chat_request(model_id(), options, stream, &warnings);
  if (!body) return std::unexpected(std::move(body.error()));
  return adapter::BuiltRequest{std::move(*body), std::move(warnings), {}};
}

core::Result<adapter::ProviderRequest> MistralProtocol::endpoint(const core::CallOptions& options,
                                                                 const adapter::BuiltRequest& built,
                                                                 bool) const {
  adapter::ProviderRequest request =
      adapter::bearer_json_post(settings_.base_url + "/chat/completions", settings_.api_key,
                                built.body, settings_.retry, options);
  // Lets a failed reply be read by the dialect's own paths for message and type.
  request.error_paths = dialect().error_paths;
  return request;
}

core::ProviderRecord MistralProtocol::provider_record() const {
  return core::settings_provider_record(kMistralProviderId, settings_);
}

}  // namespace qelvo::providers::mistral
