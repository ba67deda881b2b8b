#include "provider_utils/adapter/recorded_answer.hpp"

#include <chrono>

#include "core/runtime/registered_by_name.hpp"
#include "provider_utils/aws/recorded_event_stream.hpp"

namespace qelvo::adapter {

namespace {

// Registered as the library loads; see RegisteredByName for why it takes no lock.
constinit core::RegisteredByName<RecordedAnswers> g_registered;

}  // namespace

template <>
RecordedFrames<http::SseEvent> recorded_frames<http::SseEvent>(std::string_view body) {
  return {http::sse_events_of(body), std::nullopt};
}

template <>
RecordedFrames<aws::EventStreamMessage> recorded_frames<aws::EventStreamMessage>(
    std::string_view body) {
  aws::RecordedEventStream read = aws::read_recorded_event_stream(body);
  RecordedFrames<aws::EventStreamMessage> out{std::move(read.messages), std::nullopt};
  if (read.cut) out.at_end = aws::cut_message_error();
  return out;
}

bool register_recorded_answers(std::string_view provider, const RecordedAnswers& answers) {
  return g_registered.add(provider, answers);
}

const RecordedAnswers* recorded_answers(std::string_view provider) {
  return g_registered.find(provider);
}

core::CoreError recorded_status_error(const core::ResponseRecord& response,
                                      const http::ErrorKeyPaths& paths) {
  // The recorded headers are the ones the transport read the error and its hints from (but for
  // the values of credentials, which neither reads).
  const http::ResponseHeaders& headers = response.headers;
  const std::string_view body = response.body ? std::string_view(*response.body) : "";
  return http::with_hints(
      http::api_error_from_response(response.status, body, paths, headers),
      http::response_hints(response.status, headers, std::chrono::system_clock::now()));
}

}  // namespace qelvo::adapter
