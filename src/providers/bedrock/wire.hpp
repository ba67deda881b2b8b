#pragma once
// The records of a Converse reply, and the token usage that a reply and a ConverseStream
// "metadata" event share. Unknown keys are skipped; a repeated key in the reply text fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qelvo::providers::bedrock {

struct BedrockUsage {
  std::optional<std::uint32_t> inputTokens;
  std::optional<std::uint32_t> outputTokens;
  std::optional<std::uint32_t> totalTokens;
  std::optional<std::uint32_t> cacheReadInputTokens;
  std::optional<std::uint32_t> cacheWriteInputTokens;
  // The cache writes by lifetime (billed at different rates), as received.
  std::optional<json::Value> cacheDetails;
};

// `type` is "server_tool_use" for a call of a system tool, which Bedrock runs itself.
struct BedrockToolUse {
  std::string toolUseId;
  std::string name;
  json::Value input;  // null when missing
  std::optional<std::string> type;
};

// The result of a system tool's call, in the reply beside that call.
struct BedrockToolResult {
  std::string toolUseId;
  json::Value content;  // the list of result blocks as received; null when missing
  std::optional<std::string> status;
  std::optional<std::string> type;
};

struct BedrockContentBlock {
  std::optional<std::string> text;
  std::optional<BedrockToolUse> toolUse;
  std::optional<json::Value> reasoningContent;
  std::optional<BedrockToolResult> toolResult;
  // The cited part of the answer: its text ("content") and the citations that support it.
  std::optional<json::Value> citationsContent;
};

struct BedrockMessage {
  std::string role;
  std::vector<BedrockContentBlock> content;
};

struct BedrockOutput {
  std::optional<BedrockMessage> message;
};

struct BedrockConverseResponse {
  std::optional<BedrockOutput> output;
  std::optional<std::string> stopReason;
  std::optional<BedrockUsage> usage;
  std::optional<json::Value> metrics;
  std::optional<json::Value> additionalModelResponseFields;
  std::optional<json::Value> trace;
  std::optional<json::Value> performanceConfig;
  std::optional<json::Value> serviceTier;
};

// A ConverseStream "contentBlockDelta" event of one piece of text: its block index, when it has
// one, and the answer's text, the reasoning's text or a piece of a tool call's input.
struct PlainTextDelta {
  enum class Kind { Text, Reasoning, ToolInput };
  Kind kind = Kind::Text;
  std::optional<std::uint64_t> index;
  std::string text;
};

// The payload of a delta event of one piece of text read straight from its text: an object whose
// "delta" holds only one of a "text" string, a "reasoningContent" object with a "text" string or
// a "toolUse" object with an "input" string, beside scalars only, with scalars everywhere else
// ("p", ...). nullopt for any other payload (a reasoning signature, two kinds of delta at once,
// an index that is no plain unsigned integer, a known member given twice) and for text that is
// not JSON. Whenever it gives a delta, the parsed payload holds the same index and text.
[[nodiscard]] std::optional<PlainTextDelta> read_plain_text_delta(std::string_view payload);

[[nodiscard]] json::Expected<BedrockConverseResponse> parse_bedrock_converse_response(
    std::string_view body);
[[nodiscard]] json::Expected<BedrockUsage> bedrock_usage_from_value(json::Value value);
// All five keys in their order, an absent count as null.
[[nodiscard]] json::Value bedrock_usage_to_value(const BedrockUsage& usage);

}  // namespace qelvo::providers::bedrock

namespace qelvo::json {

template <>
struct Record<providers::bedrock::BedrockUsage> {
  using R = providers::bedrock::BedrockUsage;
  static constexpr std::string_view name = "BedrockUsage";
  static constexpr auto fields =
      std::tuple{field("inputTokens", &R::inputTokens),
                 field("outputTokens", &R::outputTokens),
                 field("totalTokens", &R::totalTokens),
                 field("cacheReadInputTokens", &R::cacheReadInputTokens),
                 field("cacheWriteInputTokens", &R::cacheWriteInputTokens),
                 field("cacheDetails", &R::cacheDetails)};
};

template <>
struct Record<providers::bedrock::BedrockToolUse> {
  using R = providers::bedrock::BedrockToolUse;
  static constexpr std::string_view name = "BedrockToolUse";
  static constexpr auto fields =
      std::tuple{field("toolUseId", &R::toolUseId, defaulted), field("name", &R::name, defaulted),
                 field("input", &R::input, defaulted), field("type", &R::type)};
};

template <>
struct Record<providers::bedrock::BedrockToolResult> {
  using R = providers::bedrock::BedrockToolResult;
  static constexpr std::string_view name = "BedrockToolResult";
  static constexpr auto fields = std::tuple{field("toolUseId", &R::toolUseId, defaulted),
                                            field("content", &R::content, defaulted),
                                            field("status", &R::status), field("type", &R::type)};
};

template <>
struct Record<providers::bedrock::BedrockContentBlock> {
  using R = providers::bedrock::BedrockContentBlock;
  static constexpr std::string_view name = "BedrockContentBlock";
  static constexpr auto fields = std::tuple{field("text", &R::text), field("toolUse", &R::toolUse),
                                            field("reasoningContent", &R::reasoningContent),
                                            field("toolResult", &R::toolResult),
                                            field("citationsContent", &R::citationsContent)};
};

template <>
struct Record<providers::bedrock::BedrockMessage> {
  using R = providers::bedrock::BedrockMessage;
  static constexpr std::string_view name = "BedrockMessage";
  static constexpr auto fields =
      std::tuple{field("role", &R::role), field("content", &R::content, defaulted)};
};

template <>
struct Record<providers::bedrock::BedrockOutput> {
  using R = providers::bedrock::BedrockOutput;
  static constexpr std::string_view name = "BedrockOutput";
  static constexpr auto fields = std::tuple{field("message", &R::message)};
};

template <>
struct Record<providers::bedrock::BedrockConverseResponse> {
  using R = providers::bedrock::BedrockConverseResponse;
  static constexpr std::string_view name = "BedrockConverseResponse";
  static constexpr auto fields =
      std::tuple{field("output", &R::output),
                 field("stopReason", &R::stopReason),
                 field("usage", &R::usage),
                 field("metrics", &R::metrics),
                 field("additionalModelResponseFields", &R::additionalModelResponseFields),
                 field("trace", &R::trace),
                 field("performanceConfig", &R::performanceConfig),
                 field("serviceTier", &R::serviceTier)};
};

}  // namespace qelvo::json
