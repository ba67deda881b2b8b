/*
 * Reads a transcription request from JSON text, and a live session's optional audio format from
 * either a parser input or an already built value; the record tables decide which members are
 * accepted.
 */
#include "core/types/multimodal/transcription_options.hpp"

namespace qelvo::core {

json::Expected<TranscriptionCallOptions> read_transcription_call_options(std::string_view text) {
  return json::from_text<TranscriptionCallOptions>(text);
}

json::Expected<std::optional<InputAudioFormat>> read_optional_input_audio_format(json::Input in) {
  return json::read<std::optional<InputAudioFormat>>(in);
}

json::Expected<std::optional<InputAudioFormat>> read_optional_input_audio_format(
    const json::Value& value) {
  return json::from_value<std::optional<InputAudioFormat>>(value);
}

}  // namespace qelvo::core
