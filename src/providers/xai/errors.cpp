#include <utility>

#include "providers/xai/detail/errors.hpp"

#include "provider_utils/adapter/call.hpp"

namespace qelvo::providers::xai::detail {

std::optional<core::CoreError> xai_reply_error(const json::Value& value, std::uint16_t status,
                                               std::string_view body) {
  const json::Value* error = value.find("error");
  if (error == nullptr || !error->is_string()) return std::nullopt;
  // xAI keeps the code beside its message: the two are read as one error report is, so that a
  // numeric code is the status it names and a text code the provider's code, each retryable as
  // the same code is from any other provider. The answer's own success status is no status of
  // the error.
  json::Object report;
  report.push_back("message", *error);
  if (const json::Value* code = value.find("code")) report.push_back("code", *code);
  return adapter::reply_error_member(json::Value(std::move(report)), status, body);
}

core::CoreError xai_stream_error(const json::Value& event, std::string_view data) {
  // An error later in the stream is the same report as one in its first event.
  if (std::optional<core::CoreError> read = xai_reply_error(event, 200, data))
    return std::move(*read);
  core::ApiCallError out;
  out.message = "Unknown stream error";
  out.response_body = std::string(data);
  out.is_retryable = false;
  return core::CoreError::api_call(std::move(out));
}

}  // namespace qelvo::providers::xai::detail
