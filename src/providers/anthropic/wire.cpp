/*
 * Reads the JSON of Messages replies and stream events into typed records and writes usage back as
 * JSON. The Reader specializations at the end look up the "type" tag first, then read the same
 * object as the alternative the tag names; an unknown tag gives Other instead of an error. Block
 * deltas also have a shorter path, read_plain_block_delta, which scans the text directly and gives
 * up on whatever it does not handle, so its caller must fall back to parse_stream_event.
 */
#include "providers/anthropic/wire.hpp"

#include <array>
#include <utility>

#include "core/json/parse.hpp"

namespace qelvo::providers::anthropic {

namespace {

// The "type" member of an internally tagged object: its string, or the failure to report.
json::Expected<std::string> read_tag(json::Input in, std::string_view enum_name) {
  if (!in.value().is_object())
    return std::unexpected(in.invalid_type(json::cat({"internally tagged enum ", enum_name})));
  json::Value* tag = nullptr;
  // The loop goes on after the tag is found, so an object with two "type" members fails instead of
  // one of them silently deciding the alternative.
  for (json::Member& member : in.value().as_object()) {
    if (member.key != "type") continue;
    if (tag) return std::unexpected(in.child(member.value).at_key(json::duplicate_field("type")));
    tag = &member.value;
  }
  if (!tag) return std::unexpected(in.missing_field("type"));
  if (!tag->is_string()) return std::unexpected(in.child(*tag).invalid_type("variant identifier"));
  return tag->as_string();
}

template <class Variant, class Alt>
json::Expected<Variant> read_alternative(json::Input in) {
  // The object still holds its "type" member here, so the record reader of each alternative has to
  // accept it.
  json::Expected<Alt> alt = json::read_record<Alt>(in);
  if (!alt) return std::unexpected(std::move(alt.error()));
  return Variant(std::move(*alt));
}

// These types share one record, ServerToolResult, told apart by its kind. A further result type
// must be added here, with the array size raised, or its blocks are read as Other.
constexpr std::array<std::string_view, 7> kServerToolResults{
    "web_search_tool_result",
    "web_fetch_tool_result",
    "code_execution_tool_result",
    "bash_code_execution_tool_result",
    "text_editor_code_execution_tool_result",
    "tool_search_tool_result",
    "advisor_tool_result"};

// An absent count still gets its key, with an empty json::Value, so it stays distinct from a
// reported 0.
void write_count(json::Object& out, std::string_view key, const std::optional<std::uint32_t>& n) {
  out.push_back(std::string(key), n ? json::Value(*n) : json::Value());
}

// Each known member has its own slot in seen, which turns down a repeated one. Returning false
// gives up the whole quick read rather than reporting an error, and the full parser then decides.
// Unknown members are passed over only if they are scalars.
bool read_plain_delta(json::TextScanner& in, DeltaBlock& delta) {
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (key == "text") return seen.first(0) && in.optional_string(delta.text);
    if (key == "partial_json") return seen.first(1) && in.optional_string(delta.partial_json);
    if (key == "thinking") return seen.first(2) && in.optional_string(delta.thinking);
    if (key == "signature") return seen.first(3) && in.optional_string(delta.signature);
    if (key == "citation") return false;  // any value is a citation: the full reader takes it
    return in.skip_scalar();              // type, ...
  });
}

}  // namespace

json::Expected<StreamEvent> parse_stream_event(std::string_view data) {
  return json::from_text<StreamEvent>(data);
}

// An empty result means "not a plain delta", not "invalid": other event types, citations and
// malformed text all end here, and the caller parses the frame in full. Members may come in any
// order.
std::optional<event::ContentBlockDelta> read_plain_block_delta(std::string_view data) {
  json::TextScanner in(data);
  event::ContentBlockDelta event;
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
    if (key == "type") {
      std::string buffer;
      std::string_view type;
      // Another event type stops the scan at once. The comparison is made here because the view
      // may point into buffer, which ends with this block.
      return seen.first(0) && in.string_view(buffer, type) && type == "content_block_delta";
    }
    if (key == "index") return seen.first(1) && in.unsigned_integer(event.index);
    if (key == "delta") return seen.first(2) && read_plain_delta(in, event.delta);
    return in.skip_scalar();
  });
  // A partly filled event must not get out: {"type":"content_block_delta","index":0} scans well
  // but has no delta, so it is turned down, as is text after the closing brace.
  if (!read || !seen.has(0) || !seen.has(1) || !seen.has(2) || !in.at_end()) return std::nullopt;
  return event;
}

json::Expected<AnthropicResponse> parse_anthropic_response(std::string_view body) {
  return json::from_text<AnthropicResponse>(body);
}

json::Value anthropic_usage_to_value(const AnthropicUsage& usage) {
  json::Object out;
  write_count(out, "input_tokens", usage.input_tokens);
  write_count(out, "output_tokens", usage.output_tokens);
  // Keeps apart details that were not reported, details without a thinking count, and details with
  // one; the first has no nested object, the second a nested object with an empty count.
  if (usage.output_tokens_details) {
    json::Object details;
    write_count(details, "thinking_tokens", usage.output_tokens_details->thinking_tokens);
    out.push_back("output_tokens_details", json::Value(std::move(details)));
  } else {
    out.push_back("output_tokens_details", json::Value());
  }
  write_count(out, "cache_creation_input_tokens", usage.cache_creation_input_tokens);
  write_count(out, "cache_read_input_tokens", usage.cache_read_input_tokens);
  if (usage.server_tool_use) out.push_back("server_tool_use", *usage.server_tool_use);
  if (usage.cache_creation) out.push_back("cache_creation", *usage.cache_creation);
  if (usage.service_tier) out.push_back("service_tier", *usage.service_tier);
  if (usage.inference_geo) out.push_back("inference_geo", *usage.inference_geo);
  if (usage.speed) out.push_back("speed", *usage.speed);
  if (usage.iterations) out.push_back("iterations", *usage.iterations);
  return json::Value(std::move(out));
}

}  // namespace qelvo::providers::anthropic

namespace qelvo::json {

using providers::anthropic::ContentBlock;
using providers::anthropic::StreamEvent;
namespace block = providers::anthropic::block;
namespace event = providers::anthropic::event;

// A known type must read as its record, so a malformed block of that type fails the read. An
// unknown type becomes Other with its content dropped, so a new kind of block does not make the
// reply unreadable.
Expected<ContentBlock> Reader<ContentBlock>::read(Input in) {
  Expected<std::string> tag = providers::anthropic::read_tag(in, "ContentBlock");
  if (!tag) return std::unexpected(std::move(tag.error()));
  const std::string& type = *tag;
  using providers::anthropic::read_alternative;
  if (type == "text") return read_alternative<ContentBlock, block::Text>(in);
  if (type == "tool_use") return read_alternative<ContentBlock, block::ToolUse>(in);
  if (type == "thinking") return read_alternative<ContentBlock, block::Thinking>(in);
  if (type == "server_tool_use") return read_alternative<ContentBlock, block::ServerToolUse>(in);
  if (type == "mcp_tool_use") return read_alternative<ContentBlock, block::McpToolUse>(in);
  if (type == "mcp_tool_result") return read_alternative<ContentBlock, block::McpToolResult>(in);
  if (type == "redacted_thinking")
    return read_alternative<ContentBlock, block::RedactedThinking>(in);
  for (std::string_view kind : providers::anthropic::kServerToolResults) {
    if (type != kind) continue;
    Expected<block::ServerToolResult> result = read_record<block::ServerToolResult>(in);
    if (!result) return std::unexpected(std::move(result.error()));
    // The tag is the only thing that tells the result types apart once they share a record, so it
    // is stored after the read.
    result->kind = type;
    return ContentBlock(std::move(*result));
  }
  return ContentBlock(block::Other{});
}

// Deltas that read_plain_block_delta turned down, such as citations, are read here, so the delta
// case is needed beside the quick path.
Expected<StreamEvent> Reader<StreamEvent>::read(Input in) {
  Expected<std::string> tag = providers::anthropic::read_tag(in, "StreamEvent");
  if (!tag) return std::unexpected(std::move(tag.error()));
  const std::string& type = *tag;
  using providers::anthropic::read_alternative;
  if (type == "content_block_delta")
    return read_alternative<StreamEvent, event::ContentBlockDelta>(in);
  if (type == "content_block_start")
    return read_alternative<StreamEvent, event::ContentBlockStart>(in);
  if (type == "content_block_stop")
    return read_alternative<StreamEvent, event::ContentBlockStop>(in);
  if (type == "message_start") return read_alternative<StreamEvent, event::MessageStart>(in);
  if (type == "message_delta") return read_alternative<StreamEvent, event::MessageDelta>(in);
  // Nothing but the tag of a message_stop or an unknown event is looked at, so their other members
  // cannot make the read fail.
  if (type == "message_stop") return StreamEvent(event::MessageStop{});
  if (type == "error") return read_alternative<StreamEvent, event::Error>(in);
  return StreamEvent(event::Other{});
}

}  // namespace qelvo::json
