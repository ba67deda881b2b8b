/*
 * Reads a speech request from JSON text, following its Record.
 */
#include "core/types/multimodal/speech_options.hpp"

namespace qelvo::core {

json::Expected<SpeechCallOptions> read_speech_call_options(std::string_view text) {
  return json::from_text<SpeechCallOptions>(text);
}

}  // namespace qelvo::core
