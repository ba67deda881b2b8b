/*
 * Reads xAI's replies and stream chunks into the shared chat-completions records, and hands the
 * functions for it to the shared code through kXaiDialect. Both readers take the same path: copy
 * the usage members the record does not hold, parse the JSON into the record, attach the copy as
 * `rest`, then convert the usage. The copy comes first because parsing takes over the JSON value.
 * What is kept in `rest` ends up in the raw usage and supplies the server-tool counts of the
 * provider metadata.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/chat_completions/blocks.hpp"
#include "providers/chat_completions/mapping.hpp"
#include "providers/xai/config.hpp"
#include "providers/xai/detail/mapping.hpp"
#include "providers/xai/detail/option_members.hpp"
#include "providers/xai/wire.hpp"

namespace qelvo::providers::xai::detail {

namespace {

// Adds in 64 bits, where two 32-bit values cannot overflow, and then caps: 4294967290 + 10 gives
// 4294967295, not 4.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

// Keeps an absent count (null) apart from a reported zero (0).
json::Value count(const std::optional<std::uint32_t>& value) {
  return value ? json::Value(*value) : json::Value();
}

// The usage members in which xAI bills its server-side tools and live search, each with its
// name in the provider metadata.
struct ServerToolCount {
  std::string_view wire;
  std::string_view metadata;
};
// The metadata lists its counts in this order, whatever their order in the reply. They are looked
// up in `rest` only, so a member that UsageResponse came to hold itself would no longer be found
// there.
constexpr ServerToolCount kServerToolCounts[] = {
    {"num_sources_used", "numSourcesUsed"},
    {"num_server_side_tools_used", "numServerSideToolsUsed"},
    {"server_side_tool_usage", "serverSideToolUsage"},
    {"server_side_tool_usage_details", "serverSideToolUsageDetails"},
};

}  // namespace

core::Usage convert_xai_usage(const chat_completions::UsageResponse& usage) {
  const std::uint32_t prompt = usage.prompt_tokens.value_or(0);
  const std::uint32_t completion = usage.completion_tokens.value_or(0);
  std::uint32_t cached = 0;
  if (usage.prompt_tokens_details) cached = usage.prompt_tokens_details->cached_tokens.value_or(0);
  std::uint32_t reasoning = 0;
  if (usage.completion_tokens_details)
    reasoning = usage.completion_tokens_details->reasoning_tokens.value_or(0);

  core::Usage out;
  // A cached count above the prompt count means the prompt count left the cached tokens out.
  if (cached > prompt) {
    // With prompt 10 and cached 30, the total is 40 and no_cache 10.
    out.input_tokens.total = saturating_add(prompt, cached);
    out.input_tokens.no_cache = prompt;
  } else {
    out.input_tokens.total = prompt;
    // Cannot wrap, as cached is at most prompt in this branch: prompt 100 and cached 30 give
    // no_cache 70 within a total of 100.
    out.input_tokens.no_cache = prompt - cached;
  }
  out.input_tokens.cache_read = cached;
  // The completion count is taken as leaving the reasoning tokens out: completion 20 and reasoning
  // 5 give a total of 25, of which 20 are text.
  out.output_tokens.total = saturating_add(completion, reasoning);
  out.output_tokens.text = completion;
  out.output_tokens.reasoning = reasoning;
  // Includes `rest`, so keep_usage_rest has to run before this conversion, as it does in both
  // readers.
  out.raw = serialize_xai_usage(usage);
  return out;
}

json::Value serialize_xai_usage(const chat_completions::UsageResponse& usage) {
  json::Object out;
  out.push_back("prompt_tokens", count(usage.prompt_tokens));
  out.push_back("completion_tokens", count(usage.completion_tokens));
  out.push_back("total_tokens", count(usage.total_tokens));
  if (const auto& d = usage.prompt_tokens_details) {
    json::Object details;
    details.push_back("text_tokens", count(d->text_tokens));
    details.push_back("audio_tokens", count(d->audio_tokens));
    details.push_back("image_tokens", count(d->image_tokens));
    details.push_back("cached_tokens", count(d->cached_tokens));
    out.push_back("prompt_tokens_details", json::Value(std::move(details)));
  } else {
    // A missing detail record is one null, not an object of four nulls.
    out.push_back("prompt_tokens_details", json::Value());
  }
  if (const auto& d = usage.completion_tokens_details) {
    json::Object details;
    details.push_back("reasoning_tokens", count(d->reasoning_tokens));
    details.push_back("audio_tokens", count(d->audio_tokens));
    details.push_back("accepted_prediction_tokens", count(d->accepted_prediction_tokens));
    details.push_back("rejected_prediction_tokens", count(d->rejected_prediction_tokens));
    out.push_back("completion_tokens_details", json::Value(std::move(details)));
  } else {
    out.push_back("completion_tokens_details", json::Value());
  }
  // These keys cannot repeat the ones above when `rest` comes from xai_usage_rest, which leaves
  // out the members the record holds.
  if (usage.rest) {
    for (const json::Member& member : *usage.rest)
      out.push_back(member);
  }
  return json::Value(std::move(out));
}

std::optional<json::Object> xai_usage_rest(const json::Value& holder) {
  // Taken from the record's own wire form, so the list follows the record when a field is added to
  // it. Only the top level of "usage" is compared with it.
  static constexpr auto kUsageMembers = chat_completions::record_keys<
      chat_completions::Wired<chat_completions::UsageResponse, XaiWire>>();
  const json::Value* usage = holder.find("usage");
  // A null or otherwise non-object "usage" gives nullopt, while an object with nothing beyond the
  // known members gives an empty object.
  if (usage == nullptr || !usage->is_object()) return std::nullopt;
  json::Object rest;
  for (const json::Member& member : usage->as_object())
    if (std::find(kUsageMembers.begin(), kUsageMembers.end(), member.key) == kUsageMembers.end())
      rest.push_back(member);
  return rest;
}

namespace {

// The usage of a reply or a chunk, with what the record does not hold kept beside it: a reply
// and the stream's last chunk carry the server-tool counts alike.
void keep_usage_rest(std::optional<chat_completions::UsageResponse>& usage,
                     std::optional<json::Object> rest) {
  // Without a usage record there is nothing to attach to, and the copied members are dropped.
  if (usage) usage->rest = std::move(rest);
}

core::Result<chat_completions::ChatReply> read_reply(std::string_view body, std::uint16_t) {
  json::Expected<json::Value> value = json::parse(body);
  if (!value) return std::unexpected(core::core_error_from_json_error(value.error()));
  // xAI keeps a failure's code beside its text: the report reads as every provider's does.
  if (std::optional<core::CoreError> error = adapter::reported_error(*value, body))
    return std::unexpected(std::move(*error));
  // Must stay ahead of read_xai_chat_response, which is given the parsed value by move.
  std::optional<json::Object> rest = xai_usage_rest(*value);
  json::Expected<chat_completions::ChatCompletionResponse> read =
      read_xai_chat_response(std::move(*value));
  if (!read) return std::unexpected(core::core_error_from_json_error(read.error()));
  keep_usage_rest(read->usage, std::move(rest));
  // A reply without usage counts as zero here, while its usage_record stays absent, so the
  // metadata finds no server-tool counts.
  core::Usage usage =
      read->usage ? convert_xai_usage(*read->usage) : chat_completions::zero_usage();
  core::Result<chat_completions::ChatReply> reply =
      chat_completions::first_choice_reply(*read, std::move(usage));
  // Moved only now, after the conversion and the reply mapping have read the record, and only when
  // there is a reply to hold it.
  if (reply) reply->usage_record = std::move(read->usage);
  return reply;
}

json::Expected<chat_completions::FullChunk> read_chunk(json::Value value,
                                                       const std::optional<std::string>&) {
  std::optional<json::Object> rest = xai_usage_rest(value);
  json::Expected<chat_completions::StreamChunk> read = read_xai_stream_chunk(std::move(value));
  if (!read) return std::unexpected(std::move(read.error()));
  keep_usage_rest(read->usage, std::move(rest));
  chat_completions::FullChunk out;
  // A chunk without usage leaves both fields unset instead of reporting zeros. The conversion
  // comes before the move because it reads the record and its `rest`.
  if (read->usage) {
    out.usage = convert_xai_usage(*read->usage);
    out.usage_record = std::move(read->usage);
  }
  out.chunk = std::move(*read);
  return out;
}

// What the choice said beside its content, and the server-tool counts of the usage.
std::optional<json::Value> metadata(chat_completions::ChoiceNotes notes,
                                    const chat_completions::UsageResponse* usage,
                                    chat_completions::ServedBy) {
  // A null count is skipped but a zero is kept: {"num_sources_used": 3, "server_side_tool_usage":
  // null} gives {"numSourcesUsed": 3}.
  json::Object counts;
  if (usage != nullptr && usage->rest) {
    for (const ServerToolCount& count : kServerToolCounts)
      if (const json::Value* given = usage->rest->find(count.wire); given && !given->is_null())
        counts.push_back(std::string(count.metadata), *given);
  }
  // With nothing to report there is no metadata at all, rather than an empty "xai" entry.
  if (!notes.logprobs && !notes.refusal && counts.empty()) return std::nullopt;
  return chat_completions::provider_notes_metadata(kXaiMember, std::move(notes), std::move(counts));
}

constexpr auto kChunkMembers = chat_completions::record_keys<
    chat_completions::Wired<chat_completions::StreamChunk, XaiWire>>();

constexpr adapter::FinishReasonRow kFinishReasons[] = {
    {"function_call", core::UnifiedFinishReason::ToolCalls}};

}  // namespace

// One metadata function serves replies and streams, so both report the same members. The table
// stands above the registration that passes it on, since dynamic initialization within a source
// file follows the order of definition.
const chat_completions::Dialect kXaiDialect{
    .wire = &XaiWire::form,
    .chunk_members = kChunkMembers,
    .read_reply = read_reply,
    .read_chunk = read_chunk,
    .blocks = chat_completions::response_blocks,
    .extra_finish_reasons = kFinishReasons,
    .reply_metadata = metadata,
    .stream_metadata = metadata,
    .text_filter = chat_completions::is_prefill_echo,
    .citation_prefix = kXaiSourcePrefix,
    .raw_chunks = false,
};

namespace {

// A recorded call of this provider replays in its dialect too.
[[maybe_unused]] const bool g_dialect_registered =
    chat_completions::register_dialect(kXaiProviderId, kXaiDialect);

}  // namespace

}  // namespace qelvo::providers::xai::detail
