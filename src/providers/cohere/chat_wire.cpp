#include "providers/cohere/detail/chat_wire.hpp"

#include <array>
#include <limits>
#include <utility>

#include "core/json/parse.hpp"

namespace qelvo::json {

Expected<providers::cohere::ContentItem> Reader<providers::cohere::ContentItem>::read(Input in) {
  using providers::cohere::ContentItem;
  static constexpr std::array<Variant<ContentItem>, 2> variants{{
      {"text", VariantShape::Struct, &read_as<ContentItem, providers::cohere::TextContent>},
      {"thinking", VariantShape::Struct, &read_as<ContentItem, providers::cohere::ThinkingContent>},
  }};
  return read_tagged(in, "type", "ContentItem", variants);
}

}  // namespace qelvo::json

namespace qelvo::providers::cohere {

json::Expected<ChatResponse> read_chat_response(std::string_view text) {
  return json::from_text<ChatResponse>(text);
}

json::Expected<StreamEvent> read_stream_event(std::string_view text) {
  // Events arrive by the thousand: the fast value path reads the good ones, and only a failure is
  // read again on the text path, for its line and column.
  json::Expected<json::Value> value = json::parse(text);
  if (value) {
    json::Expected<StreamEvent> event = json::from_value<StreamEvent>(std::move(*value));
    if (event) return event;
  }
  return json::from_text<StreamEvent>(text);
}

namespace {

// Marks member `bit` as seen; false when it was already: what a repeated member means is the
// full reader's to decide.
bool first_time(unsigned& seen, unsigned bit) {
  if (seen & bit) return false;
  seen |= bit;
  return true;
}

bool read_optional_string(json::TextScanner& in, std::optional<std::string>& out) {
  return in.null() || in.string(out.emplace());
}

// The content and tool calls are held as free values: they are built here as the parser builds
// them, for objects of strings and nulls nested up to `depth` deep. Numbers, arrays and repeated
// keys are left to the parser.
bool read_free_object(json::TextScanner& in, json::Value& out, int depth) {
  json::Object& object = out.emplace_object();
  return in.members([&](std::string_view key) {
    if (object.contains(key)) return false;
    json::Value& value = object.append(key);
    if (in.null() || in.string(value.emplace_string())) return true;
    return depth > 1 && read_free_object(in, value, depth - 1);
  });
}

bool read_optional_free_object(json::TextScanner& in, std::optional<json::Value>& out) {
  return in.null() || read_free_object(in, out.emplace(), 2);
}

bool read_plain_message(json::TextScanner& in, std::optional<StreamMessage>& out) {
  if (in.null()) return true;
  StreamMessage& message = out.emplace();
  unsigned seen = 0;
  return in.members([&](std::string_view key) {
    if (key == "content")
      return first_time(seen, 1) && read_optional_free_object(in, message.content);
    if (key == "tool_calls")
      return first_time(seen, 2) && read_optional_free_object(in, message.tool_calls);
    if (key == "tool_plan")
      return first_time(seen, 4) && read_optional_string(in, message.tool_plan);
    if (key == "role") return first_time(seen, 8) && read_optional_string(in, message.role);
    return in.skip_scalar();
  });
}

bool read_plain_delta(json::TextScanner& in, std::optional<StreamDelta>& out) {
  if (in.null()) return true;
  StreamDelta& delta = out.emplace();
  unsigned seen = 0;
  return in.members([&](std::string_view key) {
    if (key == "message") return first_time(seen, 1) && read_plain_message(in, delta.message);
    if (key == "finish_reason")
      return first_time(seen, 2) && read_optional_string(in, delta.finish_reason);
    if (key == "usage") return first_time(seen, 4) && in.null();
    return in.skip_scalar();
  });
}

bool read_optional_index(json::TextScanner& in, std::optional<std::uint32_t>& out) {
  if (in.null()) return true;
  std::uint64_t index = 0;
  if (!in.unsigned_integer(index) || index > std::numeric_limits<std::uint32_t>::max())
    return false;
  out = static_cast<std::uint32_t>(index);
  return true;
}

}  // namespace

std::optional<StreamEvent> read_plain_stream_event(std::string_view text) {
  json::TextScanner in(text);
  StreamEvent event;
  unsigned seen = 0;
  const bool read = in.members([&](std::string_view key) {
    if (key == "type") return first_time(seen, 1) && in.string(event.type);
    if (key == "index") return first_time(seen, 2) && read_optional_index(in, event.index);
    if (key == "id") return first_time(seen, 4) && read_optional_string(in, event.id);
    if (key == "delta") return first_time(seen, 8) && read_plain_delta(in, event.delta);
    // An error, whatever its shape, is read the full way.
    if (key == "error") return first_time(seen, 16) && in.null();
    return in.skip_scalar();
  });
  if (!read || !(seen & 1) || !in.at_end()) return std::nullopt;
  return event;
}

json::Value serialize_token_pair(const TokenPair& pair) {
  json::Object out;
  out.push_back("input_tokens", json::Value(pair.input_tokens));
  out.push_back("output_tokens", json::Value(pair.output_tokens));
  return json::Value(std::move(out));
}

}  // namespace qelvo::providers::cohere
