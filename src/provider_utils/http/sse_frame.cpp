#include "provider_utils/http/sse_frame.hpp"

#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QELVO_WIDE_BREAKS 1
#endif

#include "core/encoding/cpu_features.hpp"

namespace qelvo::http {

std::string SseError::display() const {
  switch (kind) {
    case Kind::Utf8:
      return "utf-8 decode error: " + encoding::utf8_error_text(utf8);
    case Kind::Stream:
      return "stream error: " + stream;
    case Kind::FrameTooLarge:
      break;
  }
  return "SSE frame exceeded maximum allowed size";
}

namespace {

// The first CR or LF at or after `from`, or n. Two memchr scans (the CR one only up to the LF)
// beat a byte loop on every frame of a stream.
std::size_t next_line_break(const char* s, std::size_t n, std::size_t from) {
  if (from >= n) return n;
  const void* lf = std::memchr(s + from, '\n', n - from);
  const std::size_t lf_at =
      lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - s) : n;
  const void* cr = std::memchr(s + from, '\r', lf_at - from);
  return cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - s) : lf_at;
}

}  // namespace

// A line ends with CRLF, LF or CR; a frame ends with an empty line, so the delimiter is two line
// ends in a row. A CR as the last byte may yet be the first half of a CRLF: the answer waits for
// the next byte, so that it never depends on where the bytes were cut.
std::optional<SseFrameEnd> find_sse_frame_end(std::string_view bytes, std::size_t from) {
  const char* s = bytes.data();
  const std::size_t n = bytes.size();
  const auto line_end = [&](std::size_t i) -> std::size_t {  // 0: not known yet
    if (s[i] == '\n') return 1;
    if (i + 1 >= n) return 0;
    return s[i + 1] == '\n' ? 2 : 1;
  };
  std::size_t i = from;
  while ((i = next_line_break(s, n, i)) < n) {
    const std::size_t first = line_end(i);
    if (first == 0 || i + first >= n) return std::nullopt;
    const std::size_t j = i + first;
    if (s[j] == '\n') return SseFrameEnd{i, first + 1};
    if (s[j] == '\r') {
      const std::size_t second = line_end(j);
      if (second == 0) return std::nullopt;
      return SseFrameEnd{i, first + second};
    }
    i = j;
  }
  return std::nullopt;
}

namespace {

#if defined(QELVO_WIDE_BREAKS)
QELVO_AVX512_BEGIN
// The search below 64 bytes at a time, over the whole blocks from `i`: the break when one of them
// has it, else nothing, with `i` at the first byte not searched.
std::optional<std::size_t> wide_next_break(const char* s, std::size_t n, std::size_t& i,
                                           bool& wide) {
  const __m512i lf = _mm512_set1_epi8('\n');
  const __m512i cr = _mm512_set1_epi8('\r');
  for (; i + 64 <= n; i += 64) {
    const __m512i v = _mm512_loadu_si512(s + i);
    const __mmask64 breaks = _mm512_cmpeq_epi8_mask(v, lf) | _mm512_cmpeq_epi8_mask(v, cr);
    const __mmask64 highs = _mm512_movepi8_mask(v);
    if (breaks != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctzll(breaks));
      wide = wide || (highs & ((std::uint64_t{1} << at) - 1)) != 0;
      return i + at;
    }
    wide = wide || highs != 0;
  }
  return std::nullopt;
}
QELVO_AVX512_END
#endif

// The first LF or CR at or after `i`, or n; `wide` is set when a byte >= 0x80 comes before it.
std::size_t next_break(const char* s, std::size_t n, std::size_t i, bool& wide) {
#if defined(QELVO_WIDE_BREAKS)
  // A chat chunk's data line is a few hundred bytes: most of it is read in whole blocks.
  if (n - i >= 64 && encoding::has_avx512_vbmi2()) {
    if (const std::optional<std::size_t> at = wide_next_break(s, n, i, wide)) return *at;
  }
#endif
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const auto breaks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    // The byte's own top bit marks the wide ones.
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (breaks != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(breaks));
      wide = wide || (highs & ((1u << at) - 1)) != 0;
      return i + at;
    }
    wide = wide || highs != 0;
  }
#endif
  for (; i < n && s[i] != '\n' && s[i] != '\r'; ++i)
    wide = wide || static_cast<unsigned char>(s[i]) >= 0x80;
  return i;
}

}  // namespace

std::optional<DataLineFrame> find_data_line_frame(std::string_view bytes, std::size_t max_size) {
  constexpr std::string_view kData = "data:";
  constexpr std::string_view kEvent = "event:";
  const char* s = bytes.data();
  const std::size_t n = bytes.size();
  bool wide = false;
  std::optional<std::string_view> event;
  std::size_t line = 0;  // where the data line starts
  if (bytes.starts_with(kEvent)) {
    const std::size_t end = next_break(s, n, kEvent.size(), wide);
    if (end >= n) return std::nullopt;
    line = end + 1;
    if (s[end] == '\r') {
      // A lone CR ends the line too, but is told from a CRLF cut by a read only by the next byte.
      if (line >= n || s[line] != '\n') return std::nullopt;
      ++line;
    }
    std::size_t begin = kEvent.size();
    if (begin < end && s[begin] == ' ') ++begin;
    event = bytes.substr(begin, end - begin);
  }
  if (!bytes.substr(line).starts_with(kData)) return std::nullopt;
  const std::size_t end = next_break(s, n, line + kData.size(), wide);
  // Anything but LF LF or CRLF CRLF there (another line, a frame not whole yet) is the general
  // reader's, and so is text that is no UTF-8, which it names the fault of.
  if (end + 1 >= n || end > max_size) return std::nullopt;
  std::size_t length = 0;
  if (s[end] == '\n' && s[end + 1] == '\n')
    length = end + 2;
  else if (end + 3 < n && std::memcmp(s + end, "\r\n\r\n", 4) == 0)
    length = end + 4;
  else
    return std::nullopt;
  if (wide && !encoding::is_utf8(bytes.substr(0, end))) return std::nullopt;
  std::size_t begin = line + kData.size();
  if (begin < end && s[begin] == ' ') ++begin;
  return DataLineFrame{bytes.substr(begin, end - begin), length, event};
}

std::size_t sse_search_resume(std::string_view bytes, std::size_t from) {
  std::size_t p = bytes.size();
  while (p > from && (bytes[p - 1] == '\r' || bytes[p - 1] == '\n'))
    --p;
  return p;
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
    const std::size_t end = next_line_break(s, n, pos);
    const std::string_view line = frame.substr(pos, end - pos);
    pos = end;
    if (pos < n) pos += (frame[pos] == '\r' && pos + 1 < n && frame[pos + 1] == '\n') ? 2 : 1;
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

std::vector<SseEvent> sse_events_of(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  std::vector<SseEvent> events;
  while (const std::optional<SseFrameEnd> end = find_sse_frame_end(text)) {
    ParsedSseFrame parsed = parse_sse_frame(text.substr(0, end->position));
    text.remove_prefix(end->position + end->length);
    if (parsed.has_data) events.push_back(std::move(parsed.event));
  }
  return events;
}

}  // namespace qelvo::http
