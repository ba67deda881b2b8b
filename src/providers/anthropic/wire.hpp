#pragma once

// The records the Messages API answers in: the content blocks of a reply or of a block-start
// event, the stream events, their deltas and the usage. Readers take a "type" member anywhere in
// its object, give `Other` for a type they do not know, skip unknown members and fail on a known
// member given twice.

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
#include "core/json/write.hpp"

namespace qelvo::providers::anthropic {

namespace block {
struct Text {
  std::string text;
  std::optional<json::Value> citations;  // the list as received; null reads as absent
};
struct ToolUse {
  std::string id;
  std::string name;
  json::Value input;
};
struct Thinking {
  std::string thinking;
  std::optional<std::string> signature;
};
struct ServerToolUse {
  std::string id;
  std::string name;
  json::Value input;
};
// The content of a server tool's result, held whole; `kind` is the block's "type".
struct ServerToolResult {
  std::string kind;
  std::string tool_use_id;
  json::Value content;
};
struct McpToolUse {
  std::string id;
  std::string name;
  json::Value input;
  std::string server_name;
};
struct McpToolResult {
  std::string tool_use_id;
  json::Value content;
  std::optional<bool> is_error;
};
struct RedactedThinking {
  json::Value data;
};
struct Other {};
}  // namespace block

// The seven server tool result kinds share one alternative (their members are the same).
using ContentBlock = std::variant<block::Text, block::ToolUse, block::Thinking,
                                  block::ServerToolUse, block::ServerToolResult, block::McpToolUse,
                                  block::McpToolResult, block::RedactedThinking, block::Other>;

struct DeltaBlock {
  std::optional<std::string> text;
  std::optional<std::string> partial_json;
  std::optional<std::string> thinking;
  std::optional<std::string> signature;
  std::optional<json::Value> citation;  // one more citation of the text block
};

struct OutputTokenDetails {
  std::optional<std::uint32_t> thinking_tokens;
};

struct AnthropicUsage {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
  std::optional<OutputTokenDetails> output_tokens_details;
  std::optional<std::uint32_t> cache_creation_input_tokens;
  std::optional<std::uint32_t> cache_read_input_tokens;
  std::optional<json::Value> server_tool_use;  // the billed server tool requests, as received
  // The cache writes by lifetime (5 minutes, 1 hour: billed at different rates), as received.
  std::optional<json::Value> cache_creation;
  std::optional<json::Value> service_tier;  // the tier that served the turn, as received
  // Where and how fast the turn ran (both priced apart), and the sampling iterations the turn
  // took where the API reports them: as received.
  std::optional<json::Value> inference_geo;
  std::optional<json::Value> speed;
  std::optional<json::Value> iterations;
};

// The message of a "message_start" event: a whole Message as far as it goes, which the deltas of
// the turn then bring up to date.
struct MessageStartData {
  std::string id;
  std::string model;
  std::optional<AnthropicUsage> usage;
  std::optional<json::Value> container;
  std::optional<json::Value> stop_details;
  std::optional<json::Value> context_management;
};

struct MessageDeltaBody {
  std::optional<std::string> stop_reason;
  std::optional<std::string> stop_sequence;  // the caller's stop sequence that matched
  std::optional<json::Value> container;      // the code-execution container, as received
  std::optional<json::Value> stop_details;   // a refusal's category and explanation
};

struct StreamErrorData {
  std::optional<std::string> type;
  std::string message;
};

namespace event {
struct MessageStart {
  MessageStartData message;
};
struct ContentBlockStart {
  std::uint64_t index = 0;
  ContentBlock content_block;
};
struct ContentBlockDelta {
  std::uint64_t index = 0;
  DeltaBlock delta;
};
struct ContentBlockStop {
  std::uint64_t index = 0;
};
struct MessageDelta {
  MessageDeltaBody delta;
  std::optional<AnthropicUsage> usage;
  std::optional<json::Value> context_management;  // beside the delta, not in it
};
struct MessageStop {};
struct Error {
  StreamErrorData error;
};
struct Other {};
}  // namespace event

using StreamEvent =
    std::variant<event::MessageStart, event::ContentBlockStart, event::ContentBlockDelta,
                 event::ContentBlockStop, event::MessageDelta, event::MessageStop, event::Error,
                 event::Other>;

struct AnthropicResponse {
  std::string id;
  std::string model;
  std::vector<ContentBlock> content;
  std::optional<std::string> stop_reason;
  AnthropicUsage usage;
  std::optional<json::Value> context_management;  // the context edits applied, as received
  std::optional<std::string> stop_sequence;
  std::optional<json::Value> container;
  std::optional<json::Value> stop_details;  // a refusal's category and explanation
};

// The data text of one server-sent event.
[[nodiscard]] json::Expected<StreamEvent> parse_stream_event(std::string_view data);
// A "content_block_delta" event whose delta holds strings and nulls only and no citation, with
// scalars everywhere else, read straight from its text; nullopt for any other event, one with a
// known member given twice or a member object or array the reader does not know, and for text that
// is not JSON. Whenever it gives an event, parse_stream_event gives the same one.
[[nodiscard]] std::optional<event::ContentBlockDelta> read_plain_block_delta(std::string_view data);
// A whole reply body; failures end with their line and column.
[[nodiscard]] json::Expected<AnthropicResponse> parse_anthropic_response(std::string_view body);
// All five count keys in order, null for an absent count, then "server_tool_use",
// "cache_creation", "service_tier", "inference_geo", "speed" and "iterations" as received, each
// when the usage reports it.
[[nodiscard]] json::Value anthropic_usage_to_value(const AnthropicUsage& usage);

}  // namespace qelvo::providers::anthropic

namespace qelvo::json {

#define QELVO_ANTHROPIC_RECORD(Type, Name, ...)             \
  template <>                                               \
  struct Record<providers::anthropic::Type> {               \
    using R = providers::anthropic::Type;                   \
    static constexpr std::string_view name = Name;          \
    static constexpr bool array_form = false;               \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  }

QELVO_ANTHROPIC_RECORD(block::Text, "Text", field("text", &R::text),
                       field("citations", &R::citations));
QELVO_ANTHROPIC_RECORD(block::ToolUse, "ToolUse", field("id", &R::id), field("name", &R::name),
                       field("input", &R::input));
QELVO_ANTHROPIC_RECORD(block::Thinking, "Thinking", field("thinking", &R::thinking),
                       field("signature", &R::signature));
QELVO_ANTHROPIC_RECORD(block::ServerToolUse, "ServerToolUse", field("id", &R::id, defaulted),
                       field("name", &R::name, defaulted), field("input", &R::input, defaulted));
QELVO_ANTHROPIC_RECORD(block::ServerToolResult, "ServerToolResult",
                       field("tool_use_id", &R::tool_use_id, defaulted),
                       field("content", &R::content, defaulted));
QELVO_ANTHROPIC_RECORD(block::McpToolUse, "McpToolUse", field("id", &R::id, defaulted),
                       field("name", &R::name, defaulted), field("input", &R::input, defaulted),
                       field("server_name", &R::server_name, defaulted));
QELVO_ANTHROPIC_RECORD(block::McpToolResult, "McpToolResult",
                       field("tool_use_id", &R::tool_use_id, defaulted),
                       field("content", &R::content, defaulted), field("is_error", &R::is_error));
QELVO_ANTHROPIC_RECORD(block::RedactedThinking, "RedactedThinking",
                       field("data", &R::data, defaulted));
QELVO_ANTHROPIC_RECORD(event::MessageStart, "MessageStart", field("message", &R::message));
QELVO_ANTHROPIC_RECORD(event::ContentBlockStart, "ContentBlockStart", field("index", &R::index),
                       field("content_block", &R::content_block));
QELVO_ANTHROPIC_RECORD(event::ContentBlockDelta, "ContentBlockDelta", field("index", &R::index),
                       field("delta", &R::delta));
QELVO_ANTHROPIC_RECORD(event::ContentBlockStop, "ContentBlockStop", field("index", &R::index));
QELVO_ANTHROPIC_RECORD(event::MessageDelta, "MessageDelta", field("delta", &R::delta),
                       field("usage", &R::usage),
                       field("context_management", &R::context_management));
QELVO_ANTHROPIC_RECORD(event::Error, "Error", field("error", &R::error));

#undef QELVO_ANTHROPIC_RECORD

// The records below also read from the array of their values in declaration order.
template <>
struct Record<providers::anthropic::DeltaBlock> {
  using R = providers::anthropic::DeltaBlock;
  static constexpr std::string_view name = "DeltaBlock";
  static constexpr auto fields =
      std::tuple{field("text", &R::text), field("partial_json", &R::partial_json),
                 field("thinking", &R::thinking), field("signature", &R::signature),
                 field("citation", &R::citation)};
};

template <>
struct Record<providers::anthropic::OutputTokenDetails> {
  using R = providers::anthropic::OutputTokenDetails;
  static constexpr std::string_view name = "OutputTokenDetails";
  static constexpr auto fields = std::tuple{field("thinking_tokens", &R::thinking_tokens)};
};

template <>
struct Record<providers::anthropic::AnthropicUsage> {
  using R = providers::anthropic::AnthropicUsage;
  static constexpr std::string_view name = "AnthropicUsage";
  static constexpr auto fields =
      std::tuple{field("input_tokens", &R::input_tokens),
                 field("output_tokens", &R::output_tokens),
                 field("output_tokens_details", &R::output_tokens_details),
                 field("cache_creation_input_tokens", &R::cache_creation_input_tokens),
                 field("cache_read_input_tokens", &R::cache_read_input_tokens),
                 field("server_tool_use", &R::server_tool_use),
                 field("cache_creation", &R::cache_creation),
                 field("service_tier", &R::service_tier),
                 field("inference_geo", &R::inference_geo),
                 field("speed", &R::speed),
                 field("iterations", &R::iterations)};
};

template <>
struct Record<providers::anthropic::MessageStartData> {
  using R = providers::anthropic::MessageStartData;
  static constexpr std::string_view name = "MessageStartData";
  static constexpr auto fields = std::tuple{field("id", &R::id),
                                            field("model", &R::model),
                                            field("usage", &R::usage),
                                            field("container", &R::container),
                                            field("stop_details", &R::stop_details),
                                            field("context_management", &R::context_management)};
};

template <>
struct Record<providers::anthropic::MessageDeltaBody> {
  using R = providers::anthropic::MessageDeltaBody;
  static constexpr std::string_view name = "MessageDeltaBody";
  static constexpr auto fields =
      std::tuple{field("stop_reason", &R::stop_reason), field("stop_sequence", &R::stop_sequence),
                 field("container", &R::container), field("stop_details", &R::stop_details)};
};

template <>
struct Record<providers::anthropic::StreamErrorData> {
  using R = providers::anthropic::StreamErrorData;
  static constexpr std::string_view name = "StreamErrorData";
  static constexpr auto fields = std::tuple{field("type", &R::type), field("message", &R::message)};
};

template <>
struct Record<providers::anthropic::AnthropicResponse> {
  using R = providers::anthropic::AnthropicResponse;
  static constexpr std::string_view name = "AnthropicResponse";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("model", &R::model, defaulted),
      field("content", &R::content),
      field("stop_reason", &R::stop_reason, array_required),
      field("usage", &R::usage),
      field("context_management", &R::context_management),
      field("stop_sequence", &R::stop_sequence),
      field("container", &R::container),
      field("stop_details", &R::stop_details),
  };
};

template <>
struct Reader<providers::anthropic::ContentBlock> {
  static Expected<providers::anthropic::ContentBlock> read(Input in);
};

template <>
struct Reader<providers::anthropic::StreamEvent> {
  static Expected<providers::anthropic::StreamEvent> read(Input in);
};

}  // namespace qelvo::json
