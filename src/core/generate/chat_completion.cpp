/*
 * Maps a whole model result onto one chat completion and holds the helpers that the chunk stream
 * shares with it. to_chat_completion() walks the content parts once, in order, gathering text,
 * reasoning, tool calls and citations, and then adds what choice_notes_of() finds in the provider
 * metadata. Log-probabilities come in several provider shapes, and the functions around
 * chat_choice_logprobs() bring them to OpenAI's token list. The only state kept between calls is
 * the atomic counter behind the made-up ids.
 */
#include "core/generate/chat_completion.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/encoding/base64.hpp"

namespace qelvo::core {

namespace {

// Shared with the chunk stream: every completion id of the process draws from it.
std::atomic<std::uint64_t> g_completion_sequence{0};

// Adds in 64 bits, where two 32-bit values cannot overflow, then clamps: 4294967295 + 1 stays
// 4294967295.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

// Puts the line break between entries, so the first one does not start with an empty line.
void append_line(std::string& content, std::string_view text) {
  if (!content.empty()) content.push_back('\n');
  content.append(text);
}

}  // namespace

// Skips UTF-8 continuation bytes, whose top two bits are 10. "é" is C3 A9: C3 masks to C0 and
// counts, A9 masks to 80 and does not, so the result is 1. Nothing is validated; malformed text
// simply gives the number of its other bytes.
std::uint64_t code_point_count(std::string_view text) {
  std::uint64_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

json::Value url_citation_annotation(const std::optional<std::string>& url,
                                    const std::optional<std::string>& title, std::uint64_t at) {
  // An absent url or title is written as an empty string, so both keys are present in each
  // citation.
  json::Object citation;
  citation.set("url", json::Value(url.value_or(std::string())));
  citation.set("title", json::Value(title.value_or(std::string())));
  citation.set("start_index", json::Value(at));
  citation.set("end_index", json::Value(at));
  json::Object annotation;
  annotation.set("type", json::Value("url_citation"));
  annotation.set("url_citation", json::Value(std::move(citation)));
  return json::Value(std::move(annotation));
}

std::uint64_t unix_seconds_now() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(duration_cast<seconds>(since).count());
}

std::string new_completion_id() {
  // Relaxed order is enough, since only the atomic increment is needed to give each caller its own
  // number. With 255 seconds and sequence 10 the id reads "chatcmpl-0000000000ff00000000000a".
  const std::uint64_t sequence = g_completion_sequence.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("chatcmpl-{:012x}{:012x}", unix_seconds_now(), sequence);
}

std::string chat_finish_reason(const FinishReason& reason) {
  switch (reason.unified) {
    case UnifiedFinishReason::Stop:
      return "stop";
    case UnifiedFinishReason::Length:
      return "length";
    case UnifiedFinishReason::ContentFilter:
      return "content_filter";
    case UnifiedFinishReason::ToolCalls:
      return "tool_calls";
    case UnifiedFinishReason::Error:
    case UnifiedFinishReason::Other:
      // OpenAI clients accept only their own words; the provider's word stays in the native
      // result.
      return "stop";
  }
  // Reached only by a value outside the enumerators above.
  return "stop";
}

std::string arguments_text(const json::Value& input) {
  if (input.is_null()) return "{}";
  return json::write(input);
}

// Base64 data is appended as it is and only raw bytes are encoded: the bytes 01 02 03 of type
// "image/png" give "data:image/png;base64,AQID". The closing std::get throws for an alternative
// not handled here, so a new kind of file data needs its own branch before it.
std::string file_part_to_text(const GeneratedFileData& data, std::string_view media_type) {
  if (const auto* d = std::get_if<GeneratedFileData::Data>(&data)) {
    std::string out = fmt::format("data:{};base64,", media_type);
    if (const auto* b = std::get_if<FileBytes::Binary>(&d->data))
      encoding::base64_encode_to(out, b->bytes);
    else
      out += std::get<FileBytes::Base64>(d->data).text;
    return out;
  }
  if (const auto* u = std::get_if<GeneratedFileData::Url>(&data)) return u->url;
  if (const auto* r = std::get_if<GeneratedFileData::Reference>(&data)) {
    return json::to_text(r->reference);
  }
  return std::get<GeneratedFileData::Text>(data).text;
}

// Unknown totals count as 0, and total_tokens is computed here from the two counts. The
// cache-write and reasoning counts stay optional, so unknown remains distinct from zero.
ChatCompletionUsage chat_completion_usage(const Usage& usage) {
  ChatCompletionUsage out;
  out.prompt_tokens = usage.input_tokens.total.value_or(0);
  out.completion_tokens = usage.output_tokens.total.value_or(0);
  out.total_tokens = saturating_add(out.prompt_tokens, out.completion_tokens);
  out.prompt_tokens_details =
      PromptUsageDetails{usage.input_tokens.cache_read.value_or(0), usage.input_tokens.cache_write};
  out.completion_tokens_details = CompletionUsageDetails{usage.output_tokens.reasoning};
  return out;
}

namespace {

// A token as OpenAI writes one: its text, log-probability and UTF-8 bytes.
json::Object openai_token(const std::string& text, double logprob) {
  // Each byte goes through unsigned char, because a plain char may be signed and a byte above 127
  // would then widen to a huge number. "é" gives [195, 169].
  json::Array bytes;
  bytes.reserve(text.size());
  for (const char c : text)
    bytes.emplace_back(static_cast<std::uint64_t>(static_cast<unsigned char>(c)));
  json::Object out;
  out.set("token", text);
  out.set("logprob", logprob);
  out.set("bytes", std::move(bytes));
  return out;
}

// Gives an empty string when the key is absent or its value is not a string.
std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* text = object.find(key);
  return text && text->is_string() ? text->as_string() : std::string();
}

// One candidate token of a decoding step: its log-probability absent means 0, as the protocol
// leaves out a zero.
json::Object token_logprob(const json::Value& candidate) {
  const json::Value* logprob = candidate.find("logProbability");
  return openai_token(text_member(candidate, "token"),
                      logprob ? logprob->get_double().value_or(0.0) : 0.0);
}

// One entry of a provider's token list as OpenAI's types take a token. OpenAI's and xAI's are
// that already; one without its alternatives (Mistral's, where none were asked for) gets none;
// Cohere's text chunk ("text", and the "token_ids" and "logprobs" of the tokens it is made of)
// is one token, the chunk's text with its tokens' joint log-probability, their sum.
json::Value openai_token_entry(const json::Value& entry) {
  if (!entry.is_object()) return entry;
  if (entry.find("token") == nullptr && entry.find("token_ids") != nullptr) {
    // Adding log-probabilities multiplies the probabilities: a chunk with logprobs -0.5 and -0.25
    // becomes one token with -0.75. A value that is not a number adds 0.
    double sum = 0.0;
    if (const json::Value* logprobs = entry.find("logprobs"); logprobs && logprobs->is_array())
      for (const json::Value& logprob : logprobs->as_array())
        sum += logprob.get_double().value_or(0.0);
    json::Object token = openai_token(text_member(entry, "text"), sum);
    token.set("top_logprobs", json::Array());
    return json::Value(std::move(token));
  }
  // A null list is treated like an absent one, and both are replaced by an empty array. The entry
  // is const, so that change is made on a copy.
  if (const json::Value* top = entry.find("top_logprobs"); top != nullptr && !top->is_null())
    return entry;
  json::Value out = entry;
  out.as_object().set("top_logprobs", json::Array());
  return out;
}

json::Array openai_token_list(const json::Array& entries) {
  json::Array out;
  out.reserve(entries.size());
  for (const json::Value& entry : entries)
    out.push_back(openai_token_entry(entry));
  return out;
}

// The decoding steps of a logprobsResult as OpenAI's token list: each chosen token with the top
// candidates of its step.
json::Array tokens_of_steps(const json::Value& steps) {
  // The two lists are matched by position. If there are three chosen tokens and only two entries
  // of top candidates, the third token gets an empty "top_logprobs"; without a list of chosen
  // tokens the result is empty.
  const json::Value* chosen = steps.find("chosenCandidates");
  const json::Value* top = steps.find("topCandidates");
  json::Array out;
  if (chosen == nullptr || !chosen->is_array()) return out;
  const json::Array* tops = top && top->is_array() ? &top->as_array() : nullptr;
  for (std::size_t i = 0; i < chosen->as_array().size(); ++i) {
    json::Object token = token_logprob(chosen->as_array()[i]);
    json::Array alternatives;
    const json::Value* candidates =
        tops && i < tops->size() ? (*tops)[i].find("candidates") : nullptr;
    if (candidates && candidates->is_array())
      for (const json::Value& candidate : candidates->as_array())
        alternatives.emplace_back(token_logprob(candidate));
    token.set("top_logprobs", std::move(alternatives));
    out.emplace_back(std::move(token));
  }
  return out;
}

// The provider keeps a token list ("content" of a choice's logprobs, or Cohere's text chunks) or
// the decoding steps; a chat completion's logprobs is the object around OpenAI's token list,
// which OpenAI's own types require (anything else as it is).
json::Value chat_choice_logprobs(const ChoiceNotesOf& notes) {
  // Needs notes.logprobs to be non-null, which to_chat_completion() checks before the call. A
  // value that is neither decoding steps nor an array, such as a complete OpenAI object or a null,
  // is returned unchanged.
  const json::Value& stored = *notes.logprobs;
  if (!notes.decoding_steps && !stored.is_array()) return stored;
  json::Object object;
  if (notes.decoding_steps && stored.is_object())
    object.set("content", tokens_of_steps(stored));
  else if (stored.is_array())
    object.set("content", openai_token_list(stored.as_array()));
  else
    object.set("content", stored);
  object.set("refusal", json::Value());
  return json::Value(std::move(object));
}

}  // namespace

// The result borrows: its pointers lead into `provider_metadata` and are valid only while that
// value lives unchanged. Absent or non-object metadata gives empty notes.
ChoiceNotesOf choice_notes_of(const std::optional<json::Value>& provider_metadata) {
  ChoiceNotesOf out;
  if (!provider_metadata || !provider_metadata->is_object()) return out;
  for (const json::Member& member : provider_metadata->as_object()) {
    if (!member.value.is_object()) continue;
    const json::Object& notes = member.value.as_object();
    // Members are tried in order and the first hit stays. Within one member "logprobs" goes before
    // "logprobsResult", but an earlier member's "logprobsResult" goes before a later member's
    // "logprobs". A "logprobs" that is present as null counts as found, while a null
    // "logprobsResult" is passed over.
    if (out.logprobs == nullptr) out.logprobs = notes.find("logprobs");
    if (const json::Value* steps = notes.find("logprobsResult");
        out.logprobs == nullptr && steps != nullptr && !steps->is_null()) {
      out.logprobs = steps;
      out.decoding_steps = true;
    }
    if (const json::Value* refusal = notes.find("refusal");
        out.refusal == nullptr && refusal != nullptr && refusal->is_string())
      out.refusal = &refusal->as_string();
  }
  return out;
}

ChatCompletion to_chat_completion(const LanguageModelGenerateResult& result,
                                  std::string_view model_id) {
  std::string content;
  std::string reasoning;
  std::vector<ChatCompletionToolCall> tool_calls;
  std::vector<json::Value> annotations;

  // The order of the parts matters, because a source's offset is the length of the content
  // gathered before it: one that follows "Hé" gets 2, whatever text comes later.
  for (const OutputContentPart& part : result.content) {
    if (const auto* p = std::get_if<OutputContentPart::Text>(&part)) {
      content += p->text;
    } else if (const auto* p = std::get_if<OutputContentPart::Reasoning>(&part)) {
      reasoning += p->text;
    } else if (const auto* p = std::get_if<OutputContentPart::ToolCall>(&part)) {
      // The provider ran it and its result is in the content already: not the caller's to run.
      if (p->provider_executed.value_or(false)) continue;
      tool_calls.push_back(
          ChatCompletionToolCall{p->tool_call_id, "function",
                                 ChatCompletionFunction{p->tool_name, arguments_text(p->input)}});
    } else if (const auto* p = std::get_if<OutputContentPart::Source>(&part)) {
      annotations.push_back(url_citation_annotation(p->url, p->title, code_point_count(content)));
    } else if (const auto* p = std::get_if<OutputContentPart::File>(&part)) {
      append_line(content, file_part_to_text(p->data, p->media_type));
    } else if (const auto* p = std::get_if<OutputContentPart::ToolResult>(&part)) {
      // A result of {"n":1} from a tool named "search" becomes the line [tool result: search]
      // {"n":1}, and a failed one starts with "[tool error:" instead.
      append_line(
          content,
          fmt::format("{} {}] {}", p->is_error.value_or(false) ? "[tool error:" : "[tool result:",
                      p->tool_name, json::write(p->result)));
    }
  }

  const ChoiceNotesOf notes = choice_notes_of(result.provider_metadata);
  ChatCompletionMessage message;
  if (notes.refusal) message.refusal = *notes.refusal;
  // Settled before the tool calls are moved out below, since the test needs to know whether there
  // were any. A result with only reasoning, or with nothing at all, gets an empty string rather
  // than null.
  if (!content.empty())
    message.content = std::move(content);
  else if (tool_calls.empty() && !message.refusal)
    message.content = std::string();
  if (!reasoning.empty()) message.reasoning_content = std::move(reasoning);
  if (!tool_calls.empty()) message.tool_calls = std::move(tool_calls);
  if (!annotations.empty()) message.annotations = std::move(annotations);

  ChatCompletionChoice choice;
  choice.message = std::move(message);
  choice.finish_reason = chat_finish_reason(result.finish_reason);
  // The test is on the pointer, not the value: a stored null still sets the field, and only a
  // missing note leaves it out.
  if (notes.logprobs != nullptr) choice.logprobs = chat_choice_logprobs(notes);

  ChatCompletion out;
  // A made-up id is drawn only when the provider gave none. The creation time is that of this
  // conversion, not one taken from the response.
  out.id = result.response.id ? *result.response.id : new_completion_id();
  out.created = unix_seconds_now();
  out.model = result.response.model_id ? *result.response.model_id : std::string(model_id);
  out.choices.push_back(std::move(choice));
  out.usage = chat_completion_usage(result.usage);
  return out;
}

}  // namespace qelvo::core
