#pragma once

// The records in which a chat-completions endpoint answers: the body of a generate reply and the
// data of one stream event. They keep only what the adapter reads; every other member is skipped.
// Each record reads from an object (unknown keys skipped, a repeated field a "duplicate field"
// failure) or from the array of its members in declaration order.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "provider_utils/adapter/tool_call_accumulator.hpp"

namespace qelvo::providers::chat_completions {

struct Dialect;

// The records hold every member that an endpoint of the protocol sends; which of them a reply is
// read for, under which record names and how strictly, is its wire form (`OpenAIWire` below, the
// others in their endpoints' folders), so that one set of records serves every dialect and a
// failure text names the record the way that dialect always has.

// A member that a wire form may require: it reads as its value type (a null is refused as that
// type refuses it), and it is left empty only where the form lets it be absent or null.
template <class T>
struct Given : std::optional<T> {
  using std::optional<T>::optional;
  using std::optional<T>::operator=;
};

struct PromptTokensDetails {
  std::optional<std::uint32_t> cached_tokens;
  // Also sent as "cache_creation_input_tokens" by some compatible endpoints.
  std::optional<std::uint32_t> cache_write_tokens;
  std::optional<std::uint32_t> text_tokens;
  std::optional<std::uint32_t> audio_tokens;
  std::optional<std::uint32_t> image_tokens;
};

struct CompletionTokensDetails {
  std::optional<std::uint32_t> reasoning_tokens;
  std::optional<std::uint32_t> audio_tokens;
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
  // The cached count under its other spellings.
  std::optional<std::uint32_t> num_cached_tokens;
  // DeepSeek's: the prompt tokens read from its cache (the rest it calls misses).
  std::optional<std::uint32_t> prompt_cache_hit_tokens;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<PromptTokensDetails> prompt_token_details;
  std::optional<CompletionTokensDetails> completion_tokens_details;
  // The members that no field above holds, as sent, where a dialect's reader keeps them beside
  // the record (xAI's counts of its server-side tools and live search). No table reads it.
  std::optional<json::Object> rest;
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
  // The content as sent where it may be a list of items (text, thinking); the dialect's reader
  // takes the text and the reasoning out of it.
  std::optional<json::Value> content_items;
  std::optional<std::string> reasoning;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<ToolCallResponse>> tool_calls;
  std::optional<std::vector<json::Value>> annotations;
  // What the model said in place of an answer it declined to give.
  std::optional<std::string> refusal;
};

struct Choice {
  // Empty when the reply has none: Azure sends a filtered answer as its finish reason
  // ("content_filter") and filter results, without a message.
  MessageResponse message;
  std::optional<std::string> finish_reason;
  std::optional<json::Value> logprobs;
};

struct ChatCompletionResponse {
  Given<std::string> id;
  Given<std::string> model;
  std::optional<std::uint64_t> created;  // Unix seconds
  std::vector<Choice> choices;
  std::optional<UsageResponse> usage;                 // absent or null: no counts reported
  std::optional<std::vector<std::string>> citations;  // URLs
  // A failure reported in a successful reply.
  std::optional<std::string> code;
  std::optional<std::string> error;
};

struct DeltaFunction {
  Given<std::string> name;
  Given<std::string> arguments;
};

struct DeltaToolCall {
  // The pieces of one call share it across chunks: any integer (one router sends -1, a broken one
  // 2**64), and 0 when absent or null.
  adapter::ToolCallIndex index;
  Given<std::string> id;
  Given<DeltaFunction> function;
};

struct Delta {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<json::Value> content_items;  // as in MessageResponse
  std::optional<std::string> reasoning;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<DeltaToolCall>> tool_calls;
  std::optional<std::vector<json::Value>> annotations;
  std::optional<std::string> refusal;  // the next piece of it
};

struct StreamChoice {
  Delta delta;
  std::optional<std::string> finish_reason;
  std::optional<json::Value> logprobs;
  // Where a dialect names its blocks by it.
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
  std::optional<std::vector<std::string>> citations;
};

// The names the records carry in failure texts ("expected struct <name>").
struct WireNames {
  std::string_view prompt_tokens_details = "PromptTokensDetails";
  std::string_view completion_tokens_details = "CompletionTokensDetails";
  std::string_view usage = "UsageResponse";
  std::string_view function_call = "FunctionCallResponse";
  std::string_view tool_call = "ToolCallResponse";
  std::string_view message = "MessageResponse";
  std::string_view choice = "Choice";
  std::string_view response = "ChatCompletionResponse";
  std::string_view delta_function = "DeltaFunction";
  std::string_view delta_tool_call = "DeltaToolCall";
  std::string_view delta = "Delta";
  std::string_view stream_choice = "StreamChoice";
  std::string_view stream_chunk = "StreamChunk";
  std::string_view x_groq = "XGroq";
};

// Which members a dialect's replies and chunks are read for, and how strictly. Each record reads
// its members in this order (the order of the array form): the defaults are the OpenAI form.
struct WireForm {
  // Usage: a top-level "cached_tokens" and a details "cache_write_tokens"; the cached count also
  // as "num_cached_tokens" and under "prompt_token_details"; "prompt_cache_hit_tokens"; the text,
  // audio and image counts of the details; the completion details at all.
  bool top_level_cached_tokens = true;
  bool cache_write_tokens = true;
  bool cached_token_spellings = false;
  bool cache_hit_tokens = true;
  bool modality_counts = false;
  bool completion_details = true;
  // A reply's tool call must give its arguments.
  bool tool_arguments_required = false;
  // Message and delta: the content may be a list of items (read into `content_items`); in the
  // array form the content must be there; "reasoning" and "reasoning_content" are read; the
  // annotations, the refusal and logprobs are read; a delta's role is read as text.
  bool content_items = false;
  bool content_in_array_form = true;
  bool reasoning = true;
  bool reasoning_content = true;
  bool annotations = true;
  bool refusal = true;
  bool logprobs = true;
  bool delta_role = false;
  // A reply's choice may leave off its message.
  bool choice_message_optional = true;
  // Reply: id and model required; choices required (else an absent or null list is none); the
  // citations; the failure members "code" and "error". The usage is never required: a reply
  // without one has no counts, and is whole all the same.
  bool reply_head_required = true;
  bool reply_body_required = true;
  bool citations = false;
  bool reply_error = false;
  // Stream: a tool-call piece's index (absent or null: 0; `lenient_index`: the plain reader
  // leaves every piece with an index to the full reader); or no index, each call arriving whole
  // (id, function, name and arguments required); the choice's index; the usage holder "x_groq".
  bool tool_call_index = true;
  bool lenient_index = false;
  bool choice_index = false;
  bool x_groq = true;
};

// The wire form of OpenAI's chat completions, which the compatible endpoints speak too.
struct OpenAIWire {
  static constexpr WireNames names{};
  static constexpr WireForm form{};
};

// A record of type T read in the wire form W: the same members, W's table.
template <class T, class W>
struct Wired : T {};

// A message's or delta's content as a text. A JSON object or array in its place is the answer
// itself (an endpoint that answers a JSON-schema request with the object): its compact JSON text
// is the text, except an array of text parts, whose texts are joined. Any other value is read as
// a text is.
struct ContentText {
  static json::Expected<std::optional<std::string>> read(json::Input in);
};

namespace detail {

template <bool On, class F>
constexpr auto only(F field) {
  if constexpr (On)
    return std::tuple{field};
  else
    return std::tuple<>{};
}

// Reads a member that holds records (a record, an optional one, a list of them, an optional list)
// with their tables in the wire form W.
template <class M, class W>
struct InWire {
  using Read = Wired<M, W>;
  static json::Expected<M> read(json::Input in) {
    json::Expected<Read> read = json::read_record<Read>(in);
    if (!read) return std::unexpected(std::move(read.error()));
    return M(static_cast<M&&>(*read));
  }
};
template <class T, class W>
struct InWire<Given<T>, W> {
  static json::Expected<Given<T>> read(json::Input in) {
    json::Expected<T> read = InWire<T, W>::read(in);
    if (!read) return std::unexpected(std::move(read.error()));
    return Given<T>(std::move(*read));
  }
};
template <class T, class W>
struct InWire<std::optional<T>, W> {
  static json::Expected<std::optional<T>> read(json::Input in) {
    if (in.is_null()) return std::optional<T>();
    json::Expected<T> read = InWire<T, W>::read(in);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::optional<T>(std::move(*read));
  }
};
template <class T, class W>
struct InWire<std::vector<T>, W> {
  static json::Expected<std::vector<T>> read(json::Input in) {
    if (!in.value().is_array()) return std::unexpected(in.invalid_type("a sequence"));
    json::Array& elements = in.value().as_array();
    std::vector<T> out;
    out.reserve(elements.size());
    for (json::Value& element : elements) {
      json::Expected<T> read = InWire<T, W>::read(in.child(element));
      if (!read) return std::unexpected(std::move(read.error()));
      out.push_back(std::move(*read));
    }
    return out;
  }
};

template <class W, class R, class M>
constexpr json::Field<R, M, InWire<M, W>> nested(std::string_view name, M R::*member,
                                                 json::FieldFlags flags = json::FieldFlags::None) {
  return json::Field<R, M, InWire<M, W>>{name, member, flags, {}};
}

// The members a message and a delta share, from the content on; `content_flags` for the content
// as a text.
template <class W, class R>
constexpr auto content_fields(json::FieldFlags content_flags) {
  using json::field;
  return std::tuple_cat(
      only<W::form.content_items>(field("content", &R::content_items)),
      only<!W::form.content_items>(json::Field<R, std::optional<std::string>, ContentText>{
          "content", &R::content, content_flags, {}}),
      only<W::form.reasoning>(field("reasoning", &R::reasoning)),
      only<W::form.reasoning_content>(field("reasoning_content", &R::reasoning_content)),
      std::tuple{nested<W>("tool_calls", &R::tool_calls)},
      only<W::form.annotations>(field("annotations", &R::annotations)),
      only<W::form.refusal>(field("refusal", &R::refusal)));
}

}  // namespace detail

// Readers in the wire form W of a parsed value (consumed) or of a text (failures positioned).
template <class W>
[[nodiscard]] json::Expected<ChatCompletionResponse> read_reply_in(json::Value value) {
  return detail::InWire<ChatCompletionResponse, W>::read(json::Input(value));
}
template <class W>
[[nodiscard]] json::Expected<ChatCompletionResponse> read_reply_text_in(std::string_view text) {
  json::Expected<Wired<ChatCompletionResponse, W>> read =
      json::from_text<Wired<ChatCompletionResponse, W>>(text);
  if (!read) return std::unexpected(std::move(read.error()));
  return ChatCompletionResponse(static_cast<ChatCompletionResponse&&>(*read));
}
template <class W>
[[nodiscard]] json::Expected<StreamChunk> read_stream_chunk_in(json::Value value) {
  return detail::InWire<StreamChunk, W>::read(json::Input(value));
}
template <class W>
[[nodiscard]] json::Expected<UsageResponse> read_usage_in(json::Value value) {
  return detail::InWire<UsageResponse, W>::read(json::Input(value));
}

// Readers of a parsed value in the OpenAI form; the value is consumed (pass a copy to keep it).
[[nodiscard]] json::Expected<ChatCompletionResponse> read_chat_completion_response(
    json::Value value);
[[nodiscard]] json::Expected<StreamChunk> read_stream_chunk(json::Value value);
[[nodiscard]] json::Expected<UsageResponse> read_usage_response(json::Value value);
// The chunk of the common shape (text, reasoning, finish reason and tool-call pieces only; scalars
// everywhere else, a role a string) read straight from its text, or nullopt for any other: a
// chunk with usage, annotations, a refusal, logprobs, an error or a member `usage_key`, one with a
// repeated member, or text that is not JSON. Whenever it gives a chunk, read_stream_chunk of the
// parsed text gives the same.
[[nodiscard]] std::optional<StreamChunk> read_plain_stream_chunk(
    std::string_view text, const std::optional<std::string>& usage_key);
// The same in `dialect`: its usage member, only the reasoning members its wire form reads
// (another one is skipped like any unknown member, as its records do), and the choice's index (a
// whole number or null) where the form reads it. Tool calls go the full way unless the form
// reads them as the OpenAI one does.
[[nodiscard]] std::optional<StreamChunk> read_plain_stream_chunk(std::string_view text,
                                                                 const Dialect& dialect);

// The keys of record T's table, in order.
template <class T>
constexpr auto record_keys() {
  return std::apply(
      [](const auto&... field) {
        return std::array<std::string_view, sizeof...(field)>{field.name...};
      },
      json::Record<T>::fields);
}

class PlainChunkReader {
 public:
  // What is read of a chunk in a wire form.
  struct Form {
    bool reasoning;          // "reasoning"
    bool reasoning_content;  // "reasoning_content"
    bool read_index;         // the choice's index
    bool tool_calls;         // tool-call pieces, as the OpenAI form reads them
    // The chunk record's own members: a member this reader does not read is left to the record
    // unless it is null.
    std::span<const std::string_view> chunk_members;
  };

  // In the OpenAI form.
  PlainChunkReader();
  // In the wire form of `dialect`, which is read once here rather than on every chunk.
  explicit PlainChunkReader(const Dialect& dialect);

  // False for a chunk that is not of the common shape (see read_plain_stream_chunk).
  [[nodiscard]] bool read(std::string_view text, const std::optional<std::string>& usage_key);

  std::optional<std::string_view> id;
  std::optional<std::string_view> model;
  std::optional<std::uint64_t> created;
  // What the chunk says of the system that answered, as served_by reads it from a parsed chunk.
  std::optional<std::string_view> system_fingerprint;
  std::optional<std::string_view> service_tier;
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
    Place system_fingerprint;
    Place service_tier;
    std::optional<std::uint64_t> created;
    std::optional<std::string> usage_key;  // what the head was read against
  };

  Form form_;
  std::string id_buffer_;
  std::string model_buffer_;
  std::string fingerprint_buffer_;
  std::string tier_buffer_;
  std::string passed_over_;
  Head head_;
};

}  // namespace qelvo::providers::chat_completions

namespace qelvo::json {

// Any JSON integer. One too large for a signed 64-bit integer is kept by its digits: an index is a
// name for the call, and a server that numbers its calls oddly still sends whole calls.
template <>
struct Reader<adapter::ToolCallIndex> {
  static Expected<adapter::ToolCallIndex> read(Input in);
};

template <class T>
struct Reader<providers::chat_completions::Given<T>> {
  static Expected<providers::chat_completions::Given<T>> read(Input in) {
    Expected<T> read = Reader<T>::read(in);
    if (!read) return std::unexpected(std::move(read.error()));
    return providers::chat_completions::Given<T>(std::move(*read));
  }
};

// The tables of the chat-completions records in the wire form W.

template <class W>
struct Record<
    providers::chat_completions::Wired<providers::chat_completions::PromptTokensDetails, W>> {
  using R = providers::chat_completions::PromptTokensDetails;
  static constexpr std::string_view name = W::names.prompt_tokens_details;
  static constexpr auto fields =
      std::tuple_cat(providers::chat_completions::detail::only<W::form.modality_counts>(
                         field("text_tokens", &R::text_tokens)),
                     providers::chat_completions::detail::only<W::form.modality_counts>(
                         field("audio_tokens", &R::audio_tokens)),
                     providers::chat_completions::detail::only<W::form.modality_counts>(
                         field("image_tokens", &R::image_tokens)),
                     std::tuple{field("cached_tokens", &R::cached_tokens)},
                     providers::chat_completions::detail::only<W::form.cache_write_tokens>(
                         field("cache_write_tokens", &R::cache_write_tokens)
                             .with_alias("cache_creation_input_tokens")));
};

template <class W>
struct Record<
    providers::chat_completions::Wired<providers::chat_completions::CompletionTokensDetails, W>> {
  using R = providers::chat_completions::CompletionTokensDetails;
  static constexpr std::string_view name = W::names.completion_tokens_details;
  static constexpr auto fields = std::tuple_cat(
      std::tuple{field("reasoning_tokens", &R::reasoning_tokens)},
      providers::chat_completions::detail::only<W::form.modality_counts>(
          field("audio_tokens", &R::audio_tokens)),
      std::tuple{field("accepted_prediction_tokens", &R::accepted_prediction_tokens),
                 field("rejected_prediction_tokens", &R::rejected_prediction_tokens)});
};

template <class W>
struct Record<providers::chat_completions::Wired<providers::chat_completions::UsageResponse, W>> {
  using R = providers::chat_completions::UsageResponse;
  static constexpr std::string_view name = W::names.usage;
  static constexpr auto fields =
      std::tuple_cat(std::tuple{field("prompt_tokens", &R::prompt_tokens),
                                field("completion_tokens", &R::completion_tokens),
                                field("total_tokens", &R::total_tokens)},
                     providers::chat_completions::detail::only<W::form.top_level_cached_tokens>(
                         field("cached_tokens", &R::cached_tokens)),
                     providers::chat_completions::detail::only<W::form.cached_token_spellings>(
                         field("num_cached_tokens", &R::num_cached_tokens)),
                     std::tuple{providers::chat_completions::detail::nested<W>(
                         "prompt_tokens_details", &R::prompt_tokens_details)},
                     providers::chat_completions::detail::only<W::form.cached_token_spellings>(
                         providers::chat_completions::detail::nested<W>("prompt_token_details",
                                                                        &R::prompt_token_details)),
                     providers::chat_completions::detail::only<W::form.completion_details>(
                         providers::chat_completions::detail::nested<W>(
                             "completion_tokens_details", &R::completion_tokens_details)),
                     providers::chat_completions::detail::only<W::form.cache_hit_tokens>(
                         field("prompt_cache_hit_tokens", &R::prompt_cache_hit_tokens)));
};

template <class W>
struct Record<
    providers::chat_completions::Wired<providers::chat_completions::FunctionCallResponse, W>> {
  using R = providers::chat_completions::FunctionCallResponse;
  static constexpr std::string_view name = W::names.function_call;
  static constexpr auto fields =
      std::tuple{field("name", &R::name),
                 field("arguments", &R::arguments,
                       W::form.tool_arguments_required ? FieldFlags::None : defaulted)};
};

template <class W>
struct Record<
    providers::chat_completions::Wired<providers::chat_completions::ToolCallResponse, W>> {
  using R = providers::chat_completions::ToolCallResponse;
  static constexpr std::string_view name = W::names.tool_call;
  static constexpr auto fields =
      std::tuple{field("id", &R::id),
                 providers::chat_completions::detail::nested<W>("function", &R::function)};
};

template <class W>
struct Record<providers::chat_completions::Wired<providers::chat_completions::MessageResponse, W>> {
  using R = providers::chat_completions::MessageResponse;
  static constexpr std::string_view name = W::names.message;
  static constexpr auto fields =
      std::tuple_cat(std::tuple{field("role", &R::role)},
                     providers::chat_completions::detail::content_fields<W, R>(
                         W::form.content_in_array_form ? array_required : FieldFlags::None));
};

template <class W>
struct Record<providers::chat_completions::Wired<providers::chat_completions::Choice, W>> {
  using R = providers::chat_completions::Choice;
  static constexpr std::string_view name = W::names.choice;
  static constexpr auto fields = std::tuple_cat(
      std::tuple{providers::chat_completions::detail::nested<W>(
                     "message", &R::message,
                     W::form.choice_message_optional ? defaulted : FieldFlags::None),
                 field("finish_reason", &R::finish_reason)},
      providers::chat_completions::detail::only<W::form.logprobs>(field("logprobs", &R::logprobs)));
};

template <class W>
struct Record<
    providers::chat_completions::Wired<providers::chat_completions::ChatCompletionResponse, W>> {
  using R = providers::chat_completions::ChatCompletionResponse;
  static constexpr std::string_view name = W::names.response;
  static constexpr FieldFlags head = W::form.reply_head_required ? FieldFlags::None : null_default;
  static constexpr auto fields = std::tuple_cat(
      std::tuple{field("id", &R::id, head), field("model", &R::model, head),
                 field("created", &R::created),
                 providers::chat_completions::detail::nested<W>(
                     "choices", &R::choices,
                     W::form.reply_body_required ? FieldFlags::None : null_default),
                 providers::chat_completions::detail::nested<W>("usage", &R::usage, null_default)},
      providers::chat_completions::detail::only<W::form.citations>(
          field("citations", &R::citations)),
      providers::chat_completions::detail::only<W::form.reply_error>(field("code", &R::code)),
      providers::chat_completions::detail::only<W::form.reply_error>(field("error", &R::error)));
};

template <class W>
struct Record<providers::chat_completions::Wired<providers::chat_completions::DeltaFunction, W>> {
  using R = providers::chat_completions::DeltaFunction;
  static constexpr std::string_view name = W::names.delta_function;
  // A call that arrives whole gives both.
  static constexpr FieldFlags whole = W::form.tool_call_index ? null_default : FieldFlags::None;
  static constexpr auto fields =
      std::tuple{field("name", &R::name, whole), field("arguments", &R::arguments, whole)};
};

template <class W>
struct Record<providers::chat_completions::Wired<providers::chat_completions::DeltaToolCall, W>> {
  using R = providers::chat_completions::DeltaToolCall;
  static constexpr std::string_view name = W::names.delta_tool_call;
  static constexpr FieldFlags whole = W::form.tool_call_index ? null_default : FieldFlags::None;
  static constexpr auto fields = std::tuple_cat(
      providers::chat_completions::detail::only<W::form.tool_call_index>(
          field("index", &R::index, null_default)),
      std::tuple{field("id", &R::id, whole),
                 providers::chat_completions::detail::nested<W>("function", &R::function, whole)});
};

template <class W>
struct Record<providers::chat_completions::Wired<providers::chat_completions::Delta, W>> {
  using R = providers::chat_completions::Delta;
  static constexpr std::string_view name = W::names.delta;
  static constexpr auto fields = std::tuple_cat(
      providers::chat_completions::detail::only<W::form.delta_role>(field("role", &R::role)),
      providers::chat_completions::detail::content_fields<W, R>(FieldFlags::None));
};

template <class W>
struct Record<providers::chat_completions::Wired<providers::chat_completions::StreamChoice, W>> {
  using R = providers::chat_completions::StreamChoice;
  static constexpr std::string_view name = W::names.stream_choice;
  static constexpr auto fields = std::tuple_cat(
      std::tuple{providers::chat_completions::detail::nested<W>("delta", &R::delta, defaulted),
                 field("finish_reason", &R::finish_reason)},
      providers::chat_completions::detail::only<W::form.logprobs>(field("logprobs", &R::logprobs)),
      providers::chat_completions::detail::only<W::form.choice_index>(field("index", &R::index)));
};

template <class W>
struct Record<providers::chat_completions::Wired<providers::chat_completions::XGroq, W>> {
  static constexpr std::string_view name = W::names.x_groq;
  static constexpr auto fields = std::tuple{providers::chat_completions::detail::nested<W>(
      "usage", &providers::chat_completions::XGroq::usage)};
};

template <class W>
struct Record<providers::chat_completions::Wired<providers::chat_completions::StreamChunk, W>> {
  using R = providers::chat_completions::StreamChunk;
  static constexpr std::string_view name = W::names.stream_chunk;
  static constexpr auto fields = std::tuple_cat(
      std::tuple{field("id", &R::id), field("model", &R::model), field("created", &R::created),
                 providers::chat_completions::detail::nested<W>("choices", &R::choices, defaulted),
                 providers::chat_completions::detail::nested<W>("usage", &R::usage)},
      providers::chat_completions::detail::only<W::form.x_groq>(
          providers::chat_completions::detail::nested<W>("x_groq", &R::x_groq)),
      providers::chat_completions::detail::only<W::form.citations>(
          field("citations", &R::citations)));
};

// The records read by themselves are read in the OpenAI form.
template <>
struct Record<providers::chat_completions::PromptTokensDetails>
    : Record<providers::chat_completions::Wired<providers::chat_completions::PromptTokensDetails,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::CompletionTokensDetails>
    : Record<
          providers::chat_completions::Wired<providers::chat_completions::CompletionTokensDetails,
                                             providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::UsageResponse>
    : Record<providers::chat_completions::Wired<providers::chat_completions::UsageResponse,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::FunctionCallResponse>
    : Record<providers::chat_completions::Wired<providers::chat_completions::FunctionCallResponse,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::ToolCallResponse>
    : Record<providers::chat_completions::Wired<providers::chat_completions::ToolCallResponse,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::MessageResponse>
    : Record<providers::chat_completions::Wired<providers::chat_completions::MessageResponse,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::Choice>
    : Record<providers::chat_completions::Wired<providers::chat_completions::Choice,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::ChatCompletionResponse>
    : Record<providers::chat_completions::Wired<providers::chat_completions::ChatCompletionResponse,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::DeltaFunction>
    : Record<providers::chat_completions::Wired<providers::chat_completions::DeltaFunction,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::DeltaToolCall>
    : Record<providers::chat_completions::Wired<providers::chat_completions::DeltaToolCall,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::Delta>
    : Record<providers::chat_completions::Wired<providers::chat_completions::Delta,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::StreamChoice>
    : Record<providers::chat_completions::Wired<providers::chat_completions::StreamChoice,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::XGroq>
    : Record<providers::chat_completions::Wired<providers::chat_completions::XGroq,
                                                providers::chat_completions::OpenAIWire>> {};
template <>
struct Record<providers::chat_completions::StreamChunk>
    : Record<providers::chat_completions::Wired<providers::chat_completions::StreamChunk,
                                                providers::chat_completions::OpenAIWire>> {};

}  // namespace qelvo::json
