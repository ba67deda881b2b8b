/*
 * Fits xAI into the shared chat-completions protocol. The constructor passes the model id and
 * xAI's dialect to the base and keeps the configuration. build makes the body and its warnings
 * without reading the configuration, and endpoint then wraps that body in a POST with the
 * configured URL, key and retry settings, so build has to come first.
 */
#include "providers/xai/protocol.hpp"

#include <utility>

#include "core/types/provider_record.hpp"
#include "providers/chat_completions/profile.hpp"
#include "providers/xai/convert.hpp"
#include "providers/xai/detail/mapping.hpp"

namespace qelvo::providers::xai {

XaiProtocol::XaiProtocol(std::string model_id, XaiConfig config)
    : ChatCompletionsProtocol(std::move(model_id), detail::kXaiDialect),
      config_(std::move(config)) {}

core::Result<adapter::BuiltRequest> XaiProtocol::build(const core::CallOptions& options,
                                                       bool stream) const {
  core::Result<XaiRequest> made = build_xai_chat_request(model_id(), options, stream);
  if (!made) return std::unexpected(std::move(made.error()));
  return adapter::BuiltRequest{std::move(made->body), std::move(made->warnings), {}};
}

// The stream flag is left unnamed because both kinds of call go to the same URL; build has already
// put the difference into the body.
core::Result<adapter::ProviderRequest> XaiProtocol::endpoint(const core::CallOptions& options,
                                                             const adapter::BuiltRequest& built,
                                                             bool) const {
  return adapter::bearer_json_post(config_.base_url + "/chat/completions", config_.api_key,
                                   built.body, config_.retry_settings, options);
}

core::ProviderRecord XaiProtocol::provider_record() const {
  // The shape every chat-completions endpoint records, with OpenAI's profile (xAI takes no top-k
  // either) and none of the OpenAI-only options.
  core::ProviderRecord record;
  record.provider = std::string(kXaiProviderId);
  record.model_id = std::string(model_id());
  record.base_url = config_.base_url;
  // The record says where the key came from and does not hold the key itself.
  record.api_key_source = core::key_source_or_explicit(config_.api_key_source);
  chat_completions::ProviderProfile profile;
  profile.supports_top_k = false;
  record.profile = chat_completions::provider_profile_to_value(profile);
  // Of the retry settings only max_retries is recorded; the other options keep their defaults.
  core::ProviderOptions options;
  options.max_retries = config_.retry_settings.max_retries;
  record.provider_options = core::provider_options_to_value(options);
  return record;
}

}  // namespace qelvo::providers::xai
