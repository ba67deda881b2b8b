#pragma once

// The call step that the embedding and reranking models share: one POST to an endpoint below the
// base URL, its reply read whole as JSON.

#include <optional>
#include <string_view>

#include "core/async/task.hpp"
#include "core/json/value.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/provider_settings.hpp"

namespace qelvo::providers::cohere::detail {

struct JsonReply {
  core::HeaderMap headers;
  json::Value body;
};

// POST "<base><path>" with the bearer headers and the call's headers, the default retry settings
// (neither the configuration's nor a call's) and the {"error":{"message","type"}} error shape,
// unrecorded. A 2xx body that is not JSON fails with json_parse.
core::Task<core::Result<JsonReply>> post_json_endpoint(
    const core::SettingsModel& settings, std::string_view path, json::Value body,
    const std::optional<core::HeaderMap>& headers,
    const std::optional<core::AbortSignal>& abort_signal);

}  // namespace qelvo::providers::cohere::detail
