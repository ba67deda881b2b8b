#pragma once
// The API-call error of an error object that a provider reports without an error status: the
// value of the "error" member of an event in its stream, or of a successful answer.

#include <string_view>

#include "core/json/value.hpp"
#include "core/types/error.hpp"

namespace qelvo::http {

// "message" (else "Unknown stream error"); a string "code" as provider code, else a string "type",
// else a string "status"; an integer "code" of 100-599 as status, else an integer "status" of
// 100-599; "retry_after_ms", else "retry_after" × 1000;
// retryable as that status is, or without one as its string "code", "type" or "status" is
// (is_retryable_error_type); `body`, the text the server sent the error in, as the response body.
// Any JSON type is accepted; it cannot fail.
core::CoreError api_error_from_stream_event(const json::Value& error, std::string_view body);

}  // namespace qelvo::http
