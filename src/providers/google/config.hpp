#pragma once

// What a Gemini API call is addressed with: the model record (from the shared GoogleConfig
// settings), the key header set, the request URL and the provider record. The Google image model
// shares the header set.

#include <string>
#include <string_view>

#include "core/types/options.hpp"
#include "core/types/provider_record.hpp"
#include "core/types/provider_settings.hpp"

namespace qelvo::providers::google {

inline constexpr std::string_view kGoogleProviderId = "google.generative-ai";

// The Gemini model record: model id, key, base URL (no trailing "/"), key source, retries.
using GoogleGenerativeAiModelRecord = core::SettingsModel;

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

[[nodiscard]] core::ProviderRecord google_provider_record(
    const GoogleGenerativeAiModelRecord& model);

}  // namespace qelvo::providers::google
