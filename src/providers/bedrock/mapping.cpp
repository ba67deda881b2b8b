#include <limits>
#include <string>
#include <utility>

#include "core/json/parse.hpp"
#include "providers/bedrock/detail/mapping.hpp"

namespace qelvo::providers::bedrock::detail {

core::FinishReason map_bedrock_finish_reason(std::string_view s) {
  using U = core::UnifiedFinishReason;
  U unified = U::Other;
  if (s == "stop" || s == "end_turn" || s == "stop_sequence")
    unified = U::Stop;
  else if (s == "length" || s == "max_tokens")
    unified = U::Length;
  else if (s == "content-filter" || s == "content_filtered" || s == "guardrail_intervened")
    unified = U::ContentFilter;
  else if (s == "tool_use" || s == "tool-calls")
    unified = U::ToolCalls;
  return core::FinishReason{unified, std::string(s)};
}

core::Usage convert_bedrock_usage(const std::optional<BedrockUsage>& usage) {
  core::Usage out;
  if (!usage) return out;
  const std::uint64_t i = usage->inputTokens.value_or(0);
  const std::uint64_t o = usage->outputTokens.value_or(0);
  const std::uint64_t r = usage->cacheReadInputTokens.value_or(0);
  const std::uint64_t w = usage->cacheWriteInputTokens.value_or(0);
  const std::uint64_t total = i + r + w;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  out.input_tokens.total = static_cast<std::uint32_t>(total > kMax ? kMax : total);
  out.input_tokens.no_cache = static_cast<std::uint32_t>(i);
  out.input_tokens.cache_read = static_cast<std::uint32_t>(r);
  out.input_tokens.cache_write = static_cast<std::uint32_t>(w);
  out.output_tokens.total = static_cast<std::uint32_t>(o);
  out.output_tokens.text = static_cast<std::uint32_t>(o);
  out.raw = bedrock_usage_to_value(*usage);
  return out;
}

json::Value bedrock_metadata(const json::Value& value) {
  json::Object out;
  out.set("amazonBedrock", value);
  out.set("bedrock", value);
  return json::Value(std::move(out));
}

std::optional<core::CoreError> stream_exception(const aws::EventStreamMessage& m) {
  const std::string_view type = m.message_type();
  if (type != "exception" && type != "error") return std::nullopt;
  core::ApiCallError error;
  std::string code(type == "exception" ? m.exception_type() : m.header_text(":error-code"));
  std::string message(m.header_text(":error-message"));
  if (auto payload = json::parse(m.payload)) {
    const json::Value* text = payload->find("message");
    if (!text) text = payload->find("Message");
    if (text && text->is_string()) message = text->as_string();
  }
  if (message.empty()) message = code.empty() ? "stream exception" : code;
  error.is_retryable = code == "throttlingException" || code == "serviceUnavailableException" ||
                       code == "internalServerException" || code == "modelStreamErrorException";
  error.message = code.empty() ? message : code + ": " + message;
  if (!code.empty()) error.provider_code = std::move(code);
  error.response_body = m.payload;
  return core::CoreError::api_call(std::move(error));
}

}  // namespace qelvo::providers::bedrock::detail
