#include "providers/replay/chat_reply.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/types/unicode_space.hpp"
#include "providers/chat_completions/mapping.hpp"
#include "providers/chat_completions/stream.hpp"
#include "providers/chat_completions/wire.hpp"
#include "providers/replay/lenient.hpp"

namespace qelvo::providers::replay {

namespace {

// The JSON text a piece of a recorded stream holds: the data of its "data:" lines, or, for a piece
// without any (a whole reply), the piece itself.
std::string piece_payload(std::string_view piece) {
  http::ParsedSseFrame frame = http::parse_sse_frame(piece);
  if (frame.has_data) return std::move(frame.event.data);
  std::string_view text = core::trim_unicode_space(piece);
  if (text.starts_with("data:")) text = core::trim_unicode_space(text.substr(5));
  return std::string(text);
}

}  // namespace

core::Result<core::LanguageModelGenerateResult> read_recorded_reply(std::string_view body) {
  core::Result<core::LanguageModelGenerateResult> read =
      chat_completions::map_chat_completion_body(body);
  if (read) return read;
  json::Expected<json::Value> parsed = json::parse(body);
  if (!parsed) {
    return std::unexpected(
        core::CoreError::json_parse("mock replay: " + parsed.error().to_string()));
  }
  return lenient_reply(*parsed);
}

core::Result<RecordedStream> read_recorded_stream(std::string_view body, bool include_raw) {
  RecordedStream out;
  if (body.starts_with(http::kUtf8Bom)) body.remove_prefix(http::kUtf8Bom.size());
  for (bool last = false; !last;) {
    const std::optional<http::SseFrameEnd> end = http::find_sse_frame_end(body);
    last = !end;
    const std::string_view piece = last ? body : body.substr(0, end->position);
    if (!last) body.remove_prefix(end->position + end->length);

    std::string data = piece_payload(piece);
    const std::string_view payload = core::trim_unicode_space(data);
    if (payload.empty() || payload == "[DONE]") continue;
    json::Expected<json::Value> chunk = json::parse(payload);
    if (!chunk || !chunk->is_object()) continue;
    const json::Value* choices = chunk->find("choices");
    out.saw_choices = out.saw_choices || (choices != nullptr && choices->is_array());

    RecordedEvent event;
    // A chunk the protocol reads (or the error the provider sent) goes to its handler as recorded,
    // any other as the chunk of the protocol's shape that holds what it has of one.
    if (chunk->find("error") != nullptr ||
        chat_completions::read_stream_chunk(json::Value(*chunk))) {
      event.event.data = std::string(payload);
    } else {
      core::Result<json::Value> lenient = lenient_chunk(*chunk);
      if (!lenient) return std::unexpected(std::move(lenient.error()));
      event.event.data = json::write(*lenient);
    }
    if (include_raw) event.raw = std::move(*chunk);
    out.events.push_back(std::move(event));
  }
  return out;
}

adapter::StreamHandlerPtr<http::SseEvent> chat_stream_handler() {
  // A recording keeps no endpoint profile: the usage is read where the protocol puts it. The raw
  // chunks are the recorded ones, not what the handler is given to read.
  return std::make_unique<chat_completions::ChatStreamHandler>(std::nullopt, false);
}

}  // namespace qelvo::providers::replay
