#pragma once

// The records in which a chat-completions endpoint answers: the body of a generate reply and the
// data of one stream event. They keep only what the adapter reads; every other member is skipped.
// Each record reads from an object (unknown keys skipped, a repeated field a "duplicate field"
// failure) or from the array of its members in declaration order.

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
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::chat_completions {

struct PromptTokensDetails {
  std::optional<std::uint32_t> cached_tokens;
  // Also sent as "cache_creation_input_tokens" by some compatible endpoints.
  std::optional<std::uint32_t> cache_write_tokens;
};

struct CompletionTokensDetails {
  std::optional<std::uint32_t> reasoning_tokens;
  std::optional<std::uint32_t> accepted_prediction_tokens;
  std::optional<std::uint32_t> rejected_prediction_tokens;
};

// Token counts are u32: a fraction, an exponent, a negative count or one above 2^32-1 fails.
struct UsageResponse {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<std::uint32_t> total_tokens;
  // A top-level count beside prompt_tokens_details.cached_tokens; the usage mapping prefers it.
  std::optional<std::uint32_t> cached_tokens;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<CompletionTokensDetails> completion_tokens_details;
};

struct FunctionCallResponse {
  std::string name;
  std::string arguments;  // the tool input as JSON text, unparsed; "" when missing
};

struct ToolCallResponse {
  std::string id;
  FunctionCallResponse function;
};

struct MessageResponse {
  std::string role;
  std::optional<std::string> content;  // may be null, but not left off in the array form
  std::optional<std::string> reasoning;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<ToolCallResponse>> tool_calls;
  std::optional<std::vector<json::Value>> annotations;
};

struct Choice {
  // Empty when the reply has none: Azure sends a filtered answer as its finish reason
  // ("content_filter") and filter results, without a message.
  MessageResponse message;
  std::optional<std::string> finish_reason;
  std::optional<json::Value> logprobs;
};

struct ChatCompletionResponse {
  std::string id;
  std::string model;
  std::optional<std::uint64_t> created;  // Unix seconds
  std::vector<Choice> choices;
  UsageResponse usage;  // required: a reply without usage is refused as a whole
};

struct DeltaFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

struct DeltaToolCall {
  std::uint64_t index = 0;  // the pieces of one call share it across chunks
  std::optional<std::string> id;
  std::optional<DeltaFunction> function;
};

struct Delta {
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<DeltaToolCall>> tool_calls;
  std::optional<std::vector<json::Value>> annotations;
};

struct StreamChoice {
  Delta delta;
  std::optional<std::string> finish_reason;
  std::optional<json::Value> logprobs;
  // Never read from the plain dialect's chunk: where a dialect names its blocks by it.
  std::optional<std::uint64_t> index;
};

// Groq-style endpoints send their usage under "x_groq".
struct XGroq {
  std::optional<UsageResponse> usage;
};

// Every member has a default, so {} is a valid chunk.
struct StreamChunk {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::uint64_t> created;
  std::vector<StreamChoice> choices;
  std::optional<UsageResponse> usage;
  std::optional<XGroq> x_groq;
  // Never read from the plain dialect's chunk: filled by an endpoint's own reader.
  std::optional<std::vector<std::string>> citations;
};

// Readers of a parsed value; the value is consumed (pass a copy to keep it).
[[nodiscard]] json::Expected<ChatCompletionResponse> read_chat_completion_response(
    json::Value value);
[[nodiscard]] json::Expected<StreamChunk> read_stream_chunk(json::Value value);
[[nodiscard]] json::Expected<UsageResponse> read_usage_response(json::Value value);
// The chunk of the common shape (text, reasoning, finish reason and tool-call pieces only; scalars
// everywhere else, a role a string) read straight from its text, or nullopt for any other: a
// chunk with usage, annotations, logprobs, an error or a member `usage_key`, one with a repeated
// member, or text that is not JSON. Whenever it gives a chunk, read_stream_chunk of the parsed
// text gives the same.
[[nodiscard]] std::optional<StreamChunk> read_plain_stream_chunk(
    std::string_view text, const std::optional<std::string>& usage_key);
// The same in the dialect of `profile`: its usage member, only the reasoning members it reads
// (another one is skipped like any unknown member, as the dialect's own records do), and the
// choice's index (a whole number or null) where its blocks are named by it. Tool calls go the
// full way: a dialect reads them with records of its own.
[[nodiscard]] std::optional<StreamChunk> read_plain_stream_chunk(std::string_view text,
                                                                 const ProviderProfile& profile);

// The reader behind read_plain_stream_chunk, for a stream that reads chunk after chunk: the id
// and model stay views (of the text, or of the reader's own buffers where they hold escapes), and
// the room for choices is kept from one chunk to the next, so that a steady stream of common
// chunks allocates nothing here but the texts it hands on. What it reads lives until the next
// read.
class PlainChunkReader {
 public:
  // False for a chunk that is not of the common shape (see read_plain_stream_chunk). Tool-call
  // pieces are read only with `tool_calls` (the common records' reading of them); otherwise they
  // go the full way.
  [[nodiscard]] bool read(std::string_view text, const std::optional<std::string>& usage_key,
                          ProviderProfile::ReasoningMembers reasoning, bool read_index,
                          bool tool_calls);
  [[nodiscard]] bool read(std::string_view text, const ProviderProfile& profile, bool tool_calls) {
    return read(text, profile.stream_usage_key, profile.reasoning_members, profile.response_blocks,
                tool_calls);
  }

  std::optional<std::string_view> id;
  std::optional<std::string_view> model;
  std::optional<std::uint64_t> created;
  // The first `choice_count` are the chunk's; their texts may be moved out.
  std::vector<StreamChoice> choices;
  std::size_t choice_count = 0;

 private:
  // Where a member's text read before lies, and whether it was there at all.
  struct Place {
    bool present = false;
    bool buffered = false;  // in the reader's own buffer, not in the text
    std::size_t at = 0;
    std::size_t size = 0;
  };
  static Place place_of(const std::optional<std::string_view>& view, std::string_view text);
  static std::optional<std::string_view> at_place(const Place& place, std::string_view text,
                                                  const std::string& buffer);

  // The members before "choices" in the last chunk read the full way: the same bytes on every
  // chunk of a stream (id, object, created, model, system fingerprint), so that a chunk starting
  // with them gives what they gave, and is read from "choices" on. Empty while none is known.
  struct Head {
    std::string text;
    unsigned seen = 0;
    Place id;
    Place model;
    std::optional<std::uint64_t> created;
    std::optional<std::string> usage_key;  // what the head was read against
  };

  std::string id_buffer_;
  std::string model_buffer_;
  std::string passed_over_;
  Head head_;
};

}  // namespace qelvo::providers::chat_completions

namespace qelvo::json {

template <>
struct Record<providers::chat_completions::PromptTokensDetails> {
  using R = providers::chat_completions::PromptTokensDetails;
  static constexpr std::string_view name = "PromptTokensDetails";
  static constexpr auto fields = std::tuple{field("cached_tokens", &R::cached_tokens),
                                            field("cache_write_tokens", &R::cache_write_tokens)
                                                .with_alias("cache_creation_input_tokens")};
};

template <>
struct Record<providers::chat_completions::CompletionTokensDetails> {
  using R = providers::chat_completions::CompletionTokensDetails;
  static constexpr std::string_view name = "CompletionTokensDetails";
  static constexpr auto fields =
      std::tuple{field("reasoning_tokens", &R::reasoning_tokens),
                 field("accepted_prediction_tokens", &R::accepted_prediction_tokens),
                 field("rejected_prediction_tokens", &R::rejected_prediction_tokens)};
};

template <>
struct Record<providers::chat_completions::UsageResponse> {
  using R = providers::chat_completions::UsageResponse;
  static constexpr std::string_view name = "UsageResponse";
  static constexpr auto fields =
      std::tuple{field("prompt_tokens", &R::prompt_tokens),
                 field("completion_tokens", &R::completion_tokens),
                 field("total_tokens", &R::total_tokens),
                 field("cached_tokens", &R::cached_tokens),
                 field("prompt_tokens_details", &R::prompt_tokens_details),
                 field("completion_tokens_details", &R::completion_tokens_details)};
};

template <>
struct Record<providers::chat_completions::FunctionCallResponse> {
  using R = providers::chat_completions::FunctionCallResponse;
  static constexpr std::string_view name = "FunctionCallResponse";
  static constexpr auto fields =
      std::tuple{field("name", &R::name), field("arguments", &R::arguments, defaulted)};
};

template <>
struct Record<providers::chat_completions::ToolCallResponse> {
  using R = providers::chat_completions::ToolCallResponse;
  static constexpr std::string_view name = "ToolCallResponse";
  static constexpr auto fields = std::tuple{field("id", &R::id), field("function", &R::function)};
};

template <>
struct Record<providers::chat_completions::MessageResponse> {
  using R = providers::chat_completions::MessageResponse;
  static constexpr std::string_view name = "MessageResponse";
  static constexpr auto fields = std::tuple{
      field("role", &R::role),
      field("content", &R::content, array_required),
      field("reasoning", &R::reasoning),
      field("reasoning_content", &R::reasoning_content),
      field("tool_calls", &R::tool_calls),
      field("annotations", &R::annotations),
  };
};

template <>
struct Record<providers::chat_completions::Choice> {
  using R = providers::chat_completions::Choice;
  static constexpr std::string_view name = "Choice";
  static constexpr auto fields =
      std::tuple{field("message", &R::message, defaulted),
                 field("finish_reason", &R::finish_reason), field("logprobs", &R::logprobs)};
};

template <>
struct Record<providers::chat_completions::ChatCompletionResponse> {
  using R = providers::chat_completions::ChatCompletionResponse;
  static constexpr std::string_view name = "ChatCompletionResponse";
  static constexpr auto fields =
      std::tuple{field("id", &R::id), field("model", &R::model), field("created", &R::created),
                 field("choices", &R::choices), field("usage", &R::usage)};
};

template <>
struct Record<providers::chat_completions::DeltaFunction> {
  using R = providers::chat_completions::DeltaFunction;
  static constexpr std::string_view name = "DeltaFunction";
  static constexpr auto fields =
      std::tuple{field("name", &R::name), field("arguments", &R::arguments)};
};

template <>
struct Record<providers::chat_completions::DeltaToolCall> {
  using R = providers::chat_completions::DeltaToolCall;
  static constexpr std::string_view name = "DeltaToolCall";
  static constexpr auto fields = std::tuple{field("index", &R::index, defaulted),
                                            field("id", &R::id), field("function", &R::function)};
};

template <>
struct Record<providers::chat_completions::Delta> {
  using R = providers::chat_completions::Delta;
  static constexpr std::string_view name = "Delta";
  static constexpr auto fields =
      std::tuple{field("content", &R::content), field("reasoning", &R::reasoning),
                 field("reasoning_content", &R::reasoning_content),
                 field("tool_calls", &R::tool_calls), field("annotations", &R::annotations)};
};

template <>
struct Record<providers::chat_completions::StreamChoice> {
  using R = providers::chat_completions::StreamChoice;
  static constexpr std::string_view name = "StreamChoice";
  static constexpr auto fields =
      std::tuple{field("delta", &R::delta, defaulted), field("finish_reason", &R::finish_reason),
                 field("logprobs", &R::logprobs)};
};

template <>
struct Record<providers::chat_completions::XGroq> {
  static constexpr std::string_view name = "XGroq";
  static constexpr auto fields =
      std::tuple{field("usage", &providers::chat_completions::XGroq::usage)};
};

template <>
struct Record<providers::chat_completions::StreamChunk> {
  using R = providers::chat_completions::StreamChunk;
  static constexpr std::string_view name = "StreamChunk";
  static constexpr auto fields =
      std::tuple{field("id", &R::id),           field("model", &R::model),
                 field("created", &R::created), field("choices", &R::choices, defaulted),
                 field("usage", &R::usage),     field("x_groq", &R::x_groq)};
};

}  // namespace qelvo::json
