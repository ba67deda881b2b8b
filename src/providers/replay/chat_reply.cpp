#include "providers/replay/chat_reply.hpp"

#include <memory>
#include <optional>

#include "providers/chat_completions/mapping.hpp"
#include "providers/chat_completions/stream.hpp"

namespace qelvo::providers::replay {

core::Result<core::LanguageModelGenerateResult> read_chat_reply(std::string_view body) {
  return chat_completions::map_chat_completion_body(body);
}

adapter::StreamHandlerPtr<http::SseEvent> chat_stream_handler(bool include_raw) {
  // A recording keeps no endpoint profile: the usage is read where the protocol puts it.
  return std::make_unique<chat_completions::ChatStreamHandler>(std::nullopt, include_raw);
}

}  // namespace qelvo::providers::replay
