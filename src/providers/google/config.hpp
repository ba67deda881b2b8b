#pragma once

// What a Gemini API call is addressed with: the configuration and its defaults, the key header
// set, the request URL, the error shape and the provider record. Vertex AI and the multimodal
// models share the error shape, the multimodal models the header set.

#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/provider_record.hpp"
#include "core/types/provider_settings.hpp"
#include "provider_utils/http/error_response.hpp"

namespace qelvo::providers::google {

inline constexpr std::string_view kGoogleProviderId = "google.generative-ai";

// The Gemini API's configuration: key, base URL, key source and retries, as Cohere and Mistral
// keep theirs.
using GoogleConfig = core::ProviderSettings;

inline constexpr std::string_view kGoogleDefaultBaseUrl =
    "https://generativelanguage.googleapis.com/v1beta";

// The key, the default base URL and the default retries; a base URL goes in with
// core::settings_with_base_url.
[[nodiscard]] GoogleConfig new_google_config(std::string api_key);

namespace detail {
inline constexpr std::string_view kErrorMessagePath[] = {"error", "message"};
inline constexpr std::string_view kErrorStatusPath[] = {"error", "status"};
}  // namespace detail

// The report of an error body that Google sends as a list of one ([{"error": {...}}], as its
// stream endpoints may): the report's "error" member, else null.
[[nodiscard]] const json::Value* listed_error(const json::Value& body);
// The message and the status text of such a list, read as they are of the report alone.
void read_listed_error(core::ApiCallError& error, const json::Value* body,
                       const http::ResponseHeaders& headers);

// Where the Gemini API, Vertex AI and the Google multimodal models keep an error's message and
// code: {"error":{"message","status"}}, also inside a list of one.
inline constexpr http::ErrorKeyPaths kGoogleErrorPaths{
    detail::kErrorMessagePath, detail::kErrorStatusPath, &read_listed_error};

// "x-goog-api-key" with the key (also when empty), then the call's headers, a name given twice
// keeping the call's value. Names are compared byte for byte, so "X-Goog-Api-Key" is a second
// entry.
[[nodiscard]] core::HeaderMap build_google_headers(std::string_view api_key,
                                                   const std::optional<core::HeaderMap>& call);
// "models/<id>" for a bare id; an id that holds a "/" anywhere is a path of its own.
[[nodiscard]] std::string google_model_path(std::string_view model_id);
// base URL, "/", the model path, then ":generateContent" or ":streamGenerateContent?alt=sse".
[[nodiscard]] std::string google_method_url(std::string_view base_url, std::string_view model_id,
                                            bool stream);

[[nodiscard]] core::ProviderRecord google_provider_record(std::string_view model_id,
                                                          const GoogleConfig& config);

}  // namespace qelvo::providers::google
