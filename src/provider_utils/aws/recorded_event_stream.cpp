#include "provider_utils/aws/recorded_event_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/encoding/utf8_text.hpp"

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

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The framing a message of the header block `block` and payload `payload` had on the wire, as a
// recording keeps it: its prelude, and its checksum's four bytes (kept as bytes: the text a
// recording keeps of the first bytes of a checksum the body cut is not a prefix of the text of the
// whole one).
struct Framing {
  std::string prelude;   // as text
  std::string checksum;  // as bytes
};

Framing framing_of(std::string_view block, std::string_view payload) {
  std::string prelude;
  put_be32(prelude, static_cast<std::uint32_t>(16 + block.size() + payload.size()));
  put_be32(prelude, static_cast<std::uint32_t>(block.size()));
  put_be32(prelude, crc32(prelude));
  std::uint32_t crc = crc32(block, crc32(prelude));
  crc = crc32(payload, crc);
  Framing out{encoding::to_utf8_lossy(std::string_view(prelude)), {}};
  put_be32(out.checksum, crc);
  return out;
}

// Whether `rest`, which ends the text, is what a recording keeps of the first bytes of `checksum`
// but not all of them.
bool cut_inside(std::string_view rest, std::string_view checksum) {
  for (std::size_t kept = 1; kept < checksum.size(); ++kept) {
    if (rest == encoding::to_utf8_lossy(checksum.substr(0, kept))) return true;
  }
  return false;
}

// Characters four bytes can make, at most, in a recorded text.
constexpr std::size_t kChecksumCharacters = 4;

// The number of characters of UTF-8 `text` (a byte that is no lead byte of one counts as one).
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

RecordedEventStream read_recorded_event_stream(std::string_view text) {
  const std::vector<bool> typed = typed_runs(text);
  RecordedEventStream out;
  // Where the last message read ends, and how many characters after it may be its checksum.
  std::size_t read_to = 0;
  std::size_t slack = 0;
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
    const std::size_t payload_at = end;
    if (end < text.size() && (text[end] == '{' || text[end] == '[')) {
      const std::optional<std::size_t> payload_end = json_value_end(text, end);
      if (!payload_end) break;
      end = *payload_end;
    }
    // A message is never without its checksum: the text ends inside this one.
    if (end == text.size()) {
      out.cut = true;
      return out;
    }
    const std::string_view block = text.substr(at, payload_at - at);
    const std::string_view payload = text.substr(payload_at, end - payload_at);
    const Framing framing = framing_of(block, payload);
    const bool as_sent =
        at >= framing.prelude.size() &&
        text.substr(at - framing.prelude.size(), framing.prelude.size()) == framing.prelude;
    // Of a message whose text is not as sent, only the payload can have been edited: one with
    // none is the start of a message the body cut (inside its headers).
    if (!as_sent && payload.empty()) {
      out.cut = true;
      return out;
    }
    std::size_t checksum_end = end;
    slack = kChecksumCharacters;
    if (as_sent) {
      const std::string checksum = encoding::to_utf8_lossy(std::string_view(framing.checksum));
      const std::string_view rest = text.substr(end);
      if (rest.starts_with(checksum)) {
        checksum_end += checksum.size();
        slack = 0;
      } else if (cut_inside(rest, framing.checksum)) {
        out.cut = true;
        return out;
      }
      // Else the checksum is not the one these bytes make: the text is not what was sent (a
      // body read as an error is recorded with its credentials masked), and is read as found.
    }
    out.messages.emplace_back(headers, std::string(payload));
    at = read_to = checksum_end;
  }
  const std::size_t rest = characters(text.substr(read_to));
  out.cut = out.messages.empty() ? rest > 0 : rest > slack;
  return out;
}

}  // namespace qelvo::aws
