/*
 * Connects the shared chat-completions protocol to one configuration. build makes the body first,
 * endpoint then wraps that body with URL, headers and retry settings, and stream_handler uses the
 * same built request for a streamed reply.
 */
#include "providers/openai/protocol.hpp"

#include "provider_utils/adapter/call.hpp"
#include "providers/openai/model.hpp"

namespace qelvo::providers::openai {

core::Result<adapter::BuiltRequest> OpenAIChatProtocol::build(const core::CallOptions& options,
                                                              bool stream) const {
  return build_in(provider(), config_.profile, config_.body_overrides, options, stream);
}

// The unnamed flag is unused: streamed and plain calls go to the same URL.
core::Result<adapter::ProviderRequest> OpenAIChatProtocol::endpoint(
    const core::CallOptions& options, const adapter::BuiltRequest& built, bool) const {
  adapter::ProviderRequest request;
  request.url = config_.base_url + "/chat/completions";
  request.headers = adapter::json_header_list(build_openai_headers(config_, options.headers));
  // Copies the body, because `built` is const here and stays with the caller.
  request.body = http::JsonBody{built.body};
  request.retry = adapter::call_retry_settings(config_.retry_settings, options);
  return request;
}

// The reply head is not needed; the dialect, options and built request decide the handler.
adapter::StreamHandlerPtr<http::SseEvent> OpenAIChatProtocol::stream_handler(
    const adapter::StreamReply&, const core::CallOptions& options,
    adapter::BuiltRequest& built) const {
  return stream_handler_in(config_.profile, options, built);
}

core::ProviderRecord OpenAIChatProtocol::provider_record() const {
  return build_openai_compat_provider_record(config_.name, std::string(model_id()), config_);
}

}  // namespace qelvo::providers::openai
