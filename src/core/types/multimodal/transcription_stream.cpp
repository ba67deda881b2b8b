/*
 * Writes one stream part as JSON, either into a new string or into a buffer the caller reuses.
 */
#include "core/types/multimodal/transcription_stream.hpp"

namespace qelvo::core {

std::string write_transcription_stream_part(const TranscriptionStreamPart& part) {
  std::string out;
  out.reserve(128);
  json::to_text(out, part);
  return out;
}

void write_transcription_stream_part(std::string& out, const TranscriptionStreamPart& part) {
  // Drops the previous part's text, so the buffer holds one part at a time.
  out.clear();
  json::to_text(out, part);
}

}  // namespace qelvo::core
