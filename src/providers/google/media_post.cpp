/*
 * Sends a JSON body to a media endpoint through the kit's shared sender. The headers join the API
 * key with the caller's own, failures are read by Google's error paths, and retries follow the
 * kit's defaults.
 */
#include "providers/google/detail/media_post.hpp"

#include <utility>

#include "provider_utils/adapter/call.hpp"
#include "providers/google/config.hpp"

namespace qelvo::providers::google::detail {

core::Task<core::Result<http::HttpResponse>> post_media_request(
    std::string_view api_key, std::string url, json::Value body,
    const std::optional<core::HeaderMap>& headers,
    const std::optional<core::AbortSignal>& abort_signal) {
  adapter::ProviderRequest request{
      std::move(url), adapter::json_header_list(build_google_headers(api_key, headers)),
      http::JsonBody{std::move(body)}, core::default_retry_settings(), &kGoogleErrorPaths};
  return adapter::post_media(std::move(request), abort_signal);
}

}  // namespace qelvo::providers::google::detail
