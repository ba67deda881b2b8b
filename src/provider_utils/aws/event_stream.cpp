#include "provider_utils/aws/event_stream.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <utility>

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

// Reads the header block [p, end); every value type of the framing is understood.
core::Result<std::vector<EventStreamHeader>> read_headers(const char* p, const char* end) {
  std::vector<EventStreamHeader> headers;
  // Bedrock's events carry three headers: one allocation instead of three as the vector grows.
  headers.reserve(4);
  while (p < end) {
    const std::size_t name_length = static_cast<unsigned char>(*p++);
    if (static_cast<std::size_t>(end - p) < name_length + 1)
      return std::unexpected(framing_error("header cut short"));
    EventStreamHeader h;
    h.name.assign(p, name_length);
    p += name_length;
    const auto type = static_cast<unsigned char>(*p++);
    const auto left = static_cast<std::size_t>(end - p);
    auto fixed = [&](std::size_t n) -> bool {
      if (left < n) return false;
      const std::uint64_t raw = be_n(p, n);
      // Sign-extend the two's complement value of n bytes.
      const unsigned shift = static_cast<unsigned>(64 - 8 * n);
      h.integer = static_cast<std::int64_t>(raw << shift) >> shift;
      p += n;
      return true;
    };
    bool ok = true;
    switch (type) {
      case 0:
      case 1:
        h.integer = type == 0 ? 1 : 0;
        break;
      case 2:
        ok = fixed(1);
        break;
      case 3:
        ok = fixed(2);
        break;
      case 4:
        ok = fixed(4);
        break;
      case 5:
      case 8:
        ok = fixed(8);
        break;
      case 6:
      case 7: {
        if (left < 2) {
          ok = false;
          break;
        }
        const std::size_t n = static_cast<std::size_t>(be_n(p, 2));
        if (left - 2 < n) {
          ok = false;
          break;
        }
        h.bytes.assign(p + 2, n);
        p += 2 + n;
        break;
      }
      case 9:
        if (left < 16) {
          ok = false;
          break;
        }
        h.bytes.assign(p, 16);
        p += 16;
        break;
      default:
        return std::unexpected(framing_error(fmt::format("unknown header value type {}", type)));
    }
    if (!ok) return std::unexpected(framing_error("header cut short"));
    h.type = static_cast<HeaderType>(type);
    headers.push_back(std::move(h));
  }
  return headers;
}

}  // namespace

std::string_view EventStreamMessage::header_text(std::string_view name) const noexcept {
  std::string_view found;
  for (const auto& h : headers)
    if (h.type == HeaderType::String && h.name == name) found = h.bytes;
  return found;
}

std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) noexcept {
  uLong c = crc;
  while (!bytes.empty()) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
    c = ::crc32(c, reinterpret_cast<const Bytef*>(bytes.data()), n);
    bytes.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(c);
}

void EventStreamDecoder::feed(std::string_view bytes) {
  if (failure_ || bytes.empty()) return;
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
    return core::Result<EventStreamMessage>(std::unexpected(std::move(e)));
  };
  const std::size_t available = buffer_.size() - start_;
  if (available < kPrelude) return std::nullopt;
  const char* m = buffer_.data() + start_;
  const std::uint32_t total = be32(m);
  const std::uint32_t headers_length = be32(m + 4);
  if (crc32(std::string_view(m, 8)) != be32(m + 8))
    return fail(framing_error("prelude checksum mismatch"));
  if (total < kMinMessage || total > max_frame_size_)
    return fail(framing_error(
        fmt::format("message length {} outside {}..{}", total, kMinMessage, max_frame_size_)));
  if (headers_length > total - kMinMessage)
    return fail(framing_error("header block longer than the message"));
  if (available < total) return std::nullopt;
  if (crc32(std::string_view(m, total - 4)) != be32(m + total - 4))
    return fail(framing_error("message checksum mismatch"));
  auto headers = read_headers(m + kPrelude, m + kPrelude + headers_length);
  if (!headers) return fail(std::move(headers.error()));
  EventStreamMessage message;
  message.headers = std::move(*headers);
  message.payload.assign(m + kPrelude + headers_length, total - kMinMessage - headers_length);
  start_ += total;
  return core::Result<EventStreamMessage>(std::move(message));
}

std::optional<core::CoreError> EventStreamDecoder::end_of_input() const {
  if (has_partial()) return framing_error("body ended inside a message");
  return std::nullopt;
}

}  // namespace qelvo::aws
