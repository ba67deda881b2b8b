#include "provider_utils/http/stream_error.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "provider_utils/http/error_response.hpp"

namespace qelvo::http {

namespace {

// An integer member of 100-599: the HTTP status an error names for itself.
std::optional<std::uint16_t> named_status(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (member == nullptr || !member->is_integer()) return std::nullopt;
  std::optional<std::uint64_t> n = member->get_u64();
  if (!n || *n < 100 || *n > 599) return std::nullopt;
  return static_cast<std::uint16_t>(*n);
}

}  // namespace

core::CoreError api_error_from_stream_event(const json::Value& value, std::string_view body) {
  core::ApiCallError error;
  const std::string* message = value.find_string("message");
  error.message = message != nullptr ? *message : std::string("Unknown stream error");
  // Google names its numeric codes by a "status" text, which its error statuses carry as the
  // provider code too.
  for (std::string_view key : {"code", "type", "status"}) {
    if (const std::string* name = value.find_string(key)) {
      error.provider_code = *name;
      break;
    }
  }
  error.status_code = named_status(value, "code");
  if (!error.status_code) error.status_code = named_status(value, "status");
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
  error.response_body = std::string(body);
  return core::CoreError::api_call(std::move(error));
}

}  // namespace qelvo::http
