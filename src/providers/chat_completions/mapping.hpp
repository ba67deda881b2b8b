#pragma once

// The reply mappings shared by the generate call and the stream decoder: finish reasons, usage,
// creation times, URL-citation annotations, tool-call arguments and the "openai" metadata; and the
// whole generate reply as a result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "core/types/utc_time.hpp"
#include "provider_utils/adapter/tool_input.hpp"
#include "providers/chat_completions/dialect.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::chat_completions {

// Exact, case-sensitive: "stop", "length", "content_filter", "tool_calls"; anything else is
// other. The raw text is kept either way.
[[nodiscard]] core::FinishReason map_openai_finish_reason(std::string_view reason);
// The same with the extra reasons of `dialect`.
[[nodiscard]] core::FinishReason map_finish_reason_in(const Dialect& dialect,
                                                      std::string_view reason);

// The usage of a reply or stream that reported none, where the dialect counts that as zero: every
// count 0 (cache writes included), no raw value.
[[nodiscard]] core::Usage zero_usage();

// True when `text` only repeats the assistant prefill that ends the request's messages: the last
// message is {"role": "assistant", "content": <the same string>}.
[[nodiscard]] bool is_prefill_echo(const json::Array& messages, std::string_view text);

// Input: total = prompt_tokens, cache_read = top-level cached_tokens else the details' count
// else prompt_cache_hit_tokens, cache_write = the details' write count, no_cache = total -
// cache_read - cache_write. Output: total = completion_tokens, reasoning = the details' count,
// text = total - reasoning. Missing counts are 0 (cache_write stays absent) and every subtraction
// stops at 0.
[[nodiscard]] core::Usage map_openai_usage(const UsageResponse& usage,
                                           std::optional<json::Value> raw);

// The url, title of a "url_citation" annotation; nullopt for any other annotation.
struct UrlCitation {
  std::optional<std::string> url;
  std::optional<std::string> title;
};
[[nodiscard]] std::optional<UrlCitation> url_citation_of(const json::Value& annotation);

// The url sources of a message's annotations, or of a delta's: "annotation-<n>", n counting every
// annotation of the answer from 0, so that a stream whose deltas carry the annotations one by one
// numbers them as the whole message does. `counted` is the count before them, and is moved on.
[[nodiscard]] std::vector<core::OutputContentPart::Source> annotation_sources(
    const std::vector<json::Value>& annotations, std::uint64_t& counted);
// The url sources of a reply's or chunk's top-level "citations" in `dialect` (none where it does
// not read them); `counted` is the answer's citations before them, and is moved on.
[[nodiscard]] std::vector<core::OutputContentPart::Source> citation_sources(
    const Dialect& dialect, std::vector<std::string>& urls, std::uint64_t& counted);

// The two members of a parsed reply or chunk, each when it is a string.
[[nodiscard]] ServedBy served_by(const json::Value& reply);

// The "openai" member of the provider metadata: "logprobs" and "refusal" (when given), then the
// accepted and rejected prediction counts of the completion details (when reported), then
// "systemFingerprint" and "serviceTier" (when reported). Returns {"openai": {...}}, also when the
// inner object is empty.
[[nodiscard]] json::Value openai_provider_metadata(ChoiceNotes notes, const UsageResponse* usage,
                                                   ServedBy served = {});

// The notes members of a provider's metadata member, in that order: "logprobs" and "refusal",
// each when given.
void add_choice_notes(ChoiceNotes notes, json::Object& member);
// {"<provider>": {<the notes>, then the members of `more`}}.
[[nodiscard]] json::Value provider_notes_metadata(std::string_view provider, ChoiceNotes notes,
                                                  json::Object more = {});

// A reply that refused holds a refusal: whatever reason came with it (a "stop", mostly), the
// answer was withheld, which is a content-filter finish with the provider's own word kept.
[[nodiscard]] core::FinishReason refused_finish(std::optional<core::FinishReason> reason);

// The result of `reply` in `dialect`: content, finish reason, usage, metadata and the response
// id, model and time. `messages` are the request's, for the dialect's text filter.
[[nodiscard]] core::LanguageModelGenerateResult map_chat_reply(ChatReply& reply,
                                                               const Dialect& dialect,
                                                               const json::Array& messages);

// A generate reply body in OpenAI's form as the mapping reads it. With `answer_status`, the
// status of a successful answer that may hold only an error report instead of a reply
// (OpenRouter answers 200 with {"error": {"message", "code"}}, Azure with its content-policy
// object, each maybe after blank keep-alive lines): an object with an "error" and no "choices" is
// that API-call error, with the provider's message and the status and code the report gives.
[[nodiscard]] core::Result<ChatReply> read_openai_reply(std::string_view body,
                                                        std::optional<std::uint16_t> answer_status);

// The result of a generate reply body in OpenAI's dialect.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_chat_completion_body(
    std::string_view body);
// The same for a successful answer of `status` that may hold only an error report (see
// read_openai_reply).
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_chat_completion_answer(
    std::uint16_t status, std::string_view body);

// The request's "messages" array of a built body (empty when it has none).
[[nodiscard]] const json::Array& request_messages(const json::Value& body);

}  // namespace qelvo::providers::chat_completions
