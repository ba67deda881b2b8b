#pragma once

// The API-call errors of an xAI reply that reports a failure in a successful HTTP answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/error.hpp"

namespace qelvo::providers::xai::detail {

// A 2xx body (or a stream's first event) that is an object whose "error" is a string: that text
// as the message, a string "code" as the provider code, `body` (the text `value` was parsed from,
// so valid UTF-8) as the response body; no status (`status` is the answer's, a success);
// retryable where the code is. nullopt for any other value.
[[nodiscard]] std::optional<core::CoreError> xai_reply_error(const json::Value& value,
                                                             std::uint16_t status,
                                                             std::string_view body);

// An "error" member inside the stream (any JSON type): its text when it is a string, else
// "Unknown stream error"; the event's data as the response body; nothing else.
[[nodiscard]] core::CoreError xai_stream_error(const json::Value& error, std::string_view data);

}  // namespace qelvo::providers::xai::detail
