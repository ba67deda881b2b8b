#pragma once
// An event-stream body as a recording keeps it: its bytes as text, each byte that is no UTF-8
// replaced by U+FFFD. The lengths and checksums of the framing are binary and so mostly lost, but
// a message's string headers (names and short values, ASCII) and its JSON payload (UTF-8 text)
// come through whole: the messages are found by them, and the framing they had on the wire is made
// again from them and compared, as the recording keeps it, with the text around them.

#include <string_view>
#include <vector>

#include "provider_utils/aws/event_stream.hpp"

namespace qelvo::aws {

struct RecordedEventStream {
  std::vector<EventStreamMessage> messages;
  // The text ends inside a message, as the decoder found the live body's end: the body ended
  // before the last message's checksum was through.
  bool cut = false;
};

// The messages of a recorded event-stream body, in order, as the decoder gave them from the live
// bytes: each a run of string headers that holds ":message-type", and the JSON value right after
// them as its payload (none when no JSON value follows), then its checksum. Where the text before
// the headers is the prelude (lengths and their checksum) that those headers and that payload
// make, the message is the server's as sent, and it is whole only when the text after its payload
// is its checksum whole: a body that ends inside the checksum ends inside the message, which the
// decoder never gave out, and text after the checksum of the last such message is a message cut.
// The text of a message that is not as sent (its payload edited by hand, or a body recorded
// masked) is read as found, with as many characters after it as four bytes can make taken for its
// checksum; one with no payload is not, and is a message cut inside its headers. Text between
// messages (the framing's binary fields, a marker the recording appended) is passed over, and a
// message whose headers, payload or checksum the text cuts short is left out.
[[nodiscard]] RecordedEventStream read_recorded_event_stream(std::string_view text);

}  // namespace qelvo::aws
