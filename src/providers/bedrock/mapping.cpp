/*
 * Translates Bedrock's reply values into the core types: finish reasons, token usage, citations,
 * system tool parts, metadata and errors. Errors come by two routes, HTTP replies through the hook
 * in kBedrockErrorPaths and event-stream frames through stream_exception, and both take the body's
 * text from error_message. The metadata also serves later requests, since prompt.cpp reads a
 * system tool part's type, status and content back from it. No function keeps state between calls,
 * but some return pointers into the JSON they were given.
 */
#include <limits>
#include <string>
#include <utility>

#include "core/encoding/utf8_text.hpp"
#include "core/json/parse.hpp"
#include "provider_utils/adapter/citation_source.hpp"
#include "provider_utils/adapter/finish_reason.hpp"
#include "providers/bedrock/detail/mapping.hpp"

namespace qelvo::providers::bedrock::detail {

namespace {

// Bedrock writes "message"; some services of the same protocol write "Message".
const std::string* error_message(const json::Value& body) {
  const json::Value* text = body.find("message");
  if (!text) text = body.find("Message");
  // The pointer refers into `body`, so it must not outlive it. A "message" that is present but not
  // a string gives null without trying "Message".
  return text && text->is_string() ? &text->as_string() : nullptr;
}

// "ValidationException:http://internal.amazon.com/coral/com.amazon.bedrock/" or
// "com.amazon.coral.validate#ValidationException": the bare name.
std::string_view error_type_name(std::string_view type) {
  if (std::size_t hash = type.rfind('#'); hash != std::string_view::npos)
    type.remove_prefix(hash + 1);
  // Without a colon, find gives npos and substr keeps the whole rest.
  return type.substr(0, type.find(':'));
}

void read_bedrock_error(core::ApiCallError& error, const json::Value* body,
                        const http::ResponseHeaders& headers) {
  if (body) {
    if (const std::string* message = error_message(*body)) error.message = *message;
  }
  std::string_view type;
  // The header wins over the body's "__type", and is the sole source when there is no body. `type`
  // only views their text, so the name is copied into provider_code below.
  if (std::optional<std::string_view> header = http::usable_header(headers, "x-amzn-ErrorType"))
    type = *header;
  else if (const json::Value* member = body ? body->find("__type") : nullptr;
           member && member->is_string())
    type = member->as_string();
  if (std::string_view name = error_type_name(type); !name.empty())
    error.provider_code = std::string(name);
}

}  // namespace

constexpr http::ErrorKeyPaths kBedrockErrorPaths{{}, {}, &read_bedrock_error};

core::FinishReason map_bedrock_finish_reason(std::string_view s) {
  using enum core::UnifiedFinishReason;
  static constexpr adapter::FinishReasonRow kReasons[] = {
      {"stop", Stop},
      {"end_turn", Stop},
      {"stop_sequence", Stop},
      {"length", Length},
      {"max_tokens", Length},
      {"content-filter", ContentFilter},
      {"content_filtered", ContentFilter},
      {"guardrail_intervened", ContentFilter},
      {"tool_use", ToolCalls},
      {"tool-calls", ToolCalls},
  };
  return adapter::map_finish_reason(kReasons, s);
}

// Absent usage gives a default Usage with no raw value, while a single absent count is taken as 0.
core::Usage convert_bedrock_usage(const std::optional<BedrockUsage>& usage) {
  core::Usage out;
  if (!usage) return out;
  const std::uint64_t i = usage->inputTokens.value_or(0);
  const std::uint64_t o = usage->outputTokens.value_or(0);
  const std::uint64_t r = usage->cacheReadInputTokens.value_or(0);
  const std::uint64_t w = usage->cacheWriteInputTokens.value_or(0);
  // The input count excludes cached tokens, so the total adds them: 10 input, 100 read and 5
  // written give 115.
  const std::uint64_t total = i + r + w;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // A sum above 4294967295 is held at that value instead of wrapping in the narrowing cast.
  out.input_tokens.total = static_cast<std::uint32_t>(total > kMax ? kMax : total);
  out.input_tokens.no_cache = static_cast<std::uint32_t>(i);
  out.input_tokens.cache_read = static_cast<std::uint32_t>(r);
  out.input_tokens.cache_write = static_cast<std::uint32_t>(w);
  out.output_tokens.total = static_cast<std::uint32_t>(o);
  out.output_tokens.text = static_cast<std::uint32_t>(o);
  out.raw = bedrock_usage_to_value(*usage);
  return out;
}

// The same value goes under both keys, so a caller may read either; prompt.cpp looks under
// "bedrock" first, then "amazonBedrock".
json::Value bedrock_metadata(const json::Value& value) {
  json::Object out;
  out.set("amazonBedrock", value);
  out.set("bedrock", value);
  return json::Value(std::move(out));
}

void keep_reply_notes(json::Object& metadata, const ReplyNotes& notes) {
  auto keep = [&metadata](std::string_view name, const json::Value* value) {
    // A null note adds no key, so metadata shows just what the reply gave.
    if (value != nullptr) metadata.set(std::string(name), *value);
  };
  keep("metrics", notes.metrics);
  keep("trace", notes.trace);
  keep("performanceConfig", notes.performance_config);
  keep("serviceTier", notes.service_tier);
}

const std::string* matched_stop_sequence(const json::Value* fields) {
  if (fields == nullptr) return nullptr;
  const json::Value* stop = fields->find("stopSequence");
  // A "stopSequence" that is missing or not a string, such as null, falls through to
  // delta.stop_sequence. The result points into `fields`.
  if (stop == nullptr || !stop->is_string()) {
    const json::Value* delta = fields->find("delta");
    stop = delta != nullptr ? delta->find("stop_sequence") : nullptr;
  }
  return stop != nullptr && stop->is_string() ? &stop->as_string() : nullptr;
}

core::OutputContentPart::Source citation_source(std::uint64_t index, const json::Value& citation) {
  auto string_at = [](const json::Value* v, std::string_view key) -> std::optional<std::string> {
    const json::Value* m = v ? v->find(key) : nullptr;
    if (m && m->is_string()) return m->as_string();
    return std::nullopt;
  };
  const json::Value* location = citation.find("location");
  const json::Value* web = location ? location->find("web") : nullptr;
  // A citation without a web location still passes through here, with no URL, and its full JSON
  // stays in the metadata.
  return adapter::citation_source(index, string_at(web, "url"), string_at(&citation, "title"),
                                  bedrock_metadata(citation));
}

core::OutputContentPart::ToolCall server_tool_call(std::string id, std::string name,
                                                   json::Value input) {
  json::Object inner;
  // This type is how is_server_tool_use in prompt.cpp recognises the call later and sends it back
  // under its unsanitised name.
  inner.set("type", json::Value(kServerToolUse));
  return core::OutputContentPart::ToolCall{std::move(id),
                                           std::move(name),
                                           std::move(input),
                                           true,
                                           std::nullopt,
                                           std::nullopt,
                                           bedrock_metadata(json::Value(std::move(inner)))};
}

core::OutputContentPart::ToolResult server_tool_result(std::string id, std::string tool_name,
                                                       json::Value content,
                                                       const std::optional<std::string>& status,
                                                       const std::optional<std::string>& type) {
  json::Object inner;
  if (type) inner.set("type", json::Value(*type));
  if (status) inner.set("status", json::Value(*status));
  // Content is copied here because the result takes the original by move below; swapping the two
  // would store a moved-from value.
  inner.set("content", content);
  core::OutputContentPart::ToolResult result;
  result.tool_call_id = std::move(id);
  result.tool_name = std::move(tool_name);
  result.result = std::move(content);
  // An absent status leaves is_error unset.
  if (status == "error") result.is_error = true;
  result.provider_metadata = bedrock_metadata(json::Value(std::move(inner)));
  return result;
}

// Gives nullopt for a frame that is neither an exception nor an error, so the caller can go on
// reading it as an ordinary event.
std::optional<core::CoreError> stream_exception(const aws::EventStreamMessage& m) {
  const std::string_view type = m.message_type();
  if (type != "exception" && type != "error") return std::nullopt;
  core::ApiCallError error;
  std::string code(type == "exception" ? m.exception_type() : m.header_text(":error-code"));
  std::string message(m.header_text(":error-message"));
  // The first frame is checked before the stream reads it: its payload may still be raw bytes.
  std::string payload = encoding::to_utf8_lossy(std::string_view(m.payload));
  // Text in a JSON payload replaces the header's message; a payload that does not parse leaves the
  // header's in place.
  if (auto parsed = json::parse(payload)) {
    if (const std::string* text = error_message(*parsed)) message = *text;
  }
  if (message.empty()) message = code.empty() ? "stream exception" : code;
  // Only these four codes, matched with exact case, mark the error retryable.
  error.is_retryable = code == "throttlingException" || code == "serviceUnavailableException" ||
                       code == "internalServerException" || code == "modelStreamErrorException";
  // Code "throttlingException" with message "Slow down" reads "throttlingException: Slow down".
  // The code is moved away only afterwards, as the checks above and this line still read it.
  error.message = code.empty() ? message : code + ": " + message;
  if (!code.empty()) error.provider_code = std::move(code);
  error.response_body = std::move(payload);
  return core::CoreError::api_call(std::move(error));
}

}  // namespace qelvo::providers::bedrock::detail
