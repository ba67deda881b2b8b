#include "provider_utils/aws/event_stream.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "provider_utils/encoding/spare_room.hpp"

namespace qelvo::aws {
namespace {

constexpr std::size_t kPrelude = 12;  // total length, headers length, prelude CRC
constexpr std::size_t kMinMessage = 16;

std::uint32_t be32(const char* p) noexcept {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         std::uint32_t{u[3]};
}

std::uint64_t be_n(const char* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

core::CoreError framing_error(std::string what) {
  return core::CoreError::invalid_response_data("AWS event stream: " + what);
}

// One header as it lies in a block: views of its name and of its string, byte-array or UUID
// value.
struct HeaderView {
  std::string_view name;
  HeaderType type = HeaderType::String;
  std::int64_t integer = 0;
  std::string_view bytes;
};

// The size of the value of wire type `type` when it has a fixed size (booleans have none), else
// -1: the string and byte-array types, which carry a length, and the unknown types.
int fixed_size(unsigned char type) noexcept {
  switch (type) {
    case 0:
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 4;
    case 5:
    case 8:
      return 8;
    case 9:
      return 16;
    default:
      return -1;
  }
}

// Why a header block does not parse: a header cut short, or a value type the framing lacks.
struct HeaderFault {
  bool cut_short = true;
  unsigned char unknown_type = 0;
};

// Calls `visit(header)` for each header of `block` in order; every value type of the framing is
// understood.
template <class Visit>
std::optional<HeaderFault> walk_headers(std::string_view block, Visit visit) {
  const char* p = block.data();
  const char* const end = p + block.size();
  while (p < end) {
    HeaderView h;
    const std::size_t name_length = static_cast<unsigned char>(*p++);
    if (static_cast<std::size_t>(end - p) < name_length + 1) return HeaderFault{};
    h.name = std::string_view(p, name_length);
    p += name_length;
    const auto type = static_cast<unsigned char>(*p++);
    const auto left = static_cast<std::size_t>(end - p);
    if (type == 6 || type == 7) {
      if (left < 2 || left - 2 < be_n(p, 2)) return HeaderFault{};
      h.bytes = std::string_view(p + 2, static_cast<std::size_t>(be_n(p, 2)));
      p += 2 + h.bytes.size();
    } else if (type == 9) {
      if (left < 16) return HeaderFault{};
      h.bytes = std::string_view(p, 16);
      p += 16;
    } else if (type <= 1) {
      h.integer = type == 0 ? 1 : 0;
    } else {
      const int size = fixed_size(type);
      if (size < 0) return HeaderFault{false, type};
      const auto n = static_cast<std::size_t>(size);
      if (left < n) return HeaderFault{};
      // Sign-extend the two's complement value of n bytes.
      const unsigned shift = static_cast<unsigned>(64 - 8 * n);
      h.integer = static_cast<std::int64_t>(be_n(p, n) << shift) >> shift;
      p += n;
    }
    h.type = static_cast<HeaderType>(type);
    visit(h);
  }
  return std::nullopt;
}

// `bytes` as `out`, an empty string: in the storage of `room` (a string handed back) when it is
// large enough, which then allocates nothing, else in storage of its own.
void copy_into_room(std::string& out, std::string& room, std::string_view bytes) {
  if (room.capacity() >= bytes.size()) out.swap(room);
  out.resize_and_overwrite(bytes.size(), [&](char* data, std::size_t) {
    std::memcpy(data, bytes.data(), bytes.size());
    return bytes.size();
  });
}

// The same, handing `note` the name of each string header and where its value lies in `block`.
template <class Note>
std::optional<HeaderFault> walk_string_headers(std::string_view block, Note note) {
  return walk_headers(block, [&](const HeaderView& h) {
    if (h.type == HeaderType::String)
      note(h.name, static_cast<std::size_t>(h.bytes.data() - block.data()), h.bytes.size());
  });
}

void put_be(std::string& out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = n; i-- > 0;)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

EventStreamMessage::EventStreamMessage(const std::vector<EventStreamHeader>& headers,
                                       std::string payload_bytes)
    : payload(std::move(payload_bytes)) {
  for (const EventStreamHeader& h : headers) {
    if (h.name.size() > 255) throw std::length_error("event-stream header name over 255 bytes");
    header_block_.push_back(static_cast<char>(h.name.size()));
    header_block_ += h.name;
    const auto type = static_cast<unsigned char>(h.type);
    header_block_.push_back(static_cast<char>(type));
    if (h.type == HeaderType::String || h.type == HeaderType::ByteArray) {
      if (h.bytes.size() > 65535) throw std::length_error("event-stream header value over 65535");
      put_be(header_block_, h.bytes.size(), 2);
      header_block_ += h.bytes;
    } else if (h.type == HeaderType::Uuid) {
      std::string uuid = h.bytes.substr(0, 16);
      uuid.resize(16, '\0');
      header_block_ += uuid;
    } else if (const int size = fixed_size(type); size > 0) {
      put_be(header_block_, static_cast<std::uint64_t>(h.integer), static_cast<std::size_t>(size));
    }
  }
  (void)walk_string_headers(header_block_,
                            [this](std::string_view name, std::size_t at, std::size_t size) {
                              note(known_, name, at, size);
                            });
}

void EventStreamMessage::note(KnownSpans& known, std::string_view name, std::size_t at,
                              std::size_t size) noexcept {
  // The three names differ in length: one compare a header at most. The last header of a name
  // counts, as in header_text.
  Known which = kKnownCount;
  switch (name.size()) {
    case 13:
      if (name == ":message-type") which = kMessageType;
      break;
    case 11:
      if (name == ":event-type") which = kEventType;
      break;
    case 15:
      if (name == ":exception-type") which = kExceptionType;
      break;
    default:
      break;
  }
  if (which != kKnownCount)
    known[which] = Span{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(size)};
}

std::vector<EventStreamHeader> EventStreamMessage::headers() const {
  std::vector<EventStreamHeader> out;
  (void)walk_headers(header_block_, [&out](const HeaderView& h) {
    out.push_back({std::string(h.name), h.type, h.integer, std::string(h.bytes)});
  });
  return out;
}

std::string_view EventStreamMessage::header_text(std::string_view name) const noexcept {
  std::string_view found;
  (void)walk_headers(header_block_, [&](const HeaderView& h) {
    if (h.type == HeaderType::String && h.name == name) found = h.bytes;
  });
  return found;
}

void EventStreamDecoder::feed(std::string&& bytes) {
  if (failure_ || bytes.empty()) return;
  take_rest();
  if (start_ == buffer_.size() && rest_.empty()) {
    buffer_ = std::move(bytes);
    start_ = 0;
    return;
  }
  // A cut message whose sound length is known and that this read completes: only the message moves
  // to the front, only the bytes that complete it are copied, and the rest of the read is decoded
  // where it lies.
  const std::size_t held = buffer_.size() - start_;
  if (rest_.empty() && held >= 4) {
    const std::size_t total = be32(buffer_.data() + start_);
    // Only for a length the general way would take: one outside the bounds must fail there, and
    // the buffer must not stop at a "whole" message shorter than its own prelude.
    if (total >= kMinMessage && total <= max_frame_size_ && total > held &&
        total - held <= bytes.size()) {
      const std::size_t needed = total - held;
      buffer_.erase(0, start_);
      start_ = 0;
      buffer_.append(bytes, 0, needed);
      if (needed < bytes.size()) {
        rest_ = std::move(bytes);
        rest_start_ = needed;
      }
      return;
    }
  }
  feed(std::string_view(bytes));
}

void EventStreamDecoder::take_rest() {
  if (rest_.empty() || start_ != buffer_.size()) return;
  buffer_ = std::move(rest_);
  start_ = rest_start_;
  rest_.clear();
  rest_start_ = 0;
}

void EventStreamDecoder::recycle(EventStreamMessage&& message) {
  encoding::keep_spare_room(spare_payload_, std::move(message.payload));
  encoding::keep_spare_room(spare_headers_, std::move(message.header_block_));
}

void EventStreamDecoder::feed(std::string_view bytes) {
  if (failure_ || bytes.empty()) return;
  if (!rest_.empty()) {
    // Bytes go after those of the held read: it becomes the buffer, once the message before it
    // is consumed, or joins it.
    if (start_ == buffer_.size()) {
      take_rest();
    } else {
      buffer_.append(rest_, rest_start_);
      rest_.clear();
      rest_start_ = 0;
    }
  }
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<core::Result<EventStreamMessage>> EventStreamDecoder::next() {
  if (failure_) return std::nullopt;
  auto fail = [this](core::CoreError e) -> std::optional<core::Result<EventStreamMessage>> {
    failure_ = e;
    buffer_.clear();
    start_ = 0;
    rest_.clear();
    rest_start_ = 0;
    return core::Result<EventStreamMessage>(std::unexpected(std::move(e)));
  };
  take_rest();
  const std::size_t available = buffer_.size() - start_;
  if (available < kPrelude) return std::nullopt;
  const char* m = buffer_.data() + start_;
  const std::uint32_t total = be32(m);
  const std::uint32_t headers_length = be32(m + 4);
  const std::uint32_t prelude_crc = crc32(std::string_view(m, 8));
  if (prelude_crc != be32(m + 8)) return fail(framing_error("prelude checksum mismatch"));
  if (total < kMinMessage || total > max_frame_size_)
    return fail(framing_error(
        fmt::format("message length {} outside {}..{}", total, kMinMessage, max_frame_size_)));
  if (headers_length > total - kMinMessage)
    return fail(framing_error("header block longer than the message"));
  if (available < total) return std::nullopt;
  // The message's checksum covers the prelude too: it goes on from the prelude's.
  if (crc32(std::string_view(m + 8, total - 12), prelude_crc) != be32(m + total - 4))
    return fail(framing_error("message checksum mismatch"));
  const std::string_view block(m + kPrelude, headers_length);
  EventStreamMessage::KnownSpans known{};
  if (std::optional<HeaderFault> bad = walk_string_headers(
          block, [&known](std::string_view name, std::size_t at, std::size_t size) {
            EventStreamMessage::note(known, name, at, size);
          }))
    return fail(framing_error(
        bad->cut_short ? std::string("header cut short")
                       : fmt::format("unknown header value type {}", bad->unknown_type)));
  start_ += total;
  return message_of(
      block, std::string_view(m + kPrelude + headers_length, total - kMinMessage - headers_length),
      known);
}

std::optional<core::Result<EventStreamMessage>> EventStreamDecoder::message_of(
    std::string_view block, std::string_view payload, const EventStreamMessage::KnownSpans& known) {
  std::optional<core::Result<EventStreamMessage>> out(std::in_place);
  EventStreamMessage& message = **out;
  message.known_ = known;
  copy_into_room(message.header_block_, spare_headers_, block);
  copy_into_room(message.payload, spare_payload_, payload);
  return out;
}

core::CoreError cut_message_error() {
  return framing_error("body ended inside a message");
}

std::optional<core::CoreError> EventStreamDecoder::end_of_input() const {
  if (has_partial()) return cut_message_error();
  return std::nullopt;
}

}  // namespace qelvo::aws
