#include "provider_utils/http/stream_error.hpp"

#include <algorithm>

#include "core/json/write.hpp"
#include "provider_utils/http/error_response.hpp"

namespace qelvo::http {

core::CoreError api_error_from_stream_event(const json::Value& value) {
  core::ApiCallError error;
  const json::Value* message = value.find("message");
  error.message = message != nullptr && message->is_string() ? message->as_string()
                                                             : std::string("Unknown stream error");
  const json::Value* code = value.find("code");
  if (code != nullptr && code->is_string()) {
    error.provider_code = code->as_string();
  } else {
    if (code != nullptr && code->is_integer()) {
      if (std::optional<std::uint64_t> n = code->get_u64(); n && *n >= 100 && *n <= 599) {
        error.status_code = static_cast<std::uint16_t>(*n);
      }
    }
    const json::Value* type = value.find("type");
    // Google names its numeric codes by a "status" text, which its error statuses carry as the
    // provider code too.
    const json::Value* status = value.find("status");
    if (type != nullptr && type->is_string())
      error.provider_code = type->as_string();
    else if (status != nullptr && status->is_string())
      error.provider_code = status->as_string();
  }
  const json::Value* after_ms = value.find("retry_after_ms");
  const json::Value* after_s = value.find("retry_after");
  if (std::optional<std::uint64_t> ms =
          after_ms != nullptr && after_ms->is_integer() ? after_ms->get_u64() : std::nullopt) {
    error.retry_after_ms = clamp_retry_hint(*ms);
  } else if (std::optional<std::uint64_t> s =
                 after_s != nullptr && after_s->is_integer() ? after_s->get_u64() : std::nullopt) {
    // Bounded before the product, which would wrap for absurd second counts.
    constexpr std::uint64_t kMaxSeconds = kMaxBackoffWaitMs / 1000;
    error.retry_after_ms = clamp_retry_hint(std::min(*s, kMaxSeconds) * 1000);
  }
  // A status the provider gave decides; without one, its type or code does, as for the same
  // error answered with its status.
  if (error.status_code) {
    error.is_retryable = is_retryable_status(*error.status_code);
  } else {
    const auto retryable = [&](std::string_view key) {
      const json::Value* name = value.find(key);
      return name != nullptr && name->is_string() && is_retryable_error_type(name->as_string());
    };
    error.is_retryable = retryable("code") || retryable("type") || retryable("status");
  }
  error.response_body = json::write(value);
  return core::CoreError::api_call(std::move(error));
}

}  // namespace qelvo::http
