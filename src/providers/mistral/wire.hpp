#pragma once

// The records in which the Mistral chat-completions endpoint answers. A generate reply is read
// straight from the body text (a repeated member fails, failures carry their position); a stream
// chunk from the parsed event data. Message contents are held as JSON, uninterpreted.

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

namespace qelvo::providers::mistral {

struct PromptTokensDetails {
  std::optional<std::uint32_t> cached_tokens;
};

struct UsageResponse {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<std::uint32_t> total_tokens;
  std::optional<std::uint32_t> num_cached_tokens;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<PromptTokensDetails> prompt_token_details;  // the singular spelling, also sent
};

struct FunctionCallResponse {
  std::string name;
  std::string arguments;  // "" when the key is missing
};

struct ToolCallResponse {
  std::string id;
  FunctionCallResponse function;
};

struct MessageResponse {
  std::string role;
  std::optional<json::Value> content;
  std::optional<std::vector<ToolCallResponse>> tool_calls;
};

struct Choice {
  MessageResponse message;
  std::optional<std::string> finish_reason;
};

// `choices` and `usage` are required.
struct ChatCompletionResponse {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::uint64_t> created;
  std::vector<Choice> choices;
  UsageResponse usage;
};

// A streamed tool call arrives whole: id, name and arguments are all required.
struct DeltaFunction {
  std::string name;
  std::string arguments;
};

struct DeltaToolCall {
  std::string id;
  DeltaFunction function;
};

struct Delta {
  std::optional<json::Value> content;
  std::optional<std::vector<DeltaToolCall>> tool_calls;
};

struct StreamChoice {
  Delta delta;
  std::optional<std::string> finish_reason;
};

struct StreamChunk {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::uint64_t> created;
  std::vector<StreamChoice> choices;
  std::optional<UsageResponse> usage;
};

[[nodiscard]] json::Expected<ChatCompletionResponse> read_chat_completion_response(
    std::string_view text);
[[nodiscard]] json::Expected<StreamChunk> read_stream_chunk(json::Value value);

}  // namespace qelvo::providers::mistral

namespace qelvo::json {

template <>
struct Record<providers::mistral::PromptTokensDetails> {
  static constexpr std::string_view name = "PromptTokensDetails";
  static constexpr auto fields =
      std::tuple{field("cached_tokens", &providers::mistral::PromptTokensDetails::cached_tokens)};
};

template <>
struct Record<providers::mistral::UsageResponse> {
  using R = providers::mistral::UsageResponse;
  static constexpr std::string_view name = "UsageResponse";
  static constexpr auto fields =
      std::tuple{field("prompt_tokens", &R::prompt_tokens),
                 field("completion_tokens", &R::completion_tokens),
                 field("total_tokens", &R::total_tokens),
                 field("num_cached_tokens", &R::num_cached_tokens),
                 field("prompt_tokens_details", &R::prompt_tokens_details),
                 field("prompt_token_details", &R::prompt_token_details)};
};

template <>
struct Record<providers::mistral::FunctionCallResponse> {
  using R = providers::mistral::FunctionCallResponse;
  static constexpr std::string_view name = "FunctionCallResponse";
  static constexpr auto fields =
      std::tuple{field("name", &R::name), field("arguments", &R::arguments, defaulted)};
};

template <>
struct Record<providers::mistral::ToolCallResponse> {
  using R = providers::mistral::ToolCallResponse;
  static constexpr std::string_view name = "ToolCallResponse";
  static constexpr auto fields = std::tuple{field("id", &R::id), field("function", &R::function)};
};

template <>
struct Record<providers::mistral::MessageResponse> {
  using R = providers::mistral::MessageResponse;
  static constexpr std::string_view name = "MessageResponse";
  static constexpr auto fields = std::tuple{field("role", &R::role), field("content", &R::content),
                                            field("tool_calls", &R::tool_calls)};
};

template <>
struct Record<providers::mistral::Choice> {
  using R = providers::mistral::Choice;
  static constexpr std::string_view name = "Choice";
  static constexpr auto fields =
      std::tuple{field("message", &R::message), field("finish_reason", &R::finish_reason)};
};

template <>
struct Record<providers::mistral::ChatCompletionResponse> {
  using R = providers::mistral::ChatCompletionResponse;
  static constexpr std::string_view name = "ChatCompletionResponse";
  static constexpr auto fields =
      std::tuple{field("id", &R::id), field("model", &R::model), field("created", &R::created),
                 field("choices", &R::choices), field("usage", &R::usage)};
};

template <>
struct Record<providers::mistral::DeltaFunction> {
  using R = providers::mistral::DeltaFunction;
  static constexpr std::string_view name = "DeltaFunction";
  static constexpr auto fields =
      std::tuple{field("name", &R::name), field("arguments", &R::arguments)};
};

template <>
struct Record<providers::mistral::DeltaToolCall> {
  using R = providers::mistral::DeltaToolCall;
  static constexpr std::string_view name = "DeltaToolCall";
  static constexpr auto fields = std::tuple{field("id", &R::id), field("function", &R::function)};
};

template <>
struct Record<providers::mistral::Delta> {
  using R = providers::mistral::Delta;
  static constexpr std::string_view name = "Delta";
  static constexpr auto fields =
      std::tuple{field("content", &R::content), field("tool_calls", &R::tool_calls)};
};

template <>
struct Record<providers::mistral::StreamChoice> {
  using R = providers::mistral::StreamChoice;
  static constexpr std::string_view name = "StreamChoice";
  static constexpr auto fields =
      std::tuple{field("delta", &R::delta, defaulted), field("finish_reason", &R::finish_reason)};
};

template <>
struct Record<providers::mistral::StreamChunk> {
  using R = providers::mistral::StreamChunk;
  static constexpr std::string_view name = "StreamChunk";
  static constexpr auto fields =
      std::tuple{field("id", &R::id), field("model", &R::model), field("created", &R::created),
                 field("choices", &R::choices, defaulted), field("usage", &R::usage)};
};

}  // namespace qelvo::json
