#include <utility>

#include "providers/xai/detail/errors.hpp"

#include "provider_utils/http/error_response.hpp"

namespace qelvo::providers::xai::detail {

std::optional<core::CoreError> xai_reply_error(const json::Value& value, std::uint16_t /*status*/,
                                               std::string_view body) {
  const json::Value* error = value.find("error");
  if (error == nullptr || !error->is_string()) return std::nullopt;
  // The answer's success status is not the error's: it has none, and its code says whether
  // another try may mend it.
  core::ApiCallError out;
  if (const json::Value* code = value.find("code"); code && code->is_string())
    out.provider_code = code->as_string();
  out.message = error->as_string();
  out.response_body = std::string(body);
  out.is_retryable = out.provider_code && http::is_retryable_error_type(*out.provider_code);
  return core::CoreError::api_call(std::move(out));
}

core::CoreError xai_stream_error(const json::Value& error, std::string_view data) {
  core::ApiCallError out;
  out.message = error.is_string() ? error.as_string() : std::string("Unknown stream error");
  out.response_body = std::string(data);
  out.is_retryable = false;
  return core::CoreError::api_call(std::move(out));
}

}  // namespace qelvo::providers::xai::detail
