/*
 * Builds the pieces of a Gemini request and reads errors that arrive wrapped in a list. The
 * functions share no state. google_method_url gets its path from google_model_path, while
 * read_listed_error is reached through the pointer in kGoogleErrorPaths and leaves recognising the
 * body to listed_error.
 */
#include "providers/google/config.hpp"

#include <utility>

#include "provider_utils/adapter/call.hpp"

namespace qelvo::providers::google {

GoogleConfig new_google_config(std::string api_key) {
  return core::new_provider_settings(std::move(api_key), kGoogleDefaultBaseUrl);
}

const json::Value* listed_error(const json::Value& body) {
  // The size check also keeps front() off an empty array.
  if (!body.is_array() || body.as_array().size() != 1) return nullptr;
  const json::Value* error = body.as_array().front().find("error");
  return error != nullptr && error->is_object() ? error : nullptr;
}

void read_listed_error(core::ApiCallError& error, const json::Value* body,
                       const http::ResponseHeaders&) {
  const json::Value* report = body != nullptr ? listed_error(*body) : nullptr;
  if (report == nullptr) return;
  // Message and status are read separately, so a missing or non-string one leaves that field of
  // the error as it was.
  if (const json::Value* message = report->find("message"); message && message->is_string())
    error.message = message->as_string();
  if (const json::Value* status = report->find("status"); status && status->is_string())
    error.provider_code = status->as_string();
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
  // The slash is added unconditionally, so base_url must come without a trailing one.
  url += '/';
  url += google_model_path(model_id);
  // alt=sse makes the stream arrive as server-sent events instead of one JSON array.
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
