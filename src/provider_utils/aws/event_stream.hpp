#pragma once
// The AWS event-stream framing (application/vnd.amazon.eventstream): length-prefixed binary
// messages, each with a prelude, typed headers, a payload and two CRC-32 checksums. The decoder
// is incremental: bytes go in as they arrive and every complete message comes out at once, so a
// stream's parts are not held back until the body ends. A message longer than the frame bound is
// refused before it is buffered.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/error.hpp"

namespace qelvo::aws {

// The longest message taken: the prelude (12 bytes), a header block of at most 128 KiB, a payload
// of at most 24 MiB and the message checksum (4 bytes), the bounds botocore's event-stream parser
// holds AWS's messages to (botocore/eventstream.py): a message AWS's own client reads is read.
inline constexpr std::size_t kMaxEventStreamFrameSize =
    12 + std::size_t{128} * 1024 + std::size_t{24} * 1024 * 1024 + 4;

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

// One message. Its headers stay in their wire form, checked when the message was decoded, rather
// than a string for each name and value: a stream's handler asks for two or three of them by
// name. Where the three every handler asks for lie is noted as the block is checked, so that
// asking for them walks nothing.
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
  std::string_view message_type() const noexcept { return known(kMessageType); }
  std::string_view event_type() const noexcept { return known(kEventType); }
  std::string_view exception_type() const noexcept { return known(kExceptionType); }

  std::string payload;  // raw bytes

 private:
  friend class EventStreamDecoder;
  enum Known : std::uint8_t { kMessageType, kEventType, kExceptionType, kKnownCount };
  // A value's place in the block; the empty one stands for a header not there.
  struct Span {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
  };
  std::string_view known(Known which) const noexcept {
    return std::string_view(header_block_).substr(known_[which].at, known_[which].size);
  }
  using KnownSpans = std::array<Span, kKnownCount>;
  // Notes the value at `at` of `size` bytes when a string header of this name is a known one.
  static void note(KnownSpans& known, std::string_view name, std::size_t at,
                   std::size_t size) noexcept;

  std::string header_block_;
  KnownSpans known_{};
};

// CRC-32 of zlib and IEEE 802.3, continued from `crc` (0 to start).
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0) noexcept;

class EventStreamDecoder {
 public:
  explicit EventStreamDecoder(std::size_t max_frame_size = kMaxEventStreamFrameSize)
      : max_frame_size_(max_frame_size) {}

  void feed(std::string_view bytes);
  // The same for bytes the decoder may keep: a read is taken over as it is, not copied, and of
  // one that completes a cut message only the bytes that complete it are copied.
  void feed(std::string&& bytes);
  // The next complete message, a framing error (invalid-response-data; the decoder then stays
  // failed), or std::nullopt when more bytes are needed.
  std::optional<core::Result<EventStreamMessage>> next();
  // Takes back a message its reader is done with: a later message reuses its room.
  void recycle(EventStreamMessage&& message);
  // Bytes of an unfinished message are buffered.
  bool has_partial() const noexcept {
    return buffer_.size() > start_ || rest_.size() > rest_start_;
  }
  // What it means for the input to end here: std::nullopt at a message boundary, a framing error
  // when a message has been cut off.
  std::optional<core::CoreError> end_of_input() const;

 private:
  // Makes the read that completed a cut message the buffer, once that message is consumed.
  void take_rest();
  // The message of a checked header block and its payload, built where the caller returns it.
  std::optional<core::Result<EventStreamMessage>> message_of(
      std::string_view block, std::string_view payload,
      const EventStreamMessage::KnownSpans& known);

  std::optional<core::CoreError> failure_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t max_frame_size_;
  // The read whose first bytes completed the cut message in the buffer; decoding goes on in it
  // from `rest_start_`.
  std::string rest_;
  std::size_t rest_start_ = 0;
  std::string spare_payload_;  // the room of a recycled message
  std::string spare_headers_;
};

// The framing error of a body that ends inside a message.
[[nodiscard]] core::CoreError cut_message_error();

}  // namespace qelvo::aws
