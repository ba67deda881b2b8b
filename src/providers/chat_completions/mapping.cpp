/*
 * Turns a chat-completions reply into the core result type. A body is parsed and read into a
 * ChatReply by read_openai_reply, and map_chat_reply then moves its strings and records out into
 * content parts, finish reason, usage and metadata, so a ChatReply can be mapped only once. The
 * Dialect passed along decides the variable steps: extra finish reasons, the text filter, the
 * citation prefix and the metadata. The source builders take their counter by reference, so
 * numbering can run on over several calls for one answer.
 */
#include "providers/chat_completions/mapping.hpp"

#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/citation_source.hpp"
#include "provider_utils/adapter/finish_reason.hpp"

namespace qelvo::providers::chat_completions {

namespace {

// Subtraction that stops at 0, because unsigned counts would wrap around: minus(5, 8) is 0, not
// 4294967293.
std::uint32_t minus(std::uint32_t a, std::uint32_t b) {
  return a > b ? a - b : 0;
}

// What a body without a message list reads as.
const json::Array kNoMessages;

constexpr adapter::FinishReasonRow kReasons[] = {
    {"stop", core::UnifiedFinishReason::Stop},
    {"length", core::UnifiedFinishReason::Length},
    {"content_filter", core::UnifiedFinishReason::ContentFilter},
    {"tool_calls", core::UnifiedFinishReason::ToolCalls},
};

}  // namespace

// The dialect's rows are searched before the common table, so a dialect can give a common word
// such as "stop" another meaning. The first row with exactly the same text decides.
core::FinishReason map_finish_reason_in(const Dialect& dialect, std::string_view reason) {
  for (const adapter::FinishReasonRow& row : dialect.extra_finish_reasons)
    if (row.raw == reason) return core::FinishReason{row.unified, std::string(reason)};
  return map_openai_finish_reason(reason);
}

core::Usage zero_usage() {
  core::Usage out;
  out.input_tokens.total = 0;
  out.input_tokens.no_cache = 0;
  out.input_tokens.cache_read = 0;
  out.input_tokens.cache_write = 0;
  out.output_tokens.total = 0;
  out.output_tokens.text = 0;
  out.output_tokens.reasoning = 0;
  return out;
}

// The comparison is exact: after a last message of "Sure" from the assistant, the text "Sure" is
// an echo and "Sure, here" is not. Content given as a list of parts never matches, since only a
// string is compared.
bool is_prefill_echo(const json::Array& messages, std::string_view text) {
  if (messages.empty()) return false;
  const json::Value& last = messages.back();
  const json::Value* role = last.find("role");
  if (role == nullptr || !role->is_string() || role->as_string() != "assistant") return false;
  const json::Value* content = last.find("content");
  return content != nullptr && content->is_string() && content->as_string() == text;
}

core::FinishReason map_openai_finish_reason(std::string_view reason) {
  return adapter::map_finish_reason(kReasons, reason);
}

// With 100 prompt tokens, 30 cached, 20 written, 40 completion tokens and 15 of reasoning, the
// input is total 100, cache_read 30, cache_write 20 and no_cache 50, and the output is total 40,
// reasoning 15 and text 25. Without the prompt count, total and no_cache are not set and
// cache_read stays 30.
core::Usage map_openai_usage(const UsageResponse& usage, std::optional<json::Value> raw) {
  // A count the reply leaves out is not reported, which is not zero: without its total a side
  // keeps only the counts the reply gives.
  std::optional<std::uint32_t> cached = usage.cached_tokens;
  // The fallbacks test for presence, not for a value above zero: a cached count reported as 0 ends
  // the search.
  if (!cached && usage.prompt_tokens_details) cached = usage.prompt_tokens_details->cached_tokens;
  if (!cached) cached = usage.prompt_cache_hit_tokens;
  std::optional<std::uint32_t> cache_write;
  if (usage.prompt_tokens_details) cache_write = usage.prompt_tokens_details->cache_write_tokens;
  std::optional<std::uint32_t> reasoning;
  if (usage.completion_tokens_details)
    reasoning = usage.completion_tokens_details->reasoning_tokens;

  core::Usage out;
  out.input_tokens.cache_write = cache_write;
  if (const std::optional<std::uint32_t> prompt = usage.prompt_tokens) {
    out.input_tokens.total = prompt;
    // Cached and written tokens are taken off one after the other, each step stopping at 0, so
    // counts that exceed the prompt total cannot wrap and the two are never added together.
    std::uint32_t no_cache = minus(*prompt, cached.value_or(0));
    if (cache_write) no_cache = minus(no_cache, *cache_write);
    out.input_tokens.no_cache = no_cache;
    // Once the total is known, a missing cached count reads as 0, so that the parts account for
    // the total. A missing write count is still left absent above.
    out.input_tokens.cache_read = cached.value_or(0);
  } else {
    out.input_tokens.cache_read = cached;
  }
  if (const std::optional<std::uint32_t> completion = usage.completion_tokens) {
    out.output_tokens.total = completion;
    out.output_tokens.text = minus(*completion, reasoning.value_or(0));
    out.output_tokens.reasoning = reasoning.value_or(0);
  } else {
    out.output_tokens.reasoning = reasoning;
  }
  out.raw = std::move(raw);
  return out;
}

// Only a wrong type or a missing "url_citation" member gives nullopt. A url or title that is
// missing or not a string leaves just that field absent, so the caller still gets a citation.
std::optional<UrlCitation> url_citation_of(const json::Value& annotation) {
  const json::Value* type = annotation.find("type");
  if (!type || !type->is_string() || type->as_string() != "url_citation") return std::nullopt;
  const json::Value* citation = annotation.find("url_citation");
  if (!citation) return std::nullopt;
  UrlCitation out;
  if (const json::Value* url = citation->find("url"); url && url->is_string())
    out.url = url->as_string();
  if (const json::Value* title = citation->find("title"); title && title->is_string())
    out.title = title->as_string();
  return out;
}

std::vector<core::OutputContentPart::Source> annotation_sources(
    const std::vector<json::Value>& annotations, std::uint64_t& counted) {
  std::vector<core::OutputContentPart::Source> out;
  for (const json::Value& annotation : annotations) {
    // The id is taken before the annotation's type is known, so a skipped annotation uses up its
    // number too: another kind followed by a URL citation gives the single source "annotation-1".
    std::string id = adapter::next_source_id("annotation-", counted);
    if (std::optional<UrlCitation> citation = url_citation_of(annotation))
      out.push_back(core::OutputContentPart::Source{std::move(id), "url", std::move(citation->url),
                                                    std::move(citation->title), std::nullopt});
  }
  return out;
}

std::vector<core::OutputContentPart::Source> citation_sources(const Dialect& dialect,
                                                              std::vector<std::string>& urls,
                                                              std::uint64_t& counted) {
  std::vector<core::OutputContentPart::Source> out;
  // An empty prefix marks a dialect that reads no citations. Returning here leaves both `urls` and
  // the counter untouched.
  if (dialect.citation_prefix.empty()) return out;
  // Each string is moved into its source, so the caller must not read `urls` afterwards.
  for (std::string& url : urls)
    out.push_back(core::OutputContentPart::Source{
        adapter::next_source_id(dialect.citation_prefix, counted), "url", std::move(url), {}, {}});
  return out;
}

ServedBy served_by(const json::Value& reply) {
  // A member that is null or of another type counts as absent and does not fail the reply. The
  // text is returned as its own string, so it outlives the parsed tree.
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* member = reply.find(key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->as_string();
  };
  return ServedBy{text("system_fingerprint"), text("service_tier")};
}

void add_choice_notes(ChoiceNotes notes, json::Object& member) {
  if (notes.logprobs) member.push_back("logprobs", std::move(*notes.logprobs));
  if (notes.refusal) member.push_back("refusal", std::move(*notes.refusal));
}

json::Value provider_notes_metadata(std::string_view provider, ChoiceNotes notes,
                                    json::Object more) {
  json::Object member;
  add_choice_notes(std::move(notes), member);
  // The notes are already in place, so the provider's own members follow them in the order given.
  for (json::Member& given : more)
    member.push_back(std::move(given.key), std::move(given.value));
  json::Object out;
  out.push_back(std::string(provider), json::Value(std::move(member)));
  return json::Value(std::move(out));
}

// Only the raw word of the given reason survives: a "stop" becomes ContentFilter with raw "stop",
// and no reason at all becomes ContentFilter without a raw text.
core::FinishReason refused_finish(std::optional<core::FinishReason> reason) {
  return core::FinishReason{core::UnifiedFinishReason::ContentFilter,
                            reason ? std::move(reason->raw) : std::nullopt};
}

json::Value openai_provider_metadata(ChoiceNotes notes, const UsageResponse* usage,
                                     ServedBy served) {
  json::Object inner;
  add_choice_notes(std::move(notes), inner);
  // `usage` may be null, as may the details inside it; the prediction counts are then left out. A
  // count reported as 0 is still written, since only presence is tested.
  if (usage && usage->completion_tokens_details) {
    const CompletionTokensDetails& details = *usage->completion_tokens_details;
    if (details.accepted_prediction_tokens)
      inner.push_back("acceptedPredictionTokens", *details.accepted_prediction_tokens);
    if (details.rejected_prediction_tokens)
      inner.push_back("rejectedPredictionTokens", *details.rejected_prediction_tokens);
  }
  if (served.system_fingerprint)
    inner.push_back("systemFingerprint", std::move(*served.system_fingerprint));
  if (served.service_tier) inner.push_back("serviceTier", std::move(*served.service_tier));
  json::Object outer;
  outer.push_back("openai", json::Value(std::move(inner)));
  return json::Value(std::move(outer));
}

// Consumes `reply`: its strings are moved into the result. The parts come in a fixed order, which
// callers see: reasoning, text, tool calls, annotation sources, then citation sources.
core::LanguageModelGenerateResult map_chat_reply(ChatReply& reply, const Dialect& dialect,
                                                 const json::Array& messages) {
  Choice& choice = reply.choice;
  MessageResponse& message = choice.message;
  core::LanguageModelGenerateResult result;
  // The reasoning before the text, as the model wrote them and as the stream gives them: a
  // history read from either sends the thinking before the answer.
  std::optional<std::string>& reasoning =
      message.reasoning_content ? message.reasoning_content : message.reasoning;
  // "reasoning_content" is taken whenever it is present, and "reasoning" only when it is not. An
  // empty text makes no part.
  if (reasoning && !reasoning->empty())
    result.content.emplace_back(
        core::OutputContentPart::Reasoning{std::move(*reasoning), std::nullopt});
  // The filter is optional and runs before the text is moved out. When it returns true, the text
  // part is dropped and the rest of the reply is kept.
  if (message.content && !message.content->empty() &&
      !(dialect.text_filter && dialect.text_filter(messages, *message.content)))
    result.content.emplace_back(core::OutputContentPart::Text{std::move(*message.content), {}});
  if (message.tool_calls) {
    for (ToolCallResponse& call : *message.tool_calls) {
      core::OutputContentPart::ToolCall part;
      part.tool_call_id = std::move(call.id);
      part.tool_name = std::move(call.function.name);
      part.input = adapter::tool_input_from_arguments(call.function.arguments);
      result.content.emplace_back(std::move(part));
    }
  }
  if (message.annotations) {
    // The whole answer is at hand, so counting starts at 0 and ends here. Citations below have a
    // counter of their own, so annotations do not shift their numbers.
    std::uint64_t counted = 0;
    for (core::OutputContentPart::Source& source :
         annotation_sources(*message.annotations, counted))
      result.content.emplace_back(std::move(source));
  }
  if (reply.citations) {
    std::uint64_t counted = 0;
    for (core::OutputContentPart::Source& source :
         citation_sources(dialect, *reply.citations, counted))
      result.content.emplace_back(std::move(source));
  }

  if (choice.finish_reason)
    result.finish_reason = map_finish_reason_in(dialect, *choice.finish_reason);
  else
    result.finish_reason = core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  // An empty refusal refuses nothing.
  if (message.refusal && message.refusal->empty()) message.refusal.reset();
  // This has to follow the finish-reason mapping, whose raw word it keeps, and come before the
  // refusal is moved into the notes below.
  if (message.refusal) result.finish_reason = refused_finish(std::move(result.finish_reason));

  result.usage = std::move(reply.usage);

  if (dialect.reply_metadata) {
    ChoiceNotes notes;
    if (choice.logprobs) {
      // Only the "content" member of the logprobs goes into the notes, as a copy. Without that
      // member the note stays absent.
      if (const json::Value* content = choice.logprobs->find("content")) notes.logprobs = *content;
    }
    notes.refusal = std::move(message.refusal);
    // The dialect gets a pointer into `reply`, or null when no usage was recorded. If it returns
    // nothing, the result's metadata is left as it was built.
    if (std::optional<json::Value> metadata = dialect.reply_metadata(
            std::move(notes), reply.usage_record ? &*reply.usage_record : nullptr,
            std::move(reply.served)))
      result.provider_metadata = std::move(*metadata);
  }

  result.response.id = std::move(reply.id);
  result.response.model_id = std::move(reply.model);
  if (reply.created) result.response.timestamp = core::unix_seconds_text(*reply.created);
  return result;
}

namespace {

// These entry points are given no request, so the dialect sees an empty message list. An error
// from the reader is passed on unchanged.
core::Result<core::LanguageModelGenerateResult> map_openai_reply(core::Result<ChatReply> reply) {
  if (!reply) return std::unexpected(std::move(reply.error()));
  return map_chat_reply(*reply, openai_dialect(), kNoMessages);
}

}  // namespace

core::Result<ChatReply> read_openai_reply(std::string_view body,
                                          std::optional<std::uint16_t> answer_status) {
  json::Expected<json::Value> parsed = json::parse(body);
  if (!parsed) return std::unexpected(core::core_error_from_json_error(parsed.error()));
  // Only whether a status was given matters here, not its number. An object that has "choices"
  // goes to the normal reader even if it also holds an error, and so does one in which no error
  // report is found.
  if (answer_status && parsed->is_object() && parsed->find("choices") == nullptr) {
    if (std::optional<core::CoreError> error = adapter::reported_error(*parsed, body))
      return std::unexpected(std::move(*error));
  }
  // The raw usage is copied from the reply as it arrived, not as the record holds it; the rest of
  // the tree is handed to the reader, which consumes it (instead of reading a copy of it).
  std::optional<json::Value> raw_usage;
  if (const json::Value* usage = parsed->find("usage")) raw_usage = *usage;
  // Like the raw usage, this must be read before the next line moves the tree away.
  ServedBy served = served_by(*parsed);
  json::Expected<ChatCompletionResponse> read = read_chat_completion_response(std::move(*parsed));
  if (!read) return std::unexpected(core::core_error_from_json_error(read.error()));
  // A reply without usage gets a default-built Usage, not the zeros of zero_usage. The mapping
  // only reads the record, which is therefore still whole when it is moved into the reply below.
  core::Usage usage =
      read->usage ? map_openai_usage(*read->usage, std::move(raw_usage)) : core::Usage{};
  core::Result<ChatReply> reply = first_choice_reply(*read, std::move(usage));
  if (reply) {
    reply->usage_record = std::move(read->usage);
    reply->served = std::move(served);
  }
  return reply;
}

core::Result<core::LanguageModelGenerateResult> map_chat_completion_body(std::string_view body) {
  return map_openai_reply(read_openai_reply(body, std::nullopt));
}

core::Result<core::LanguageModelGenerateResult> map_chat_completion_answer(std::uint16_t status,
                                                                           std::string_view body) {
  return map_openai_reply(read_openai_reply(body, status));
}

// The result refers into `body`, or to the shared empty array when "messages" is missing or not an
// array, so `body` must outlive it.
const json::Array& request_messages(const json::Value& body) {
  const json::Value* messages = body.find("messages");
  return messages != nullptr && messages->is_array() ? messages->as_array() : kNoMessages;
}

}  // namespace qelvo::providers::chat_completions
