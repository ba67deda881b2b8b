#pragma once

// A part stream turned into OpenAI "chat.completion.chunk" objects: at most one role chunk
// first, content, reasoning and tool-call deltas as the parts come, and exactly one finish chunk
// last. A refusal the provider's metadata on the Finish keeps goes as one delta before the finish
// chunk (no chunk carries logprobs: they are the Finish's metadata). An error of the
// part stream (an error item or an Error part) is not dressed up as content: it ends the chunk
// stream as an error item, so the caller sees the failure. Every chunk carries one id, as a client
// that groups chunks by id expects: the provider's when it comes before the first chunk (the role
// chunk of the stream's start waits for the next part), else the made-up "chatcmpl-" one
// throughout.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/generate/chat_completion.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"

namespace qelvo::core {

struct ChatCompletionDeltaFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

struct ChatCompletionDeltaToolCall {
  std::uint32_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> type;
  ChatCompletionDeltaFunction function;
};

// Every member is left out when absent, so an empty delta is written as {}.
struct ChatCompletionDelta {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::string> refusal;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<ChatCompletionDeltaToolCall>> tool_calls;
  std::optional<std::vector<json::Value>> annotations;  // "url_citation", as a message has them
};

struct ChatCompletionChunkChoice {
  std::uint32_t index = 0;
  ChatCompletionDelta delta;
  std::optional<std::string> finish_reason;  // written as null until the finish chunk
  std::optional<json::Value> logprobs;
};

struct ChatCompletionChunk {
  std::string id;
  std::string object = "chat.completion.chunk";
  std::uint64_t created = 0;
  std::string model;
  std::vector<ChatCompletionChunkChoice> choices;
  std::optional<ChatCompletionUsage> usage;  // only on the finish chunk, when asked for
};

using ChunkItem = Result<ChatCompletionChunk>;

// The chunk stream over one part stream. Pull-based like the part stream: next() yields a chunk,
// a CoreError (the stream's failure; nothing follows it), or nullopt at the end. Driven by one
// task at a time; dropping it drops the part stream and with it the provider exchange.
class ChatCompletionChunkStream {
 public:
  ChatCompletionChunkStream(PartStreamPtr parts, std::string model_id, bool include_usage,
                            bool include_reasoning);

  Task<std::optional<ChunkItem>> next();

 private:
  // The id is drawn and the clock read on the first request for an item, not at construction.
  void start();
  void on_part(StreamPart part);
  ChatCompletionChunk chunk() const;
  ChatCompletionChunk& push(ChatCompletionDelta delta);
  void push_content(std::string text);
  void push_role();
  // The role chunk that the stream's start asked for, when it is not out yet.
  void push_role_if_wanted();
  void push_finish();
  std::uint32_t index_for(const std::string& tool_call_id);

  PartStreamPtr parts_;
  std::string model_;
  bool include_usage_;
  bool include_reasoning_;

  bool started_ = false;
  bool ended_ = false;  // no further item is taken from the part stream
  std::string id_;
  std::uint64_t created_ = 0;
  std::optional<FinishReason> finish_reason_;
  std::optional<Usage> usage_;
  std::map<std::string, std::uint32_t, std::less<>> tool_indices_;
  std::uint32_t next_tool_index_ = 0;
  std::set<std::string, std::less<>> announced_;
  // Calls the provider runs itself: a client of this protocol would take any tool call it sees
  // for its own to run, so these send nothing.
  std::set<std::string, std::less<>> provider_executed_;
  std::uint64_t content_length_ = 0;  // code points of content sent, where citations point
  bool role_sent_ = false;
  bool role_wanted_ = false;  // a start part came; the role chunk goes out with the next chunk
  bool id_sent_ = false;      // a chunk carried `id_`: it no longer changes
  std::deque<ChunkItem> pending_;
};

// Takes the part stream over; nothing is read until the first next().
[[nodiscard]] std::unique_ptr<ChatCompletionChunkStream> stream_part_to_chunks(
    PartStreamPtr parts, std::string model_id, bool include_usage, bool include_reasoning);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::ChatCompletionDeltaFunction> {
  static constexpr std::string_view name = "ChatCompletionDeltaFunction";
  using T = core::ChatCompletionDeltaFunction;
  static constexpr auto fields = std::tuple{field("name", &T::name, omit_if_none),
                                            field("arguments", &T::arguments, omit_if_none)};
};

template <>
struct Record<core::ChatCompletionDeltaToolCall> {
  static constexpr std::string_view name = "ChatCompletionDeltaToolCall";
  using T = core::ChatCompletionDeltaToolCall;
  static constexpr auto fields =
      std::tuple{field("index", &T::index), field("id", &T::id, omit_if_none),
                 field("type", &T::type, omit_if_none), field("function", &T::function)};
};

template <>
struct Record<core::ChatCompletionDelta> {
  static constexpr std::string_view name = "ChatCompletionDelta";
  using T = core::ChatCompletionDelta;
  static constexpr auto fields = std::tuple{
      field("role", &T::role, omit_if_none),
      field("content", &T::content, omit_if_none),
      field("refusal", &T::refusal, omit_if_none),
      field("reasoning_content", &T::reasoning_content, omit_if_none),
      field("tool_calls", &T::tool_calls, omit_if_none),
      field("annotations", &T::annotations, omit_if_none),
  };
};

template <>
struct Record<core::ChatCompletionChunkChoice> {
  static constexpr std::string_view name = "ChatCompletionChunkChoice";
  using T = core::ChatCompletionChunkChoice;
  static constexpr auto fields = std::tuple{
      field("index", &T::index),
      field("delta", &T::delta),
      field("finish_reason", &T::finish_reason),
      field("logprobs", &T::logprobs, omit_if_none),
  };
};

template <>
struct Record<core::ChatCompletionChunk> {
  static constexpr std::string_view name = "ChatCompletionChunk";
  using T = core::ChatCompletionChunk;
  static constexpr auto fields = std::tuple{
      field("id", &T::id),           field("object", &T::object),
      field("created", &T::created), field("model", &T::model),
      field("choices", &T::choices), field("usage", &T::usage, omit_if_none),
  };
};

}  // namespace qelvo::json
