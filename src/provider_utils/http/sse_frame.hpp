#pragma once
// The framing and parsing half of the server-sent-event reader: pure functions over bytes, used by
// `SseEventStream` (sse.hpp) and testable without a stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding/utf8_text.hpp"

namespace qelvo::http {

// Every stream set-up in the system reads frames of at most this many bytes. A frame is as large
// as one event, and a provider may put a whole answer in one: Gemini and Vertex AI send each image
// they make as one event with its base64 text, in sizes up to "8K" (google-genai's
// ImageConfig.image_size), about 8192 x 8192 pixels, whose uncompressed RGB bytes as base64 are
// 256 MiB. The bound is the one a whole answer read at once has (kWholeBodyLimit), so that a
// stream takes every answer generate takes, and a hostile server still cannot make it hold more.
inline constexpr std::size_t kMaxSseFrameSize = std::size_t{256} * 1024 * 1024;

// One event: the frame's "data:" lines joined by line feeds, and the last "event:", "id:" and
// valid "retry:" values.
struct SseEvent {
  std::optional<std::string> event;
  std::string data;
  std::optional<std::string> id;
  std::optional<std::uint64_t> retry;

  bool operator==(const SseEvent&) const = default;
};

// What the reader yields in place of an event when a frame or the byte stream is bad.
struct SseError {
  enum class Kind { Utf8, Stream, FrameTooLarge };

  Kind kind = Kind::FrameTooLarge;
  encoding::Utf8Error utf8;  // Kind::Utf8: where the frame stops being UTF-8
  std::string stream;        // Kind::Stream: display text of the byte stream's error

  static SseError utf8_error(encoding::Utf8Error error) { return {Kind::Utf8, error, {}}; }
  static SseError stream_error(std::string text) { return {Kind::Stream, {}, std::move(text)}; }
  static SseError frame_too_large() { return {Kind::FrameTooLarge, {}, {}}; }

  // "utf-8 decode error: …", "stream error: …" or "SSE frame exceeded maximum allowed size".
  std::string display() const;

  bool operator==(const SseError&) const = default;
};

// Where the first frame delimiter (two line ends in a row, each CRLF, LF or CR) begins, and its
// length (2 to 4).
struct SseFrameEnd {
  std::size_t position = 0;
  std::size_t length = 0;

  bool operator==(const SseFrameEnd&) const = default;
};

// The earliest delimiter in `bytes` at or after `from`; `from` must not fall inside a run of line
// ends (see sse_search_resume).
std::optional<SseFrameEnd> find_sse_frame_end(std::string_view bytes, std::size_t from = 0);

// Where a search that found nothing in `bytes` may resume once more bytes have arrived: the start
// of the trailing run of CR and LF bytes (never before `from`).
std::size_t sse_search_resume(std::string_view bytes, std::size_t from = 0);

// The common frame, a single "data:" line of UTF-8 text ended by LF LF (or CRLF CRLF, as Google
// sends), after at most an "event:" line ended by one LF or CRLF (as Anthropic names each frame),
// found in one pass: its data and event name (one space after each colon dropped) and the bytes it
// takes with its delimiter.
struct DataLineFrame {
  std::string_view data;
  std::size_t length = 0;
  std::optional<std::string_view> event;
};

// The common frame at the start of `bytes`, when they hold it whole and it is at most `max_size`
// bytes long (without its delimiter); nullopt for any other frame, which find_sse_frame_end,
// validate_utf8 and parse_sse_frame then read as they read every frame, to the same event.
std::optional<DataLineFrame> find_data_line_frame(std::string_view bytes, std::size_t max_size);

// The byte-order mark a stream may begin with; it is skipped.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// One frame's fields, and whether it held a "data:" line at all.
struct ParsedSseFrame {
  SseEvent event;
  bool has_data = false;
};

// Parses the text of one frame (without its delimiter); lines end with CRLF, LF or CR. Only
// "data:", "event:", "id:" and "retry:" lines count; one space after the colon is dropped.
ParsedSseFrame parse_sse_frame(std::string_view frame);

// The events of a whole event-stream text (a recorded body), in order, as the live reader gave
// them: a leading byte-order mark skipped, every frame that its delimiter ends parsed (what
// follows the last delimiter is a frame the body cut, which the live reader dropped at the end
// of the body), and frames without a "data:" line passed over.
std::vector<SseEvent> sse_events_of(std::string_view text);

}  // namespace qelvo::http
