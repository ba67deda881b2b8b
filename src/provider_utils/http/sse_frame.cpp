#include "provider_utils/http/sse_frame.hpp"

#include <cstring>

namespace qelvo::http {

std::string SseError::display() const {
  switch (kind) {
    case Kind::Utf8:
      return "utf-8 decode error: " + utf8_error_text(utf8);
    case Kind::Stream:
      return "stream error: " + stream;
    case Kind::FrameTooLarge:
      break;
  }
  return "SSE frame exceeded maximum allowed size";
}

std::optional<SseFrameEnd> find_sse_frame_end(std::string_view bytes, std::size_t from) {
  const char* s = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = from;
  while (i < n) {
    const void* hit = std::memchr(s + i, '\n', n - i);
    if (hit == nullptr) return std::nullopt;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - s);
    if (i + 1 >= n) return std::nullopt;
    // "\r\n\r\n" around this line feed begins one byte earlier than "\n\n" would, so test it first.
    if (i >= 1 && s[i - 1] == '\r' && s[i + 1] == '\r' && i + 2 < n && s[i + 2] == '\n') {
      return SseFrameEnd{i - 1, 4};
    }
    if (s[i + 1] == '\n') return SseFrameEnd{i, 2};
    ++i;
  }
  return std::nullopt;
}

namespace {

inline bool starts_with(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         std::memcmp(line.data(), prefix.data(), prefix.size()) == 0;
}

inline std::string_view field_value(std::string_view line, std::size_t name_len) {
  std::string_view value = line.substr(name_len);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value;
}

std::optional<std::uint64_t> parse_retry(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

}  // namespace

ParsedSseFrame parse_sse_frame(std::string_view frame) {
  ParsedSseFrame parsed;
  SseEvent& ev = parsed.event;
  const char* s = frame.data();
  const std::size_t n = frame.size();
  std::size_t pos = 0;
  while (pos < n) {
    const void* hit = std::memchr(s + pos, '\n', n - pos);
    std::string_view line;
    if (hit == nullptr) {
      line = frame.substr(pos);
      pos = n;
    } else {
      const auto end = static_cast<std::size_t>(static_cast<const char*>(hit) - s);
      line = frame.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = end + 1;
    }
    if (line.size() < 3) continue;
    switch (line[0]) {
      case 'd':
        if (starts_with(line, "data:")) {
          const std::string_view value = field_value(line, 5);
          if (ev.data.empty()) {
            ev.data.assign(value);
          } else {
            ev.data.push_back('\n');
            ev.data.append(value);
          }
          parsed.has_data = true;
        }
        break;
      case 'e':
        if (starts_with(line, "event:")) ev.event.emplace(field_value(line, 6));
        break;
      case 'i':
        if (starts_with(line, "id:")) ev.id.emplace(field_value(line, 3));
        break;
      case 'r':
        if (starts_with(line, "retry:")) ev.retry = parse_retry(field_value(line, 6));
        break;
      default:
        break;
    }
  }
  return parsed;
}

}  // namespace qelvo::http
