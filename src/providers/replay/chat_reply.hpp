#pragma once
// The protocol the recorded replies speak: chat completions. The replay reads a recorded body with
// the protocol's own reply reader and stream handler, the ones the recorded call was read with, so
// that it gives what that call gave.

#include <string_view>

#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/http/sse_frame.hpp"

namespace qelvo::providers::replay {

// The result of a whole chat-completions reply body.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> read_chat_reply(
    std::string_view body);

// The handler of a chat-completions event stream. `include_raw`: every chunk as a Raw part too.
[[nodiscard]] adapter::StreamHandlerPtr<http::SseEvent> chat_stream_handler(bool include_raw);

}  // namespace qelvo::providers::replay
