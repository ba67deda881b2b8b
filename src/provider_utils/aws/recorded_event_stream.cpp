#include "provider_utils/aws/recorded_event_stream.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace qelvo::aws {

namespace {

unsigned char byte_at(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]);
}

// A string (or byte-array) header at `at`: a name length below 128, a name of printable ASCII
// that begins with ':', the type, and a value length whose two bytes are ASCII (else the
// recording replaced them, and the length is lost).
std::optional<EventStreamHeader> header_at(std::string_view text, std::size_t at,
                                           std::size_t& end) {
  if (at >= text.size()) return std::nullopt;
  const std::size_t name_size = byte_at(text, at);
  if (name_size == 0 || name_size >= 0x80 || at + 1 + name_size + 3 > text.size())
    return std::nullopt;
  const std::string_view name = text.substr(at + 1, name_size);
  if (name.front() != ':') return std::nullopt;
  for (const char c : name)
    if (c <= ' ' || c > '~') return std::nullopt;
  std::size_t next = at + 1 + name_size;
  const auto type = static_cast<HeaderType>(byte_at(text, next));
  if (type != HeaderType::String && type != HeaderType::ByteArray) return std::nullopt;
  const unsigned char high = byte_at(text, next + 1);
  const unsigned char low = byte_at(text, next + 2);
  if (high >= 0x80 || low >= 0x80) return std::nullopt;
  const std::size_t value_size = (std::size_t{high} << 8) | low;
  next += 3;
  if (next + value_size > text.size()) return std::nullopt;
  end = next + value_size;
  return EventStreamHeader{std::string(name), type, 0, std::string(text.substr(next, value_size))};
}

// Where the JSON object or array that begins at `at` ends; none when the text ends first.
std::optional<std::size_t> json_value_end(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<EventStreamMessage> read_recorded_event_stream(std::string_view text) {
  std::vector<EventStreamMessage> messages;
  std::size_t at = 0;
  while (at < text.size()) {
    std::vector<EventStreamHeader> headers;
    std::size_t end = at;
    while (std::optional<EventStreamHeader> header = header_at(text, end, end))
      headers.push_back(std::move(*header));
    bool typed = false;
    for (const EventStreamHeader& header : headers)
      typed = typed || header.name == ":message-type";
    if (!typed) {
      ++at;
      continue;
    }
    std::string payload;
    if (end < text.size() && (text[end] == '{' || text[end] == '[')) {
      const std::optional<std::size_t> payload_end = json_value_end(text, end);
      if (!payload_end) break;
      payload = std::string(text.substr(end, *payload_end - end));
      end = *payload_end;
    }
    messages.emplace_back(headers, std::move(payload));
    at = end;
  }
  return messages;
}

}  // namespace qelvo::aws
