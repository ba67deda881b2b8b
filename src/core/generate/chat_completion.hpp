#pragma once

// Results in the shape of the OpenAI chat-completions protocol ("chat.completion" objects), so
// that callers written against that protocol consume our results unchanged. The chunk shapes of
// a stream are in chat_chunks.hpp; both share the usage record, the id and the finish words here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/model.hpp"
#include "core/types/output.hpp"

namespace qelvo::core {

struct PromptUsageDetails {
  std::uint32_t cached_tokens = 0;
  std::optional<std::uint32_t> cache_write_tokens;
};

// Written as {} when the reasoning count is unknown.
struct CompletionUsageDetails {
  std::optional<std::uint32_t> reasoning_tokens;
};

struct ChatCompletionUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;  // saturates at the u32 maximum instead of wrapping
  std::optional<PromptUsageDetails> prompt_tokens_details;
  std::optional<CompletionUsageDetails> completion_tokens_details;
};

struct ChatCompletionFunction {
  std::string name;
  std::string arguments;  // compact JSON text of the call's input
};

struct ChatCompletionToolCall {
  std::string id;
  std::string type = "function";
  ChatCompletionFunction function;
};

struct ChatCompletionMessage {
  std::string role = "assistant";
  // Null only when the message is tool calls alone, or a refusal without text.
  std::optional<std::string> content;
  std::optional<std::string> refusal;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<ChatCompletionToolCall>> tool_calls;
  std::optional<std::vector<json::Value>> annotations;
};

struct ChatCompletionChoice {
  std::uint32_t index = 0;
  ChatCompletionMessage message;
  std::optional<std::string> finish_reason;
  std::optional<json::Value> logprobs;  // a present null is written as null
};

struct ChatCompletion {
  std::string id;
  std::string object = "chat.completion";
  std::uint64_t created = 0;  // Unix seconds
  std::string model;
  std::vector<ChatCompletionChoice> choices;
  ChatCompletionUsage usage;
  std::optional<std::string> system_fingerprint;
};

// The message, finish word, usage and ids of one model result. `model_id` names the model when
// the provider reported none. Cannot fail.
[[nodiscard]] ChatCompletion to_chat_completion(const LanguageModelGenerateResult& result,
                                                std::string_view model_id);

// "chatcmpl-" + the Unix seconds and a process-wide sequence number, each as lower-case hex
// zero-padded to 12 digits. Distinct for every call in the process.
[[nodiscard]] std::string new_completion_id();

// The chat-completions word for a finish reason: "stop", "length", "content_filter",
// "tool_calls"; errors and other reasons read "stop" (the raw word is no value OpenAI's clients
// take).
[[nodiscard]] std::string chat_finish_reason(const FinishReason& reason);

// A generated file as message text: a data URL for bytes, the URL or text itself, or the
// provider references as a JSON object.
[[nodiscard]] std::string file_part_to_text(const GeneratedFileData& data,
                                            std::string_view media_type);

// The usage record of both output shapes; every details object is present.
[[nodiscard]] ChatCompletionUsage chat_completion_usage(const Usage& usage);

// Compact JSON text of a call input or tool result; "{}" stands for a null input.
[[nodiscard]] std::string arguments_text(const json::Value& input);

// Python counts a text's length in code points, and so do OpenAI's character offsets.
[[nodiscard]] std::uint64_t code_point_count(std::string_view text);

// A source as OpenAI's "url_citation" annotation. The model's text is kept as it came, so the
// citation spans nothing: it marks the offset `at` (in code points) where the source arrived.
// Both output shapes write it, so a streamed text equals the text of a whole completion.
[[nodiscard]] json::Value url_citation_annotation(const std::optional<std::string>& url,
                                                  const std::optional<std::string>& title,
                                                  std::uint64_t at);

// What a provider keeps of a choice in its member of the provider metadata ("openai", "xai",
// ...): the "logprobs" and the "refusal" text of the first member that holds each; null where none
// does. A member's "logprobsResult" (the generateContent form, "google" and "googleVertex": each
// decoding step's chosen token and top candidates) stands for logprobs where it holds none.
struct ChoiceNotesOf {
  const json::Value* logprobs = nullptr;
  bool decoding_steps = false;  // `logprobs` is a logprobsResult
  const std::string* refusal = nullptr;
};
[[nodiscard]] ChoiceNotesOf choice_notes_of(const std::optional<json::Value>& provider_metadata);

// Seconds since the Unix epoch, 0 for a clock set before it.
[[nodiscard]] std::uint64_t unix_seconds_now();

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::PromptUsageDetails> {
  static constexpr std::string_view name = "PromptUsageDetails";
  using T = core::PromptUsageDetails;
  static constexpr auto fields =
      std::tuple{field("cached_tokens", &T::cached_tokens),
                 field("cache_write_tokens", &T::cache_write_tokens, omit_if_none)};
};

template <>
struct Record<core::CompletionUsageDetails> {
  static constexpr std::string_view name = "CompletionUsageDetails";
  using T = core::CompletionUsageDetails;
  static constexpr auto fields =
      std::tuple{field("reasoning_tokens", &T::reasoning_tokens, omit_if_none)};
};

template <>
struct Record<core::ChatCompletionUsage> {
  static constexpr std::string_view name = "ChatCompletionUsage";
  using T = core::ChatCompletionUsage;
  static constexpr auto fields = std::tuple{
      field("prompt_tokens", &T::prompt_tokens),
      field("completion_tokens", &T::completion_tokens),
      field("total_tokens", &T::total_tokens),
      field("prompt_tokens_details", &T::prompt_tokens_details, omit_if_none),
      field("completion_tokens_details", &T::completion_tokens_details, omit_if_none),
  };
};

template <>
struct Record<core::ChatCompletionFunction> {
  static constexpr std::string_view name = "ChatCompletionFunction";
  using T = core::ChatCompletionFunction;
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("arguments", &T::arguments)};
};

template <>
struct Record<core::ChatCompletionToolCall> {
  static constexpr std::string_view name = "ChatCompletionToolCall";
  using T = core::ChatCompletionToolCall;
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("type", &T::type), field("function", &T::function)};
};

template <>
struct Record<core::ChatCompletionMessage> {
  static constexpr std::string_view name = "ChatCompletionMessage";
  using T = core::ChatCompletionMessage;
  static constexpr auto fields = std::tuple{
      field("role", &T::role),
      field("content", &T::content),
      field("refusal", &T::refusal, omit_if_none),
      field("reasoning_content", &T::reasoning_content, omit_if_none),
      field("tool_calls", &T::tool_calls, omit_if_none),
      field("annotations", &T::annotations, omit_if_none),
  };
};

template <>
struct Record<core::ChatCompletionChoice> {
  static constexpr std::string_view name = "ChatCompletionChoice";
  using T = core::ChatCompletionChoice;
  static constexpr auto fields = std::tuple{
      field("index", &T::index),
      field("message", &T::message),
      field("finish_reason", &T::finish_reason),
      field("logprobs", &T::logprobs, omit_if_none),
  };
};

template <>
struct Record<core::ChatCompletion> {
  static constexpr std::string_view name = "ChatCompletion";
  using T = core::ChatCompletion;
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("object", &T::object),
      field("created", &T::created),
      field("model", &T::model),
      field("choices", &T::choices),
      field("usage", &T::usage),
      field("system_fingerprint", &T::system_fingerprint, omit_if_none),
  };
};

}  // namespace qelvo::json
