#pragma once

// The records in which the xAI chat-completions endpoint answers: one whole reply and one stream
// chunk. They are read from parsed values only; unknown keys are skipped, and each record also
// reads from the array of its members in declaration order.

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

namespace qelvo::providers::xai {

struct XaiPromptTokensDetails {
  std::optional<std::uint32_t> text_tokens;
  std::optional<std::uint32_t> audio_tokens;
  std::optional<std::uint32_t> image_tokens;
  std::optional<std::uint32_t> cached_tokens;
};

struct XaiCompletionTokensDetails {
  std::optional<std::uint32_t> reasoning_tokens;
  std::optional<std::uint32_t> audio_tokens;
  std::optional<std::uint32_t> accepted_prediction_tokens;
  std::optional<std::uint32_t> rejected_prediction_tokens;
};

struct XaiUsageResponse {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<std::uint32_t> total_tokens;
  std::optional<XaiPromptTokensDetails> prompt_tokens_details;
  std::optional<XaiCompletionTokensDetails> completion_tokens_details;
};

struct XaiFunctionCallResponse {
  std::string name;
  std::string arguments;  // JSON text, unparsed
};

struct XaiToolCallResponse {
  std::string id;
  XaiFunctionCallResponse function;
};

struct XaiMessageResponse {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<XaiToolCallResponse>> tool_calls;
};

struct XaiChoice {
  XaiMessageResponse message;
  std::optional<std::string> finish_reason;
};

// No member is required: {} is a reply (the generate path refuses one without choices).
struct XaiChatResponse {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::uint64_t> created;  // Unix seconds
  std::optional<std::vector<XaiChoice>> choices;
  std::optional<XaiUsageResponse> usage;
  std::optional<std::vector<std::string>> citations;
  std::optional<std::string> code;
  std::optional<std::string> error;
};

struct XaiDeltaFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;  // one fragment of the arguments' JSON text
};

struct XaiDeltaToolCall {
  std::optional<std::uint64_t> index;
  std::optional<std::string> id;
  std::optional<XaiDeltaFunction> function;
};

struct XaiDelta {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<XaiDeltaToolCall>> tool_calls;
};

struct XaiStreamChoice {
  XaiDelta delta;  // an absent delta is an empty one; null is refused
  std::optional<std::string> finish_reason;
  std::optional<std::uint64_t> index;
};

struct XaiStreamChunk {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::uint64_t> created;
  std::vector<XaiStreamChoice> choices;  // absent gives none; null is refused
  std::optional<XaiUsageResponse> usage;
  std::optional<std::vector<std::string>> citations;
};

// Readers of a parsed value; the value is consumed.
[[nodiscard]] json::Expected<XaiChatResponse> read_xai_chat_response(json::Value value);
[[nodiscard]] json::Expected<XaiStreamChunk> read_xai_stream_chunk(json::Value value);

}  // namespace qelvo::providers::xai

namespace qelvo::json {

template <>
struct Record<providers::xai::XaiPromptTokensDetails> {
  using R = providers::xai::XaiPromptTokensDetails;
  static constexpr std::string_view name = "XaiPromptTokensDetails";
  static constexpr auto fields = std::tuple{
      field("text_tokens", &R::text_tokens), field("audio_tokens", &R::audio_tokens),
      field("image_tokens", &R::image_tokens), field("cached_tokens", &R::cached_tokens)};
};

template <>
struct Record<providers::xai::XaiCompletionTokensDetails> {
  using R = providers::xai::XaiCompletionTokensDetails;
  static constexpr std::string_view name = "XaiCompletionTokensDetails";
  static constexpr auto fields = std::tuple{
      field("reasoning_tokens", &R::reasoning_tokens), field("audio_tokens", &R::audio_tokens),
      field("accepted_prediction_tokens", &R::accepted_prediction_tokens),
      field("rejected_prediction_tokens", &R::rejected_prediction_tokens)};
};

template <>
struct Record<providers::xai::XaiUsageResponse> {
  using R = providers::xai::XaiUsageResponse;
  static constexpr std::string_view name = "XaiUsageResponse";
  static constexpr auto fields = std::tuple{
      field("prompt_tokens", &R::prompt_tokens), field("completion_tokens", &R::completion_tokens),
      field("total_tokens", &R::total_tokens),
      field("prompt_tokens_details", &R::prompt_tokens_details),
      field("completion_tokens_details", &R::completion_tokens_details)};
};

template <>
struct Record<providers::xai::XaiFunctionCallResponse> {
  using R = providers::xai::XaiFunctionCallResponse;
  static constexpr std::string_view name = "XaiFunctionCallResponse";
  static constexpr auto fields =
      std::tuple{field("name", &R::name), field("arguments", &R::arguments)};
};

template <>
struct Record<providers::xai::XaiToolCallResponse> {
  using R = providers::xai::XaiToolCallResponse;
  static constexpr std::string_view name = "XaiToolCallResponse";
  static constexpr auto fields = std::tuple{field("id", &R::id), field("function", &R::function)};
};

template <>
struct Record<providers::xai::XaiMessageResponse> {
  using R = providers::xai::XaiMessageResponse;
  static constexpr std::string_view name = "XaiMessageResponse";
  static constexpr auto fields = std::tuple{field("role", &R::role), field("content", &R::content),
                                            field("reasoning_content", &R::reasoning_content),
                                            field("tool_calls", &R::tool_calls)};
};

template <>
struct Record<providers::xai::XaiChoice> {
  using R = providers::xai::XaiChoice;
  static constexpr std::string_view name = "XaiChoice";
  static constexpr auto fields =
      std::tuple{field("message", &R::message), field("finish_reason", &R::finish_reason)};
};

template <>
struct Record<providers::xai::XaiChatResponse> {
  using R = providers::xai::XaiChatResponse;
  static constexpr std::string_view name = "XaiChatResponse";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),           field("model", &R::model), field("created", &R::created),
      field("choices", &R::choices), field("usage", &R::usage), field("citations", &R::citations),
      field("code", &R::code),       field("error", &R::error)};
};

template <>
struct Record<providers::xai::XaiDeltaFunction> {
  using R = providers::xai::XaiDeltaFunction;
  static constexpr std::string_view name = "XaiDeltaFunction";
  static constexpr auto fields =
      std::tuple{field("name", &R::name), field("arguments", &R::arguments)};
};

template <>
struct Record<providers::xai::XaiDeltaToolCall> {
  using R = providers::xai::XaiDeltaToolCall;
  static constexpr std::string_view name = "XaiDeltaToolCall";
  static constexpr auto fields = std::tuple{field("index", &R::index, usize), field("id", &R::id),
                                            field("function", &R::function)};
};

template <>
struct Record<providers::xai::XaiDelta> {
  using R = providers::xai::XaiDelta;
  static constexpr std::string_view name = "XaiDelta";
  static constexpr auto fields = std::tuple{field("role", &R::role), field("content", &R::content),
                                            field("reasoning_content", &R::reasoning_content),
                                            field("tool_calls", &R::tool_calls)};
};

template <>
struct Record<providers::xai::XaiStreamChoice> {
  using R = providers::xai::XaiStreamChoice;
  static constexpr std::string_view name = "XaiStreamChoice";
  static constexpr auto fields =
      std::tuple{field("delta", &R::delta, defaulted), field("finish_reason", &R::finish_reason),
                 field("index", &R::index)};
};

template <>
struct Record<providers::xai::XaiStreamChunk> {
  using R = providers::xai::XaiStreamChunk;
  static constexpr std::string_view name = "XaiStreamChunk";
  static constexpr auto fields =
      std::tuple{field("id", &R::id),           field("model", &R::model),
                 field("created", &R::created), field("choices", &R::choices, defaulted),
                 field("usage", &R::usage),     field("citations", &R::citations)};
};

}  // namespace qelvo::json
