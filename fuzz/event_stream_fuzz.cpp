// libFuzzer target for the AWS event-stream decoder: any bytes, fed whole or cut into pieces of a
// size taken from the input (as views, or as reads the decoder takes over, with the messages
// handed back for their room), must give the same messages, the same failure and the same verdict
// at the end of input; and the known headers must read as the general lookup reads them. The
// bytes as a recording keeps them (as text, what is no UTF-8 replaced) are read back too, and the
// messages found there must hold their known headers the same way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/encoding/utf8_text.hpp"
#include "provider_utils/aws/event_stream.hpp"
#include "provider_utils/aws/recorded_event_stream.hpp"

namespace {

using qelvo::aws::EventStreamDecoder;
using qelvo::aws::EventStreamMessage;

struct Decoded {
  std::vector<std::vector<qelvo::aws::EventStreamHeader>> headers;
  std::vector<std::string> payloads;
  std::optional<std::string> failure;
  std::optional<std::string> at_end;
  bool operator==(const Decoded&) const = default;
};

void check_known(const EventStreamMessage& m) {
  if (m.message_type() != m.header_text(":message-type") ||
      m.event_type() != m.header_text(":event-type") ||
      m.exception_type() != m.header_text(":exception-type"))
    std::abort();
}

// Takes what is complete; false once the decoder has failed.
bool drain(EventStreamDecoder& decoder, Decoded& out, bool recycle) {
  while (auto item = decoder.next()) {
    if (!*item) {
      out.failure = item->error().to_string();
      return false;
    }
    EventStreamMessage& m = **item;
    check_known(m);
    out.headers.push_back(m.headers());
    out.payloads.push_back(m.payload);
    if (recycle) decoder.recycle(std::move(m));
  }
  return true;
}

Decoded decode(const std::string& bytes, std::size_t step, bool owned, bool recycle) {
  EventStreamDecoder decoder(1 << 16);
  Decoded out;
  for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
    std::string piece = bytes.substr(pos, step);
    if (owned)
      decoder.feed(std::move(piece));
    else
      decoder.feed(std::string_view(piece));
    if (!drain(decoder, out, recycle)) return out;
  }
  if (std::optional<qelvo::core::CoreError> end = decoder.end_of_input())
    out.at_end = end->to_string();
  return out;
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Random bytes rarely pass the prelude's checksum: half the inputs are taken as messages instead,
// each a length byte, a header-block length byte and that many bytes, framed with sound lengths
// and checksums, so that the header walk and the payload see the fuzzer's bytes.
std::string framed(const std::string& raw) {
  std::string out;
  std::size_t pos = 0;
  while (pos + 2 <= raw.size()) {
    const std::size_t length =
        std::min<std::size_t>(static_cast<unsigned char>(raw[pos]), raw.size() - pos - 2);
    const std::size_t headers =
        std::min<std::size_t>(static_cast<unsigned char>(raw[pos + 1]), length);
    const std::string body = raw.substr(pos + 2, length);
    pos += 2 + length;
    std::string prelude;
    put_be32(prelude, static_cast<std::uint32_t>(16 + body.size()));
    put_be32(prelude, static_cast<std::uint32_t>(headers));
    std::string message = prelude;
    put_be32(message, qelvo::aws::crc32(prelude));
    message += body;
    put_be32(message, qelvo::aws::crc32(message));
    out += message;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = data[0] % 64 + 1;
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string bytes = data[0] & 0x80 ? framed(raw) : raw;
  if (bytes.empty()) return 0;
  const Decoded whole = decode(bytes, bytes.size(), false, false);
  if (decode(bytes, step, false, false) != whole) std::abort();
  if (decode(bytes, step, true, true) != whole) std::abort();
  if (decode(bytes, bytes.size(), true, true) != whole) std::abort();
  for (const EventStreamMessage& m :
       qelvo::aws::read_recorded_event_stream(qelvo::encoding::to_utf8_lossy(bytes)).messages)
    check_known(m);
  return 0;
}
