#pragma once

// The API-call errors of an xAI reply that reports a failure in a successful HTTP answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/error.hpp"

namespace qelvo::providers::xai::detail {

// A 2xx body (or a stream's event) that is an object whose "error" is a string: that text as the
// message, a string "code" as the provider code, an integer "code" of 100-599 as the status,
// `body` (the text `value` was parsed from, so valid UTF-8) as the response body; no other status
// (`status` is the answer's, a success); retryable as the status or the code is. nullopt for any
// other value.
[[nodiscard]] std::optional<core::CoreError> xai_reply_error(const json::Value& value,
                                                             std::uint16_t status,
                                                             std::string_view body);

// An event inside the stream whose "error" member has any JSON type, with the event's data: a
// string error is read as xai_reply_error reads the event; any other gives "Unknown stream
// error", not retryable; the event's data as the response body.
[[nodiscard]] core::CoreError xai_stream_error(const json::Value& event, std::string_view data);

}  // namespace qelvo::providers::xai::detail
