/*
 * Finds the recording that best fits a call and picks from it the response to replay. Recordings
 * are parsed from JSON lines and scored against the call's prompt; a chosen recording's exchanges
 * are searched from the newest back for a usable 2xx answer. Both body selectors build on
 * select_replay_response and differ in how they treat a cut body. The recordings and responses
 * returned by pointer, and the bodies returned as views, belong to the caller's data, which must
 * outlive them.
 */
#include "core/replay/replay.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "core/types/unicode_space.hpp"

namespace qelvo::core {

namespace {

// Counts equal leading bytes, not characters: "hello" and "help" give 3. The four-iterator
// std::mismatch stops at the end of the shorter text.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  const auto [end_a, end_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return static_cast<std::size_t>(end_a - a.begin());
}

bool same_role_and_content(const LanguageModelPromptMessage& a,
                           const LanguageModelPromptMessage& b) {
  return a.role == b.role && a.content == b.content;
}

const json::Value* member(const json::Value* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  return value->as_object().find(key);
}

}  // namespace

// Each leading message equal in role and content counts 100, and the bytes shared at the start of
// the first differing message are added. With three messages on both sides, two equal and 12 bytes
// shared in the third, the score is 212, or 213 when the temperature agrees too. No value means
// that the recording is not a candidate.
std::optional<std::uint64_t> ScoringMatcher::score(const CallOptions& options,
                                                   const Recording& recording) const {
  if (recording.provider.provider != provider_ || recording.provider.model_id != model_id_) {
    return std::nullopt;
  }
  const auto& recorded = recording.input.prompt;
  const auto& asked = options.prompt;
  const std::size_t n = std::min(recorded.size(), asked.size());
  if (n == 0) return std::nullopt;
  std::size_t equal = 0;
  while (equal < n && same_role_and_content(recorded[equal], asked[equal]))
    ++equal;
  // When all n compared messages are equal there is no differing one, so the last is used again:
  // one equal message of 5 bytes scores 105.
  const std::size_t c = std::min(equal, n - 1);
  std::uint64_t score = common_prefix(content_text_or_json(asked[c].content),
                                      content_text_or_json(recorded[c].content)) +
                        100 * static_cast<std::uint64_t>(equal);
  // Tested before the temperature, so that an agreeing temperature alone never makes a match.
  if (score == 0) return std::nullopt;
  // A recorded temperature that is absent or not a number agrees with a call that sets none.
  const json::Value* temperature = member(&recording.input.options, "temperature");
  if (temperature != nullptr && temperature->is_number()) {
    if (options.temperature && *options.temperature == *temperature->get_double()) ++score;
  } else if (!options.temperature) {
    ++score;
  }
  return score;
}

Result<const Recording*> ScoringMatcher::find_best_recording(
    const CallOptions& options, const std::vector<Recording>& recordings) const {
  const Recording* best = nullptr;
  std::uint64_t best_score = 0;
  for (const Recording& recording : recordings) {
    std::optional<std::uint64_t> s = score(options, recording);
    // Only a strictly higher score replaces the best, so among equal scores the earliest recording
    // wins.
    if (!s || (best != nullptr && *s <= best_score)) continue;
    best = &recording;
    best_score = *s;
  }
  if (best == nullptr) {
    return std::unexpected(
        CoreError::invalid_argument("mock replay: no scoring match for this input"));
  }
  return best;
}

Result<std::vector<Recording>> read_recordings_jsonl(std::string_view text, SkippedLines* skipped,
                                                     OtherSchemaLines* other_schema) {
  std::vector<Recording> recordings;
  SkippedLines bad;
  OtherSchemaLines other;
  std::size_t number = 0;
  while (!text.empty()) {
    // Blank lines are counted too, so a reported number is the line's place in the text, from 1.
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line.empty()) continue;
    json::Expected<Recording> recording = read_recording(line);
    if (!recording) {
      if (bad.count++ == 0) {
        bad.first_line = number;
        bad.first_error = recording.error().to_string();
      }
      continue;
    }
    // A recording of another schema is counted, and the first one noted, but it is still kept.
    if (recording->schema != kRecordingSchema && other.count++ == 0) {
      other.first_line = number;
      other.first_schema = recording->schema;
    }
    recordings.push_back(std::move(*recording));
  }
  // Unreadable lines fail the read only when no recording was found; the output arguments are then
  // left untouched.
  if (recordings.empty()) {
    if (bad.count == 0) return std::unexpected(CoreError::invalid_argument("no recordings"));
    return std::unexpected(CoreError::invalid_argument(
        fmt::format("recordings line {}: {}", bad.first_line, bad.first_error)));
  }
  if (skipped != nullptr) *skipped = std::move(bad);
  if (other_schema != nullptr) *other_schema = other;
  return recordings;
}

std::vector<Warning> recordings_warnings(const SkippedLines& skipped,
                                         const OtherSchemaLines& other_schema) {
  std::vector<Warning> out;
  if (skipped.count > 0)
    out.push_back(Warning::other(fmt::format(
        "mock replay: skipped {} unreadable line(s) of the recordings, the first at line {}: {}",
        skipped.count, skipped.first_line, skipped.first_error)));
  if (other_schema.count > 0)
    out.push_back(Warning::other(fmt::format(
        "mock replay: {} recording(s) of another format version, the first at line {} (schema "
        "{}; this reader's is {}): read as schema {}, what that version changed may be missed",
        other_schema.count, other_schema.first_line, other_schema.first_schema, kRecordingSchema,
        kRecordingSchema)));
  return out;
}

// Looks at the last exchange only: a finalized 429 is returned, while a 204 gives null even though
// the call ended in error.
const ResponseRecord* failed_call_answer(const Recording& recording) {
  if (recording.outcome.status != OutcomeStatus::Error || recording.exchanges.empty())
    return nullptr;
  const HttpExchange& last = recording.exchanges.back();
  if (!last.finalized || !last.response) return nullptr;
  const std::uint16_t status = last.response->status;
  return status >= 200 && status <= 299 ? nullptr : &*last.response;
}

Result<const ResponseRecord*> select_replay_response(const Recording& recording) {
  // A consumer that got its finish (or the provider's error) may let go of a stream before the
  // transport read the end of the body; that exchange is marked abandoned but holds everything
  // the call delivered.
  const bool ended = recording.outcome.status == OutcomeStatus::Success ||
                     recording.outcome.status == OutcomeStatus::Error;
  for (auto it = recording.exchanges.rbegin(); it != recording.exchanges.rend(); ++it) {
    const bool failed = it->error && !(ended && *it->error == "abandoned");
    if (!it->finalized || failed || !it->response) continue;
    if (it->response->status < 200 || it->response->status > 299) continue;
    // The newest usable 2xx answer settles the search: with neither body nor chunk count it is an
    // error, and older exchanges are not tried.
    if (!it->response->body && !it->response->stream_chunks) {
      return std::unexpected(CoreError::invalid_argument("mock replay: response has no body"));
    }
    return &*it->response;
  }
  return std::unexpected(CoreError::invalid_argument(
      "mock replay: recording has no successful (2xx, finalized, error-free) response"));
}

std::string_view replay_body(const ResponseRecord& response) {
  return response.body ? std::string_view(*response.body) : std::string_view();
}

Result<std::string_view> select_replay_exchange(const Recording& recording) {
  Result<const ResponseRecord*> response = select_replay_response(recording);
  if (!response) return std::unexpected(std::move(response.error()));
  return replay_body(**response);
}

// Unlike select_replay_exchange, this refuses a body that was cut.
Result<std::string_view> select_whole_replay_body(const Recording& recording) {
  Result<const ResponseRecord*> response = select_replay_response(recording);
  if (!response) return std::unexpected(std::move(response.error()));
  if (body_was_truncated(**response)) {
    return std::unexpected(CoreError::invalid_argument(std::string(kTruncatedReplayMessage)));
  }
  return replay_body(**response);
}

std::optional<CoreError> recorded_call_error(const Recording& recording) {
  const OutcomeRecord& outcome = recording.outcome;
  if (outcome.status != OutcomeStatus::Error) return std::nullopt;
  return CoreError::other(
      outcome.error.value_or("mock replay: the recorded call ended with an error"));
}

ReplayStreamEnd replay_stream_end(const Recording& recording, const ResponseRecord& response) {
  // The recorded error is tested before the cut, so a failed call with a cut body ends with its
  // own error. An outcome that is neither Error nor Success, with a whole body, gives false and no
  // error.
  if (std::optional<CoreError> failed = recorded_call_error(recording))
    return {false, std::move(failed)};
  if (body_was_truncated(response))
    return {false, CoreError::other(std::string(kTruncatedReplayMessage))};
  return {recording.outcome.status == OutcomeStatus::Success, std::nullopt};
}

}  // namespace qelvo::core
