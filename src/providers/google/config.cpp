#include "providers/google/config.hpp"

#include <utility>

#include "provider_utils/adapter/call.hpp"

namespace qelvo::providers::google {

GoogleConfig new_google_config(std::string api_key) {
  return core::new_provider_settings(std::move(api_key), kGoogleDefaultBaseUrl);
}

core::HeaderMap build_google_headers(std::string_view api_key,
                                     const std::optional<core::HeaderMap>& call) {
  core::HeaderMap headers;
  headers.insert_or_assign("x-goog-api-key", std::string(api_key));
  return adapter::merge_headers(std::move(headers), call);
}

std::string google_model_path(std::string_view model_id) {
  if (model_id.find('/') != std::string_view::npos) return std::string(model_id);
  std::string path = "models/";
  path += model_id;
  return path;
}

std::string google_method_url(std::string_view base_url, std::string_view model_id, bool stream) {
  std::string url(base_url);
  url += '/';
  url += google_model_path(model_id);
  url += stream ? ":streamGenerateContent?alt=sse" : ":generateContent";
  return url;
}

core::ProviderRecord google_provider_record(std::string_view model_id, const GoogleConfig& config) {
  core::ProviderRecord record;
  record.provider = std::string(kGoogleProviderId);
  record.model_id = std::string(model_id);
  record.base_url = config.base_url;
  record.api_key_source = core::key_source_or_explicit(config.api_key_source);
  return record;
}

}  // namespace qelvo::providers::google
