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

bool read_optional_index(json::TextScanner& in, std::optional<std::uint32_t>& out) {
  if (in.null()) return true;
  std::uint64_t index = 0;
  if (!in.unsigned_integer(index) || index > std::numeric_limits<std::uint32_t>::max())
    return false;
  out = static_cast<std::uint32_t>(index);
  return true;
}

// The three levels of an event as the full reader types them, each with the members it holds
// read by the caller's steps, so that the general reader and the content delta's share them.
template <class ReadContent, class ReadToolCalls>
bool read_message_members(json::TextScanner& in, std::optional<std::string>& tool_plan,
                          std::optional<std::string>& role, ReadContent&& read_content,
                          ReadToolCalls&& read_tool_calls) {
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (key == "content") return seen.first(0) && read_content();
    if (key == "tool_calls") return seen.first(1) && read_tool_calls();
    if (key == "tool_plan") return seen.first(2) && read_optional_string(in, tool_plan);
    if (key == "role") return seen.first(3) && read_optional_string(in, role);
    return in.skip_scalar();
  });
}

template <class ReadMessage>
bool read_delta_members(json::TextScanner& in, std::optional<std::string>& finish_reason,
                        ReadMessage&& read_message) {
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (key == "message") return seen.first(0) && read_message();
    if (key == "finish_reason") return seen.first(1) && read_optional_string(in, finish_reason);
    if (key == "usage") return seen.first(2) && in.null();
    // An answer that failed (a message-end with an "error" text) is read the full way.
    if (key == "error") return seen.first(3) && in.null();
    return in.skip_scalar();
  });
}

template <class ReadType, class ReadDelta>
bool read_event_members(json::TextScanner& in, std::optional<std::uint32_t>& index,
                        std::optional<std::string>& id, ReadType&& read_type,
                        ReadDelta&& read_delta) {
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
    if (key == "type") return seen.first(0) && read_type();
    if (key == "index") return seen.first(1) && read_optional_index(in, index);
    if (key == "id") return seen.first(2) && read_optional_string(in, id);
    if (key == "delta") return seen.first(3) && read_delta();
    // An error, whatever its shape, is read the full way.
    if (key == "error") return seen.first(4) && in.null();
    return in.skip_scalar();
  });
  return read && seen.has(0) && in.at_end();
}

bool read_plain_message(json::TextScanner& in, std::optional<StreamMessage>& out) {
  if (in.null()) return true;
  StreamMessage& message = out.emplace();
  return read_message_members(
      in, message.tool_plan, message.role,
      [&] { return read_optional_free_object(in, message.content); },
      [&] { return read_optional_free_object(in, message.tool_calls); });
}

bool read_plain_delta(json::TextScanner& in, std::optional<StreamDelta>& out) {
  if (in.null()) return true;
  StreamDelta& delta = out.emplace();
  return read_delta_members(in, delta.finish_reason,
                            [&] { return read_plain_message(in, delta.message); });
}

// A content delta's content: its text and thinking beside scalars (its type, ...).
bool read_delta_content(json::TextScanner& in, ContentDelta& out) {
  if (in.null()) return true;
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (key == "text") return seen.first(0) && in.optional_string(out.text);
    if (key == "thinking") return seen.first(1) && in.optional_string(out.thinking);
    return in.skip_scalar();
  });
}

bool read_content_delta(json::TextScanner& in, ContentDelta& out) {
  if (in.null()) return true;
  std::optional<std::string> unused;
  return read_delta_members(in, unused, [&] {
    if (in.null()) return true;
    std::optional<std::string> tool_plan, role;
    return read_message_members(
        in, tool_plan, role, [&] { return read_delta_content(in, out); },
        [&] { return in.null(); });
  });
}

std::optional<std::string> take_string(json::Value* object, std::string_view key) {
  json::Value* member = object != nullptr ? object->find(key) : nullptr;
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::move(member->as_string());
}

}  // namespace

std::optional<StreamEvent> read_plain_stream_event(std::string_view text) {
  json::TextScanner in(text);
  StreamEvent event;
  if (!read_event_members(
          in, event.index, event.id, [&] { return in.string(event.type); },
          [&] { return read_plain_delta(in, event.delta); }))
    return std::nullopt;
  return event;
}

ContentDelta content_delta_of(StreamEvent& event) {
  ContentDelta delta;
  delta.index = event.index.value_or(0);
  StreamMessage* message = event.delta && event.delta->message ? &*event.delta->message : nullptr;
  json::Value* content = message != nullptr && message->content ? &*message->content : nullptr;
  delta.text = take_string(content, "text");
  delta.thinking = take_string(content, "thinking");
  return delta;
}

namespace {

// An index as JSON writes an integer (no sign, no leading zero), up to 2^32-1.
bool take_written_index(std::string_view& text, std::uint32_t& index) {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < text.size() && digits <= 10 && text[digits] >= '0' && text[digits] <= '9')
    value = value * 10 + static_cast<std::uint64_t>(text[digits++] - '0');
  if (digits == 0 || digits > 10 || (digits > 1 && text[0] == '0') ||
      value > std::numeric_limits<std::uint32_t>::max())
    return false;
  index = static_cast<std::uint32_t>(value);
  text.remove_prefix(digits);
  return true;
}

bool take_literal(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

bool match_written_content_delta(std::string_view text, ContentDelta& delta) {
  if (!take_literal(text, R"({"type":"content-delta","index":)") ||
      !take_written_index(text, delta.index) ||
      !take_literal(text, R"(,"delta":{"message":{"content":{")"))
    return false;
  std::optional<std::string>* target = nullptr;
  if (take_literal(text, R"(text":)"))
    target = &delta.text;
  else if (take_literal(text, R"(thinking":)"))
    target = &delta.thinking;
  else
    return false;
  // From the string on, the scanner reads: the string's escapes and UTF-8 are its own, and so
  // are the members some streams add after the delta (each a scalar, none of the ones above).
  json::TextScanner in(text);
  if (!in.string(target->emplace()) || !in.take('}') || !in.take('}') || !in.take('}'))
    return false;
  bool error_seen = false;
  while (in.take(',')) {
    std::string buffer;
    std::string_view key;
    if (!in.string_view(buffer, key) || !in.take(':')) return false;
    if (key == "type" || key == "index" || key == "delta" || key == "id") return false;
    if (key == "error") {
      if (error_seen || !in.null()) return false;
      error_seen = true;
    } else if (!in.skip_scalar()) {
      return false;
    }
  }
  return in.take('}') && in.at_end();
}

bool match_content_delta_members(std::string_view text, ContentDelta& delta) {
  json::TextScanner in(text);
  std::optional<std::uint32_t> index;
  std::optional<std::string> id;
  const bool read = read_event_members(
      in, index, id,
      [&] {
        std::string buffer;
        std::string_view type;
        return in.string_view(buffer, type) && type == "content-delta";
      },
      [&] { return read_content_delta(in, delta); });
  delta.index = index.value_or(0);
  return read;
}

}  // namespace

// Both fill the delta in place: it is returned where it was built, its strings never moved.
std::optional<ContentDelta> read_written_content_delta(std::string_view text) {
  std::optional<ContentDelta> delta(std::in_place);
  if (!match_written_content_delta(text, *delta)) delta.reset();
  return delta;
}

std::optional<ContentDelta> read_plain_content_delta(std::string_view text) {
  std::optional<ContentDelta> delta(std::in_place);
  if (match_written_content_delta(text, *delta)) return delta;
  *delta = ContentDelta{};  // what the match filled before it gave up
  if (!match_content_delta_members(text, *delta)) delta.reset();
  return delta;
}

json::Value serialize_token_pair(const TokenPair& pair) {
  json::Object out;
  if (pair.input_tokens) out.push_back("input_tokens", json::Value(*pair.input_tokens));
  if (pair.output_tokens) out.push_back("output_tokens", json::Value(*pair.output_tokens));
  return json::Value(std::move(out));
}

}  // namespace qelvo::providers::cohere
