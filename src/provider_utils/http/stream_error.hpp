#pragma once
// The API-call error of an error object that a provider sends inside its event stream (the value
// of an event's "error" member).

#include "core/json/value.hpp"
#include "core/types/error.hpp"

namespace qelvo::http {

// "message" (else "Unknown stream error"); a string "code" as provider code, or an integer "code"
// of 100-599 as status (then a string "type", else a string "status", as provider code);
// "retry_after_ms", else "retry_after" × 1000;
// retryable as that status is, or without one as its string "code", "type" or "status" is
// (is_retryable_error_type); the whole value as compact JSON for the body. Any JSON type is
// accepted; it cannot fail.
core::CoreError api_error_from_stream_event(const json::Value& error);

}  // namespace qelvo::http
