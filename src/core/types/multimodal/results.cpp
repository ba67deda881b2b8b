#include "core/types/multimodal/results.hpp"

#include "core/types/utc_time.hpp"

namespace qelvo::core {

std::string write_image_result(const ImageResult& result) {
  return json::to_text(result);
}
std::string write_video_result(const VideoResult& result) {
  return json::to_text(result);
}
std::string write_speech_result(const SpeechResult& result) {
  return json::to_text(result);
}
std::string write_embedding_result(const EmbeddingResult& result) {
  // Results of many vectors run to tens of megabytes: room for them at once (a float takes about
  // a dozen characters, and the reply body kept beside them as many again) spares the copies of
  // a growing buffer.
  std::size_t numbers = 0;
  for (const std::vector<float>& vector : result.embeddings)
    numbers += vector.size();
  std::string out;
  out.reserve(numbers * (result.response && result.response->body ? 26 : 13) + 256);
  json::to_text(out, result);
  return out;
}
std::string write_reranking_result(const RerankingResult& result) {
  return json::to_text(result);
}
std::string write_search_result(const SearchResult& result) {
  return json::to_text(result);
}
std::string write_transcription_result(const TranscriptionResult& result) {
  return json::to_text(result);
}
std::string write_upload_file_result(const UploadFileResult& result) {
  return json::to_text(result);
}

std::string result_timestamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(at);
  const auto secs = floor<seconds>(ns);
  std::string out;
  out.reserve(40);
  append_iso8601(out, utc_date_time(secs.time_since_epoch().count()));
  // The fewest fraction digits that show the time exactly.
  const auto nanos = static_cast<std::uint64_t>((ns - secs).count());
  if (nanos != 0) {
    out.push_back('.');
    if (nanos % 1'000'000 == 0)
      append_padded(out, nanos / 1'000'000, 3);
    else if (nanos % 1'000 == 0)
      append_padded(out, nanos / 1'000, 6);
    else
      append_padded(out, nanos, 9);
  }
  out += "+00:00";
  return out;
}

std::string result_timestamp_now() {
  return result_timestamp(std::chrono::system_clock::now());
}

}  // namespace qelvo::core
