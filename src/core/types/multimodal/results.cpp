#include "core/types/multimodal/results.hpp"

#include <fmt/format.h>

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
  return json::to_text(result);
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
  const auto day = floor<days>(ns);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{ns - day};
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  time.hours().count(), time.minutes().count(), time.seconds().count());
  const auto nanos = static_cast<std::uint64_t>(time.subseconds().count());
  if (nanos % 1'000'000 == 0 && nanos != 0)
    out += fmt::format(".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0 && nanos != 0)
    out += fmt::format(".{:06}", nanos / 1'000);
  else if (nanos != 0)
    out += fmt::format(".{:09}", nanos);
  out += "+00:00";
  return out;
}

std::string result_timestamp_now() {
  return result_timestamp(std::chrono::system_clock::now());
}

}  // namespace qelvo::core
