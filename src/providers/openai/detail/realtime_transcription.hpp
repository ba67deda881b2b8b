#pragma once
// The live transcription session over OpenAI's realtime WebSocket: the pieces fixed before the
// connection (the URL, the configuration message) and the opening operation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/multimodal/transcription_stream.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/detail/transcription_request.hpp"

namespace qelvo::providers::openai {

// The base URL without its trailing "/"s, https:// turned into wss:// and http:// into ws://,
// then "/realtime?intent=transcription".
[[nodiscard]] std::string realtime_transcription_url(std::string_view base_url);

// The session.update message for the audio format, the model, and the language, prompt and
// include list of the provider options.
[[nodiscard]] json::Value session_update_message(const core::InputAudioFormat& format,
                                                 std::string_view model_id,
                                                 const TranscriptionProviderOptions& settings);

// {"type":"input_audio_buffer.append","audio":"<base64>"}; binary chunks are encoded here.
[[nodiscard]] std::string append_message(const core::FileBytes& chunk);

inline constexpr std::string_view kCommitMessage = R"({"type":"input_audio_buffer.commit"})";

// Checks the model, connects, sends session.update and returns the part stream.
core::Task<core::Result<core::TranscriptionStreamResult>> open_realtime_transcription(
    OpenAIConfig config, std::string model_id, core::TranscriptionStreamOptions options);

}  // namespace qelvo::providers::openai
