#pragma once
// The AWS event-stream framing (application/vnd.amazon.eventstream): length-prefixed binary
// messages, each with a prelude, typed headers, a payload and two CRC-32 checksums. The decoder
// is incremental: bytes go in as they arrive and every complete message comes out at once, so a
// stream's parts are not held back until the body ends. A message longer than the frame bound is
// refused before it is buffered.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/error.hpp"

namespace qelvo::aws {

inline constexpr std::size_t kMaxEventStreamFrameSize = 1048576;

// The framing's value types, numbered as on the wire.
enum class HeaderType : std::uint8_t {
  BoolTrue = 0,
  BoolFalse = 1,
  Byte = 2,
  Short = 3,
  Integer = 4,
  Long = 5,
  ByteArray = 6,
  String = 7,
  Timestamp = 8,  // milliseconds since the epoch
  Uuid = 9,
};

struct EventStreamHeader {
  std::string name;
  HeaderType type = HeaderType::String;
  std::int64_t integer = 0;  // booleans (1 / 0), the integer types, the timestamp
  std::string bytes;         // string, byte array and UUID (16 bytes) values, raw

  friend bool operator==(const EventStreamHeader&, const EventStreamHeader&) = default;
};

// One message. Its headers stay in their wire form, checked when the message was decoded: a
// stream's handler asks for two or three of them by name, which costs a walk over a few dozen
// bytes rather than a string for each name and value.
class EventStreamMessage {
 public:
  EventStreamMessage() = default;
  // A message of these headers (names of at most 255 bytes, string and byte-array values of at
  // most 65535; std::length_error otherwise) and payload, as the decoder would give it.
  EventStreamMessage(const std::vector<EventStreamHeader>& headers, std::string payload);

  // Every header, in wire order.
  std::vector<EventStreamHeader> headers() const;
  // The value of the last string header of that name, or empty.
  std::string_view header_text(std::string_view name) const noexcept;
  std::string_view message_type() const noexcept { return header_text(":message-type"); }
  std::string_view event_type() const noexcept { return header_text(":event-type"); }
  std::string_view exception_type() const noexcept { return header_text(":exception-type"); }

  std::string payload;  // raw bytes

 private:
  friend class EventStreamDecoder;
  std::string header_block_;
};

// CRC-32 of zlib and IEEE 802.3, continued from `crc` (0 to start).
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0) noexcept;

class EventStreamDecoder {
 public:
  explicit EventStreamDecoder(std::size_t max_frame_size = kMaxEventStreamFrameSize)
      : max_frame_size_(max_frame_size) {}

  void feed(std::string_view bytes);
  // The next complete message, a framing error (invalid-response-data; the decoder then stays
  // failed), or std::nullopt when more bytes are needed.
  std::optional<core::Result<EventStreamMessage>> next();
  // Bytes of an unfinished message are buffered.
  bool has_partial() const noexcept { return buffer_.size() > start_; }
  // What it means for the input to end here: std::nullopt at a message boundary, a framing error
  // when a message has been cut off.
  std::optional<core::CoreError> end_of_input() const;

 private:
  std::optional<core::CoreError> failure_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t max_frame_size_;
};

}  // namespace qelvo::aws
