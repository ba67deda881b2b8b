#include "provider_utils/aws/recorded_event_stream.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qelvo::aws {

namespace {

unsigned char byte_at(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]);
}

// Where the string (or byte-array) header at `at` ends, none when there is none: a name length
// below 128, a name of printable ASCII that begins with ':', the type, and a value length whose
// two bytes are ASCII (else the recording replaced them, and the length is lost).
std::optional<std::size_t> header_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const std::size_t name_size = byte_at(text, at);
  if (name_size == 0 || name_size >= 0x80 || at + 1 + name_size + 3 > text.size())
    return std::nullopt;
  const std::string_view name = text.substr(at + 1, name_size);
  if (name.front() != ':') return std::nullopt;
  for (const char c : name)
    if (c <= ' ' || c > '~') return std::nullopt;
  const std::size_t next = at + 1 + name_size;
  const auto type = static_cast<HeaderType>(byte_at(text, next));
  if (type != HeaderType::String && type != HeaderType::ByteArray) return std::nullopt;
  const unsigned char high = byte_at(text, next + 1);
  const unsigned char low = byte_at(text, next + 2);
  if (high >= 0x80 || low >= 0x80) return std::nullopt;
  const std::size_t value_size = (std::size_t{high} << 8) | low;
  if (next + 3 + value_size > text.size()) return std::nullopt;
  return next + 3 + value_size;
}

// The header at `at`, which `header_end` found to end at `end`.
EventStreamHeader header_at(std::string_view text, std::size_t at, std::size_t end) {
  const std::size_t name_size = byte_at(text, at);
  const std::size_t value_at = at + 1 + name_size + 3;
  return EventStreamHeader{std::string(text.substr(at + 1, name_size)),
                           static_cast<HeaderType>(byte_at(text, at + 1 + name_size)), 0,
                           std::string(text.substr(value_at, end - value_at))};
}

// For each position of `text`, whether the run of headers that begins there holds
// ":message-type". A run is its first header and the run after it, so the answers are found from
// the end back, each from the one after its header: the reader then looks at each position once,
// where asking every position for its run afresh read a long run of headers once a byte.
std::vector<bool> typed_runs(std::string_view text) {
  constexpr std::string_view kMessageType = "\x0d:message-type";
  std::vector<bool> typed(text.size() + 1, false);
  for (std::size_t at = text.size(); at-- > 0;) {
    const std::optional<std::size_t> end = header_end(text, at);
    if (end) typed[at] = text.substr(at).starts_with(kMessageType) || typed[*end];
  }
  return typed;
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

// The messages of `text`, and in `read_to` where the last of them ends (0 without any).
std::vector<EventStreamMessage> read_messages(std::string_view text, std::size_t& read_to) {
  const std::vector<bool> typed = typed_runs(text);
  read_to = 0;
  std::vector<EventStreamMessage> messages;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!typed[at]) {
      ++at;
      continue;
    }
    std::vector<EventStreamHeader> headers;
    std::size_t end = at;
    while (const std::optional<std::size_t> header = header_end(text, end)) {
      headers.push_back(header_at(text, end, *header));
      end = *header;
    }
    std::string payload;
    if (end < text.size() && (text[end] == '{' || text[end] == '[')) {
      const std::optional<std::size_t> payload_end = json_value_end(text, end);
      if (!payload_end) break;
      payload = std::string(text.substr(end, *payload_end - end));
      end = *payload_end;
    }
    messages.emplace_back(headers, std::move(payload));
    at = read_to = end;
  }
  return messages;
}

// The number of characters of UTF-8 `text` (a byte that is no lead byte of one counts as one).
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

std::vector<EventStreamMessage> read_recorded_event_stream(std::string_view text) {
  std::size_t read_to = 0;
  return read_messages(text, read_to);
}

bool recorded_event_stream_is_cut(std::string_view text) {
  std::size_t read_to = 0;
  const bool any = !read_messages(text, read_to).empty();
  const std::size_t rest = characters(text.substr(read_to));
  return any ? rest > 4 : rest > 0;
}

}  // namespace qelvo::aws
