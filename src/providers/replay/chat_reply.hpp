#pragma once
// The protocol the recorded replies speak: chat completions. A recorded body is read with the
// protocol's own reply reader and stream handler, the ones the recorded call was read with, so
// that it gives what that call gave; what that reader refuses (a trimmed or hand-made recording)
// is read leniently instead, so that any recording holding a chat-completions answer replays,
// unless the recorded call failed: what the reader refused there is the call's failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/recording/recording.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "providers/chat_completions/dialect.hpp"

namespace qelvo::providers::replay {

// How the recorded call read its answer: the dialect of its provider, the member of a stream
// chunk its endpoint's profile puts the usage under, and the request's messages (for the
// dialect's text filter; read only for a dialect that has one).
struct RecordedProtocol {
  const chat_completions::Dialect* dialect = &chat_completions::openai_dialect();
  std::optional<std::string> stream_usage_key;
  json::Array messages;
  std::uint16_t status = 200;  // the answer's, for a dialect that reads a reply with its status
  // The recorded call failed: its body is read only as the live call read it, with nothing read
  // leniently, so that a reply or chunk the reader refused fails the replay as it failed the call.
  bool as_live = false;
};

// The protocol of `recording`, whose answer is `response`: from its provider record, the request
// of that exchange and the recorded outcome.
[[nodiscard]] RecordedProtocol recorded_protocol(const core::Recording& recording,
                                                 const core::ResponseRecord& response);

// The result of a whole chat-completions reply body, read as the live call read it; what that
// reader refuses is read leniently unless `protocol.as_live`. A body that is no JSON fails as a
// JSON parse error, one without choices[0].message as the reader failed on it.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> read_recorded_reply(
    std::string_view body, const RecordedProtocol& protocol);

// One event of a recorded stream, as the protocol's handler is to read it.
struct RecordedEvent {
  http::SseEvent event;
  std::optional<json::Value> raw;  // the chunk as recorded, when raw chunks were asked for
};

struct RecordedStream {
  std::vector<RecordedEvent> events;
  bool saw_choices = false;   // whether any chunk held a "choices" array
  bool whole_reply = false;   // the body is a whole reply, not a stream
  bool one_document = false;  // the body is one JSON object that is no reply
};

// The events of a recorded stream body as the live reader read them: every piece that a blank
// line ends (what follows the last one is a piece the body cut, which the live reader dropped)
// and that holds a JSON chunk, and the stream's end ("[DONE]"). Other pieces (comments, what is
// no JSON) are passed over; a chunk the protocol's reader refuses is read leniently for what it
// holds, and a stream with no chunk of the protocol at all gives its events as recorded, for the
// handler to read as the live one did. A body that is one whole reply (a generate call's) gives
// the chunks a live stream brings that answer in, and its end; its raw chunk is the reply. One
// JSON document that is no reply is the one event it is. Raw chunks are kept only where the
// dialect yields them. Fails only on a usage count the lenient reading refuses. With
// `protocol.as_live` nothing is read leniently: a body that is one JSON document is that one
// event, for the reply reader to read (`one_document`), and any other gives the events the live
// reader gave, as recorded.
[[nodiscard]] core::Result<RecordedStream> read_recorded_stream(std::string_view body,
                                                                bool include_raw,
                                                                const RecordedProtocol& protocol);

// The handler of a chat-completions event stream in the recorded protocol.
[[nodiscard]] adapter::StreamHandlerPtr<http::SseEvent> chat_stream_handler(
    const RecordedProtocol& protocol);

}  // namespace qelvo::providers::replay
