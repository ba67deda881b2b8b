#include "providers/replay/chat_reply.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/types/options.hpp"
#include "core/types/unicode_space.hpp"
#include "provider_utils/adapter/language_runner.hpp"
#include "providers/chat_completions/mapping.hpp"
#include "providers/chat_completions/stream.hpp"
#include "providers/replay/lenient.hpp"

namespace qelvo::providers::replay {

namespace {

constexpr std::string_view kDone = "[DONE]";

// The JSON text a piece of a recorded stream holds: the data of its "data:" lines, or, for a piece
// without any, the piece itself.
std::string piece_payload(std::string_view piece) {
  http::ParsedSseFrame frame = http::parse_sse_frame(piece);
  if (frame.has_data) return std::move(frame.event.data);
  std::string_view text = core::trim_unicode_space(piece);
  if (text.starts_with("data:")) text = core::trim_unicode_space(text.substr(5));
  return std::string(text);
}

// Whether `body` holds a chat-completions answer: its "choices" begin with an object that has a
// "message".
bool holds_a_message(const json::Value& body) {
  const json::Value* choices = body.find("choices");
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty()) return false;
  return choices->as_array().front().find("message") != nullptr;
}

// The body when it is one whole chat-completions reply.
std::optional<json::Value> whole_reply(std::string_view body) {
  json::Expected<json::Value> parsed = json::parse(body);
  if (!parsed || !holds_a_message(*parsed)) return std::nullopt;
  return std::move(*parsed);
}

// The event that ends a chat-completions stream.
RecordedEvent done_event() {
  RecordedEvent done;
  done.event.data = std::string(kDone);
  return done;
}

// The chunks in which a live stream brings the answer of `reply`, each with the reply's head: the
// first choice's message but for its tool calls (its text, reasoning and annotations, with the
// choice's logprobs), then each tool call whole, then the finish reason, then the usage, the way
// OpenAI sends them. The citations of a reply come with the first chunk.
std::vector<json::Value> reply_chunks(json::Value& reply) {
  json::Value head = reply;
  for (std::string_view member : {"choices", "usage", "citations"})
    head.as_object().erase(member);
  // A null error is none; the stream handler would take the member for the provider's error.
  for (std::string_view member : {"error", "code"}) {
    if (const json::Value* value = head.find(member); value != nullptr && value->is_null())
      head.as_object().erase(member);
  }
  head["object"] = json::Value("chat.completion.chunk");
  json::Value& choice = reply.find("choices")->as_array().front();
  const json::Value* index = choice.find("index");
  const json::Value choice_index = index != nullptr ? *index : json::Value(0);
  const auto chunk = [&](json::Value delta) {
    json::Value out = head;
    json::Value streamed = json::Object();
    streamed["index"] = choice_index;
    streamed["delta"] = std::move(delta);
    streamed["finish_reason"] = json::Value();
    json::Array choices;
    choices.push_back(std::move(streamed));
    out["choices"] = json::Value(std::move(choices));
    return out;
  };
  const auto choice_of = [](json::Value& out) -> json::Value& {
    return out.find("choices")->as_array().front();
  };

  std::vector<json::Value> chunks;
  json::Value message = std::move(*choice.find("message"));
  std::optional<json::Value> tool_calls;
  if (message.is_object()) {
    if (json::Value* calls = message.find("tool_calls")) {
      tool_calls = std::move(*calls);
      message.as_object().erase("tool_calls");
    }
  } else {
    message = json::Object();
  }
  chunks.push_back(chunk(std::move(message)));
  if (json::Value* logprobs = choice.find("logprobs"); logprobs != nullptr && !logprobs->is_null())
    choice_of(chunks.back())["logprobs"] = std::move(*logprobs);
  if (json::Value* citations = reply.find("citations"))
    chunks.back()["citations"] = std::move(*citations);
  if (tool_calls && tool_calls->is_array()) {
    std::uint64_t position = 0;
    for (json::Value& call : tool_calls->as_array()) {
      if (call.is_object()) call["index"] = json::Value(position);
      ++position;
      json::Array calls;
      calls.push_back(std::move(call));
      json::Value delta = json::Object();
      delta["tool_calls"] = json::Value(std::move(calls));
      chunks.push_back(chunk(std::move(delta)));
    }
  }
  chunks.push_back(chunk(json::Value(json::Object())));
  if (const json::Value* reason = choice.find("finish_reason"))
    choice_of(chunks.back())["finish_reason"] = *reason;
  if (json::Value* usage = reply.find("usage"); usage != nullptr && !usage->is_null()) {
    chunks.push_back(head);
    chunks.back()["choices"] = json::Value(json::Array());
    chunks.back()["usage"] = std::move(*usage);
  }
  return chunks;
}

// Adds one chunk to `out`, recorded as `text`: a chunk the protocol reads (or the error the
// provider sent) goes to its handler as recorded, any other as the chunk of the protocol's shape
// that holds what it has of one.
core::Result<void> add_chunk(RecordedStream& out, json::Value chunk, std::string_view text,
                             std::optional<json::Value> raw, const RecordedProtocol& protocol) {
  const json::Value* choices = chunk.find("choices");
  out.saw_choices = out.saw_choices || (choices != nullptr && choices->is_array());
  RecordedEvent event;
  if (chunk.find("error") != nullptr ||
      protocol.dialect->read_chunk(json::Value(chunk), protocol.stream_usage_key)) {
    event.event.data = std::string(text);
  } else {
    core::Result<json::Value> lenient = lenient_chunk(chunk);
    if (!lenient) return std::unexpected(std::move(lenient.error()));
    event.event.data = json::write(*lenient);
  }
  event.raw = std::move(raw);
  out.events.push_back(std::move(event));
  return {};
}

// The events of a recorded body exactly as the live reader gave them to the handler: one JSON
// document is the one event it is (the reply reader reads it), any other body its server-sent
// events, each with the raw chunk the live handler would hand out for it.
RecordedStream live_events(std::string_view body, bool include_raw) {
  RecordedStream out;
  if (json::parse(body)) {
    out.one_document = true;
    RecordedEvent event;
    event.event.data = std::string(core::trim_unicode_space(body));
    out.events.push_back(std::move(event));
    return out;
  }
  for (http::SseEvent& event : http::sse_events_of(body)) {
    RecordedEvent recorded{std::move(event), std::nullopt};
    if (recorded.event.data != kDone) {
      json::Expected<json::Value> chunk = json::parse(recorded.event.data);
      if (chunk) {
        const json::Value* choices = chunk->find("choices");
        out.saw_choices = out.saw_choices || (choices != nullptr && choices->is_array());
        if (include_raw) recorded.raw = std::move(*chunk);
      }
    }
    out.events.push_back(std::move(recorded));
  }
  return out;
}

// The protocol's reply reader, for the kit to read a reply with as its runner reads one.
class DialectReader {
 public:
  explicit DialectReader(const RecordedProtocol& protocol) : protocol_(protocol) {}

  core::Result<core::LanguageModelGenerateResult> read_reply(const adapter::Reply& reply,
                                                             const core::CallOptions&,
                                                             adapter::BuiltRequest&) const {
    core::Result<chat_completions::ChatReply> read =
        protocol_.dialect->read_reply(reply.body, reply.status);
    if (!read) return std::unexpected(std::move(read.error()));
    return chat_completions::map_chat_reply(*read, *protocol_.dialect, protocol_.messages);
  }

 private:
  const RecordedProtocol& protocol_;
};

}  // namespace

RecordedProtocol recorded_protocol(const core::Recording& recording,
                                   const core::ResponseRecord& response) {
  RecordedProtocol out;
  out.dialect = &chat_completions::recorded_dialect(recording.provider.provider);
  out.status = response.status;
  out.as_live = recording.outcome.status == core::OutcomeStatus::Error;
  if (const std::optional<json::Value>& profile = recording.provider.profile) {
    if (const json::Value* key = profile->find("stream_usage_key"); key && key->is_string())
      out.stream_usage_key = key->as_string();
  }
  if (out.dialect->text_filter == nullptr) return out;
  for (const core::HttpExchange& exchange : recording.exchanges) {
    if (!exchange.response || &*exchange.response != &response || !exchange.request.body) continue;
    if (json::Expected<json::Value> body = json::parse(*exchange.request.body))
      out.messages = chat_completions::request_messages(*body);
  }
  return out;
}

core::Result<core::LanguageModelGenerateResult> read_recorded_reply(
    std::string_view body, const RecordedProtocol& protocol) {
  const core::HeaderMap headers;
  adapter::BuiltRequest built;
  core::Result<core::LanguageModelGenerateResult> read = adapter::read_protocol_reply(
      DialectReader(protocol), adapter::Reply{protocol.status, body, headers}, core::CallOptions{},
      built);
  // A failure the answer reports is the live call's, and so is any of a call that failed; what the
  // reader merely refuses (a trimmed or hand-made recording) is read leniently when it holds an
  // answer, and fails as the live call failed when it holds none (no JSON, another protocol's
  // reply).
  if (read || protocol.as_live || read.error().api_call_error() != nullptr) return read;
  json::Expected<json::Value> parsed = json::parse(body);
  if (!parsed || !holds_a_message(*parsed)) return read;
  return lenient_reply(*parsed);
}

core::Result<RecordedStream> read_recorded_stream(std::string_view body, bool include_raw,
                                                  const RecordedProtocol& protocol) {
  // Raw chunks where the live stream of the dialect yields them.
  include_raw = include_raw && protocol.dialect->raw_chunks;
  if (protocol.as_live) return live_events(body, include_raw);
  RecordedStream out;
  if (body.starts_with(http::kUtf8Bom)) body.remove_prefix(http::kUtf8Bom.size());
  if (std::optional<json::Value> reply = whole_reply(body)) {
    out.whole_reply = true;
    std::optional<json::Value> raw;
    if (include_raw) raw = *reply;
    for (json::Value& chunk : reply_chunks(*reply)) {
      const std::string text = json::write(chunk);
      if (core::Result<void> added =
              add_chunk(out, std::move(chunk), text, std::move(raw), protocol);
          !added) {
        return std::unexpected(std::move(added.error()));
      }
      raw.reset();
    }
    out.events.push_back(done_event());
    return out;
  }
  if (json::Expected<json::Value> document = json::parse(body); document && document->is_object()) {
    // One JSON document that is no reply (the error that answered a stream call): the one event
    // it is.
    out.one_document = true;
    std::optional<json::Value> raw;
    if (include_raw) raw = *document;
    const std::string text(core::trim_unicode_space(body));
    if (core::Result<void> added =
            add_chunk(out, std::move(*document), text, std::move(raw), protocol);
        !added) {
      return std::unexpected(std::move(added.error()));
    }
    return out;
  }
  const std::string_view whole = body;
  // What follows the last delimiter is a piece the body cut, which the live reader dropped.
  while (const std::optional<http::SseFrameEnd> end = http::find_sse_frame_end(body)) {
    const std::string_view piece = body.substr(0, end->position);
    body.remove_prefix(end->position + end->length);

    std::string data = piece_payload(piece);
    const std::string_view payload = core::trim_unicode_space(data);
    if (payload == kDone) out.events.push_back(done_event());
    if (payload.empty() || payload == kDone) continue;
    json::Expected<json::Value> chunk = json::parse(payload);
    if (!chunk || !chunk->is_object()) continue;
    std::optional<json::Value> raw;
    if (include_raw) raw = *chunk;
    if (core::Result<void> added =
            add_chunk(out, std::move(*chunk), payload, std::move(raw), protocol);
        !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  if (!out.saw_choices) {
    // No chunk of the protocol to read leniently (another protocol's stream, or only its end):
    // the handler reads the events as recorded, as the live stream read them.
    out.events.clear();
    for (http::SseEvent& event : http::sse_events_of(whole))
      out.events.push_back(RecordedEvent{std::move(event), std::nullopt});
  }
  return out;
}

adapter::StreamHandlerPtr<http::SseEvent> chat_stream_handler(const RecordedProtocol& protocol) {
  // The raw chunks are the recorded ones, not what the handler is given to read.
  return std::make_unique<chat_completions::ChatStreamHandler>(
      *protocol.dialect, protocol.stream_usage_key, false, protocol.messages);
}

}  // namespace qelvo::providers::replay
