#pragma once

// The records in which Cohere's v2 chat endpoint answers: the body of a generate reply and the
// data of one stream event. They keep only what the adapter reads; unknown keys are skipped, a
// repeated key is a "duplicate field" failure, and null in an optional member reads as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qelvo::providers::cohere {

// Token counts are u32: a fraction, an exponent, a negative count or one above 2^32-1 fails. A
// count left out is not reported (which is not zero).
struct TokenPair {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;

  friend bool operator==(const TokenPair&, const TokenPair&) = default;
};

struct UsageResponse {
  std::optional<TokenPair> billed_units;  // what Cohere bills; never reported as usage
  std::optional<TokenPair> tokens;        // absent: no counts reported
  // The input tokens read from Cohere's cache: a number in Cohere's own types, not a count.
  std::optional<double> cached_tokens;
};

struct FunctionCallResponse {
  std::string name;
  std::string arguments;  // the tool input as JSON text, unparsed
};

struct ToolCallResponse {
  std::string id;
  FunctionCallResponse function;
};

struct TextContent {
  std::string text;
};
struct ThinkingContent {
  std::string thinking;
};
// Tagged by "type": "text" or "thinking"; any other type refuses the whole reply.
using ContentItem = std::variant<TextContent, ThinkingContent>;

struct MessageResponse {
  std::string role;
  std::optional<std::vector<ContentItem>> content;
  std::optional<std::string> tool_plan;
  std::optional<std::vector<ToolCallResponse>> tool_calls;
  // Held whole: every element becomes a source, whatever its shape.
  std::optional<std::vector<json::Value>> citations;
};

struct ChatResponse {
  std::optional<std::string> generation_id;
  MessageResponse message;
  std::string finish_reason;
  std::optional<UsageResponse> usage;  // absent: no counts reported, the answer whole all the same
  // The v2 answer's own id; older answers give only generation_id.
  std::optional<std::string> id;
  // The log-probabilities asked for: a list of text chunks, each with its tokens' ids and
  // log-probabilities, held as sent.
  std::optional<json::Value> logprobs;
};

struct StreamUsage {
  // Absent in the empty usage ({}) of an answer that failed.
  std::optional<TokenPair> tokens;
  std::optional<double> cached_tokens;  // as in UsageResponse

  friend bool operator==(const StreamUsage&, const StreamUsage&) = default;
};

// The content and tool calls of a stream event are read member by member by the stream handler,
// so they are held as free values; so is a citation-start's one citation, which becomes a source
// as a reply's citations do, whatever its shape.
struct StreamMessage {
  std::optional<json::Value> content;
  std::optional<json::Value> tool_calls;
  std::optional<std::string> tool_plan;
  std::optional<std::string> role;
  std::optional<json::Value> citations;

  friend bool operator==(const StreamMessage&, const StreamMessage&) = default;
};

struct StreamDelta {
  std::optional<StreamMessage> message;
  std::optional<std::string> finish_reason;
  std::optional<StreamUsage> usage;
  // Why a "message-end" ends without an answer (a text as Cohere sends it; any JSON type).
  std::optional<json::Value> error;

  friend bool operator==(const StreamDelta&, const StreamDelta&) = default;
};

struct StreamEvent {
  std::string type;
  std::optional<std::uint32_t> index;  // the content block; 0 when absent
  std::optional<std::string> id;
  std::optional<StreamDelta> delta;
  // An error the provider reports inside the stream; any JSON type.
  std::optional<json::Value> error;
  // A content delta's text chunk with its tokens' log-probabilities, held as sent.
  std::optional<json::Value> logprobs;

  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

// What a "content-delta" event adds to its block: the thinking when it has one, else the text
// (neither: nothing).
struct ContentDelta {
  std::uint32_t index = 0;
  std::optional<std::string> text;
  std::optional<std::string> thinking;

  friend bool operator==(const ContentDelta&, const ContentDelta&) = default;
};

// A whole reply body: text that is not JSON fails with a syntax failure, JSON of the wrong shape
// with a data failure; both carry their line and column.
[[nodiscard]] json::Expected<ChatResponse> read_chat_response(std::string_view text);
// The data of one server-sent event, with the same failures.
[[nodiscard]] json::Expected<StreamEvent> read_stream_event(std::string_view text);
// The event of the common shapes (a text, thinking or tool-call delta, a block's start or end)
// read straight from its text, or nullopt for any other: one with an error, usage, numbers or
// arrays inside its message, a repeated member, or text that is not JSON. Whenever it gives an
// event, read_stream_event of the same text gives the same one.
[[nodiscard]] std::optional<StreamEvent> read_plain_stream_event(std::string_view text);

// The delta of a "content-delta" event read whole, its strings moved out of it: the string
// members of its content (any other kind is no text), its index or 0.
[[nodiscard]] ContentDelta content_delta_of(StreamEvent& event);
// A "content-delta" event, nearly every event of a stream, read straight from its text: an
// object whose content holds strings (or nulls) beside scalars, with null or scalars wherever
// else the event has no use for a value. nullopt for any other type or shape, for a repeated
// member and for text that is not JSON; whenever it gives a delta, content_delta_of of the
// event read_stream_event reads from the same text gives the same one.
[[nodiscard]] std::optional<ContentDelta> read_plain_content_delta(std::string_view text);
// The same delta in the form Cohere writes it, member for member and without white space until
// its string ({"type":"content-delta","index":N,"delta":{"message":{"content":{"text":...}}}},
// or "thinking", then scalar members), matched as text; nullopt for any other form, which
// read_plain_content_delta then reads. Whenever it gives a delta, so does that, the same one.
[[nodiscard]] std::optional<ContentDelta> read_written_content_delta(std::string_view text);

// {"input_tokens": n, "output_tokens": m}, in that order.
[[nodiscard]] json::Value serialize_token_pair(const TokenPair& pair);

}  // namespace qelvo::providers::cohere

namespace qelvo::json {

template <>
struct Record<providers::cohere::TokenPair> {
  using R = providers::cohere::TokenPair;
  static constexpr std::string_view name = "TokenPair";
  static constexpr auto fields = std::tuple{field("input_tokens", &R::input_tokens),
                                            field("output_tokens", &R::output_tokens)};
};

template <>
struct Record<providers::cohere::UsageResponse> {
  using R = providers::cohere::UsageResponse;
  static constexpr std::string_view name = "UsageResponse";
  static constexpr auto fields =
      std::tuple{field("billed_units", &R::billed_units), field("tokens", &R::tokens),
                 field("cached_tokens", &R::cached_tokens)};
};

template <>
struct Record<providers::cohere::FunctionCallResponse> {
  using R = providers::cohere::FunctionCallResponse;
  static constexpr std::string_view name = "FunctionCallResponse";
  static constexpr auto fields =
      std::tuple{field("name", &R::name), field("arguments", &R::arguments)};
};

template <>
struct Record<providers::cohere::ToolCallResponse> {
  using R = providers::cohere::ToolCallResponse;
  static constexpr std::string_view name = "ToolCallResponse";
  static constexpr auto fields = std::tuple{field("id", &R::id), field("function", &R::function)};
};

template <>
struct Record<providers::cohere::TextContent> {
  static constexpr std::string_view name = "TextContent";
  static constexpr std::string_view description = "struct variant ContentItem::Text";
  static constexpr auto fields = std::tuple{field("text", &providers::cohere::TextContent::text)};
};

template <>
struct Record<providers::cohere::ThinkingContent> {
  static constexpr std::string_view name = "ThinkingContent";
  static constexpr std::string_view description = "struct variant ContentItem::Thinking";
  static constexpr auto fields =
      std::tuple{field("thinking", &providers::cohere::ThinkingContent::thinking)};
};

template <>
struct Reader<providers::cohere::ContentItem> {
  static Expected<providers::cohere::ContentItem> read(Input in);
};

template <>
struct Record<providers::cohere::MessageResponse> {
  using R = providers::cohere::MessageResponse;
  static constexpr std::string_view name = "MessageResponse";
  static constexpr auto fields = std::tuple{
      field("role", &R::role), field("content", &R::content), field("tool_plan", &R::tool_plan),
      field("tool_calls", &R::tool_calls), field("citations", &R::citations)};
};

template <>
struct Record<providers::cohere::ChatResponse> {
  using R = providers::cohere::ChatResponse;
  static constexpr std::string_view name = "ChatResponse";
  static constexpr auto fields = std::tuple{field("generation_id", &R::generation_id),
                                            field("message", &R::message),
                                            field("finish_reason", &R::finish_reason),
                                            field("usage", &R::usage),
                                            field("id", &R::id),
                                            field("logprobs", &R::logprobs)};
};

template <>
struct Record<providers::cohere::StreamUsage> {
  static constexpr std::string_view name = "StreamUsage";
  static constexpr auto fields =
      std::tuple{field("tokens", &providers::cohere::StreamUsage::tokens),
                 field("cached_tokens", &providers::cohere::StreamUsage::cached_tokens)};
};

template <>
struct Record<providers::cohere::StreamMessage> {
  using R = providers::cohere::StreamMessage;
  static constexpr std::string_view name = "StreamMessage";
  static constexpr auto fields =
      std::tuple{field("content", &R::content), field("tool_calls", &R::tool_calls),
                 field("tool_plan", &R::tool_plan), field("role", &R::role),
                 field("citations", &R::citations)};
};

template <>
struct Record<providers::cohere::StreamDelta> {
  using R = providers::cohere::StreamDelta;
  static constexpr std::string_view name = "StreamDelta";
  static constexpr auto fields =
      std::tuple{field("message", &R::message), field("finish_reason", &R::finish_reason),
                 field("usage", &R::usage), field("error", &R::error)};
};

template <>
struct Record<providers::cohere::StreamEvent> {
  using R = providers::cohere::StreamEvent;
  static constexpr std::string_view name = "StreamEvent";
  static constexpr auto fields = std::tuple{
      field("type", &R::type),   field("index", &R::index), field("id", &R::id),
      field("delta", &R::delta), field("error", &R::error), field("logprobs", &R::logprobs)};
};

}  // namespace qelvo::json
