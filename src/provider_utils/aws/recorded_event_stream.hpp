#pragma once
// An event-stream body as a recording keeps it: its bytes as text, each byte that is no UTF-8
// replaced by U+FFFD. The lengths and checksums of the framing are binary and so are lost, but a
// message's string headers (names and short values, ASCII) and its JSON payload (UTF-8 text)
// come through whole: the messages are found by them.

#include <string_view>
#include <vector>

#include "provider_utils/aws/event_stream.hpp"

namespace qelvo::aws {

// The messages of a recorded event-stream body, in order: each a run of string headers that
// holds ":message-type", and the JSON value right after them as its payload (none when no JSON
// value follows). Text between messages (the framing's binary fields, a marker the recording
// appended) is passed over, and a message whose payload the text cuts short is left out.
[[nodiscard]] std::vector<EventStreamMessage> read_recorded_event_stream(std::string_view text);

// Whether `text` ends inside a message, as the decoder found the live body's end: more follows
// the last message it holds than that message's checksum (four bytes, so at most four characters
// of the recorded text), or, holding no message, it holds text.
[[nodiscard]] bool recorded_event_stream_is_cut(std::string_view text);

}  // namespace qelvo::aws
