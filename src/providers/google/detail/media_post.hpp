#pragma once

// The one POST of the embedding and image models.

#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/json/value.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "provider_utils/http/body.hpp"

namespace qelvo::providers::google::detail {

// The key header set with the call's headers and "Content-Type" last, the JSON body, the default
// retries and Google's error shape; the call's abort signal ends it.
[[nodiscard]] core::Task<core::Result<http::HttpResponse>> post_media_request(
    std::string_view api_key, std::string url, json::Value body,
    const std::optional<core::HeaderMap>& headers,
    const std::optional<core::AbortSignal>& abort_signal);

}  // namespace qelvo::providers::google::detail
