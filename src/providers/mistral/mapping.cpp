/*
 * Turns Mistral's replies and stream chunks into the shapes the chat-completions mapping works on,
 * and gathers the hooks for that in one Dialect. read_reply parses a whole body and read_chunk one
 * stream event; both convert the usage and split each content into plain text and reasoning
 * through take_content. The content readers and the usage conversion depend on their arguments
 * alone, so a reply and a stream treat the same input alike. A variable initialised at program
 * start registers the dialect under the provider id.
 */
#include <utility>

#include "providers/chat_completions/blocks.hpp"
#include "providers/chat_completions/mapping.hpp"
#include "providers/mistral/config.hpp"
#include "providers/mistral/detail/mapping.hpp"
#include "providers/mistral/detail/option_members.hpp"
#include "providers/mistral/protocol.hpp"
#include "providers/mistral/wire.hpp"

namespace qelvo::providers::mistral::detail {

namespace {

// A missing or non-string "type" is no match rather than an error. The callers check is_object
// first, since the lookup by key is meant for objects.
bool has_type(const json::Value& item, std::string_view type) {
  const json::Value* t = item.find("type");
  return t != nullptr && t->is_string() && t->as_string() == type;
}

// The "text" of every text item of `items`, joined.
void append_text_items(const json::Array& items, std::string& out) {
  for (const json::Value& item : items) {
    // Items of another kind are skipped, not refused, and nothing is put between the texts: a text
    // "a", an image and a text "b" give "ab".
    if (!item.is_object() || !has_type(item, "text")) continue;
    if (const json::Value* text = item.find("text"); text && text->is_string())
      out += text->as_string();
  }
}

// Folds "" into nullopt, so callers need a single test and an empty delta opens no block in the
// stream.
std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// An absent count becomes null while a reported 0 stays 0, which keeps the two apart in the raw
// usage.
json::Value count(const std::optional<std::uint32_t>& value) {
  return value ? json::Value(*value) : json::Value();
}

// Absence shows at two levels: no details at all gives null, details without a count give
// {"cached_tokens": null}.
json::Value details_value(const std::optional<chat_completions::PromptTokensDetails>& details) {
  if (!details) return json::Value();
  json::Object out;
  out.push_back("cached_tokens", count(details->cached_tokens));
  return json::Value(std::move(out));
}

}  // namespace

std::optional<std::string> mistral_message_text(const std::optional<json::Value>& content) {
  if (!content) return std::nullopt;
  if (content->is_string()) return non_empty(content->as_string());
  // A null, an object or any other kind of content counts as no text, not as a malformed reply.
  if (!content->is_array()) return std::nullopt;
  std::string out;
  append_text_items(content->as_array(), out);
  return non_empty(std::move(out));
}

std::optional<std::string> mistral_message_reasoning(const std::optional<json::Value>& content) {
  // A plain string content is text only, so reasoning is looked for in arrays alone.
  if (!content || !content->is_array()) return std::nullopt;
  std::string out;
  for (const json::Value& item : content->as_array()) {
    if (!item.is_object() || !has_type(item, "thinking")) continue;
    // A thinking item wraps its own array of text items, one level down. For
    // [{"type":"thinking","thinking":[{"type":"text","text":"x"}]},{"type":"text","text":"y"}]
    // this function gives "x" and mistral_message_text gives "y", so neither text shows up twice.
    if (const json::Value* thinking = item.find("thinking"); thinking && thinking->is_array())
      append_text_items(thinking->as_array(), out);
  }
  return non_empty(std::move(out));
}

core::Usage convert_mistral_usage(const chat_completions::UsageResponse& usage) {
  std::uint32_t cached = 0;
  // The first field that is present wins, even with the value 0: num_cached_tokens 0 beside a
  // details count of 40 gives 0.
  if (usage.num_cached_tokens)
    cached = *usage.num_cached_tokens;
  else if (usage.prompt_tokens_details && usage.prompt_tokens_details->cached_tokens)
    cached = *usage.prompt_tokens_details->cached_tokens;
  else if (usage.prompt_token_details && usage.prompt_token_details->cached_tokens)
    cached = *usage.prompt_token_details->cached_tokens;
  // A count the reply leaves out is not reported, which is not zero.
  core::Usage out;
  if (const std::optional<std::uint32_t> prompt = usage.prompt_tokens) {
    out.input_tokens.total = prompt;
    // The counts are unsigned, so a bare subtraction could wrap around. A prompt of 100 with 30
    // cached gives 70; a prompt of 20 with 30 cached gives 0.
    out.input_tokens.no_cache = *prompt > cached ? *prompt - cached : 0;
  }
  // A reported 0 and no report both leave cache_read unset here; the raw usage below still tells
  // them apart.
  if (cached != 0) out.input_tokens.cache_read = cached;
  out.output_tokens.total = usage.completion_tokens;

  json::Object raw;
  raw.push_back("prompt_tokens", count(usage.prompt_tokens));
  raw.push_back("completion_tokens", count(usage.completion_tokens));
  raw.push_back("total_tokens", count(usage.total_tokens));
  raw.push_back("num_cached_tokens", count(usage.num_cached_tokens));
  raw.push_back("prompt_tokens_details", details_value(usage.prompt_tokens_details));
  raw.push_back("prompt_token_details", details_value(usage.prompt_token_details));
  out.raw = json::Value(std::move(raw));
  return out;
}

namespace {

// The text and the reasoning of a content as sent, moved into the members the mapping reads.
void take_content(std::optional<json::Value>& items, std::optional<std::string>& text,
                  std::optional<std::string>& reasoning) {
  // Both reads have to come before the reset, as they look at the same items. The two targets are
  // overwritten even when nothing is found.
  reasoning = mistral_message_reasoning(items);
  text = mistral_message_text(items);
  items.reset();
}

core::Result<chat_completions::ChatReply> read_reply(std::string_view body, std::uint16_t) {
  json::Expected<chat_completions::ChatCompletionResponse> read =
      read_chat_completion_response(body);
  if (!read) return std::unexpected(core::core_error_from_json_error(read.error()));
  // A reply without usage gets a default Usage. The content is split only after a choice was
  // found; a failure to find one is returned as it is.
  core::Result<chat_completions::ChatReply> reply = chat_completions::first_choice_reply(
      *read, read->usage ? convert_mistral_usage(*read->usage) : core::Usage{});
  if (reply) {
    chat_completions::MessageResponse& message = reply->choice.message;
    take_content(message.content_items, message.content, message.reasoning_content);
  }
  return reply;
}

json::Expected<chat_completions::FullChunk> read_chunk(json::Value value,
                                                       const std::optional<std::string>&) {
  json::Expected<chat_completions::StreamChunk> read = read_stream_chunk(std::move(value));
  if (!read) return std::unexpected(std::move(read.error()));
  chat_completions::FullChunk out;
  // The choices are rewritten in place, so the chunk handed on already carries its text and
  // reasoning as separate strings.
  for (chat_completions::StreamChoice& choice : read->choices) {
    chat_completions::Delta& delta = choice.delta;
    take_content(delta.content_items, delta.content, delta.reasoning_content);
  }
  if (read->usage) out.usage = convert_mistral_usage(*read->usage);
  // Moved last, because the loop and the usage conversion above still read from it.
  out.chunk = std::move(*read);
  return out;
}

// The choice's notes under Mistral's member, in a reply as in a stream's Finish, so that the same
// answer reads the same either way.
std::optional<json::Value> metadata(chat_completions::ChoiceNotes notes,
                                    const chat_completions::UsageResponse*,
                                    chat_completions::ServedBy) {
  return chat_completions::provider_notes_metadata(kMistralMember, std::move(notes));
}

constexpr auto kChunkMembers = chat_completions::record_keys<
    chat_completions::Wired<chat_completions::StreamChunk, MistralWire>>();

constexpr adapter::FinishReasonRow kFinishReasons[] = {
    {"model_length", core::UnifiedFinishReason::Length}};

}  // namespace

// Defined ahead of g_dialect_registered on purpose: variables of one source file are initialised
// in the order of their definitions, so the registration sees a finished dialect.
const chat_completions::Dialect kMistralDialect{
    .wire = &MistralWire::form,
    .chunk_members = kChunkMembers,
    .read_reply = read_reply,
    .read_chunk = read_chunk,
    .blocks = chat_completions::alternating_blocks,
    .extra_finish_reasons = kFinishReasons,
    .reply_metadata = metadata,
    .stream_metadata = metadata,
    .raw_chunks = false,
    .error_paths = &kMistralErrorPaths,
};

namespace {

// A recorded call of this provider replays in its dialect too.
[[maybe_unused]] const bool g_dialect_registered =
    chat_completions::register_dialect(kMistralProviderId, kMistralDialect);

}  // namespace

}  // namespace qelvo::providers::mistral::detail
