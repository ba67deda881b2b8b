#include "provider_utils/adapter/recorded_answer.hpp"

#include <functional>
#include <map>
#include <mutex>

#include "provider_utils/aws/recorded_event_stream.hpp"

namespace qelvo::adapter {

namespace {

struct Registered {
  std::mutex mutex;
  std::map<std::string, const RecordedAnswers*, std::less<>> by_provider;
};

Registered& registered() {
  static Registered answers;
  return answers;
}

}  // namespace

template <>
std::vector<http::SseEvent> recorded_frames<http::SseEvent>(std::string_view body) {
  return http::sse_events_of(body);
}

template <>
std::vector<aws::EventStreamMessage> recorded_frames<aws::EventStreamMessage>(
    std::string_view body) {
  return aws::read_recorded_event_stream(body);
}

bool register_recorded_answers(std::string_view provider, const RecordedAnswers& answers) {
  Registered& all = registered();
  const std::lock_guard lock(all.mutex);
  all.by_provider.insert_or_assign(std::string(provider), &answers);
  return true;
}

const RecordedAnswers* recorded_answers(std::string_view provider) {
  Registered& all = registered();
  const std::lock_guard lock(all.mutex);
  const auto found = all.by_provider.find(provider);
  return found != all.by_provider.end() ? found->second : nullptr;
}

}  // namespace qelvo::adapter
