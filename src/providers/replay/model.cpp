#include "providers/replay/model.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/generate/aggregate.hpp"
#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/recorded_answer.hpp"
#include "provider_utils/adapter/reply_stream.hpp"
#include "provider_utils/http/deadline.hpp"
#include "provider_utils/http/error_response.hpp"
#include "providers/replay/chat_reply.hpp"

namespace qelvo::providers::replay {

namespace {

using core::StreamPart;

constexpr std::string_view kReplayPrefix = "mock replay: ";

// Whether a frame of the recorded body failed the stream: the handler's parts hold an Error (the
// provider's report of a failure, or a frame the reader refused), as the live call's did. Of a
// body the recorder cut, only the provider's report counts: what the reader refuses at the cut is
// the cut's doing.
bool failed_by_a_frame(const std::vector<StreamPart>& parts, bool cut) {
  for (const StreamPart& part : parts) {
    if (const auto* failed = std::get_if<StreamPart::Error>(&part))
      return !cut || failed->error.api_call_error() != nullptr;
  }
  return false;
}

// StreamStart, then the parts of a recorded body: its finish (and an Error it gives on the way)
// only where the call got it, a replay that ends otherwise ending with the recorded end alone. A
// stream a frame of the body failed ended there, as the live one did: with that Error and the
// handler's Finish after it (the recorded outcome is that error). A call that neither got its
// finish nor failed (dropped by its consumer) ended where its body ends: that end is no more the
// server's than the recorder's cut is.
std::vector<core::StreamItem> ended_parts(std::vector<StreamPart> parts, core::ReplayStreamEnd end,
                                          bool cut) {
  const bool failed = failed_by_a_frame(parts, cut || (!end.finish && !end.error));
  std::vector<core::StreamItem> items;
  items.emplace_back(StreamPart::StreamStart{{}});
  for (StreamPart& part : parts) {
    const bool ending = std::holds_alternative<StreamPart::Finish>(part) ||
                        std::holds_alternative<StreamPart::Error>(part);
    if (ending && !end.finish && !failed) continue;
    items.emplace_back(std::move(part));
  }
  if (end.error && !failed) items.emplace_back(StreamPart::Error{std::move(*end.error)});
  return items;
}

// Whether the end of a recorded body is the one the server sent: the call got its finish or
// failed, and the recorder did not cut the body (a consumer that let go of a stream, and the
// recorder's size bound, end a body where the server did not).
bool body_ended(const core::ReplayStreamEnd& end, bool cut) {
  return !cut && (end.finish || end.error);
}

// What the live call raised at the first event of a recorded chat-completions stream: the
// provider's refusal, read as the protocol's first-frame check reads it (also in the JSON error
// that answered a stream call, read as the one event it is).
std::optional<core::CoreError> refused_at_first_event(const RecordedStream& recorded) {
  if (recorded.events.empty()) return std::nullopt;
  return adapter::reported_error_in(recorded.events.front().event.data);
}

// The parts of a recorded stream, in order, ending the way `end` says.
std::vector<core::StreamItem> replay_parts(RecordedStream& recorded, core::ReplayStreamEnd end,
                                           bool cut, const RecordedProtocol& protocol) {
  std::vector<http::SseEvent> events;
  events.reserve(recorded.events.size());
  for (RecordedEvent& event : recorded.events)
    events.push_back(std::move(event.event));
  std::vector<StreamPart> parts = adapter::recorded_stream_parts<http::SseEvent>(
      chat_stream_handler(protocol), {std::move(events), std::nullopt}, body_ended(end, cut),
      [&recorded](std::size_t i, adapter::PartEmitter& out) {
        if (std::optional<json::Value>& raw = recorded.events[i].raw)
          out.emit(StreamPart::Raw{std::move(*raw)});
      });
  return ended_parts(std::move(parts), std::move(end), cut);
}

// How the replay of `recorded` ends: a whole reply (a generate call's) holds its answer to its
// end, however the call that got it ended, unless the recording cut it short; a stream ends the
// way its call did.
core::ReplayStreamEnd recorded_end(bool whole_reply, const core::Recording& recording,
                                   const core::ResponseRecord& response) {
  if (whole_reply && !core::body_was_truncated(response)) return {true, std::nullopt};
  return core::replay_stream_end(recording, response);
}

// `items` ending as `end` says instead of with their own finish.
std::vector<core::StreamItem> ended_as(std::vector<core::StreamItem> items,
                                       core::ReplayStreamEnd end) {
  if (end.finish) return items;
  std::erase_if(items, [](const core::StreamItem& item) {
    return item.has_value() && std::holds_alternative<StreamPart::Finish>(*item);
  });
  if (end.error) items.emplace_back(StreamPart::Error{std::move(*end.error)});
  return items;
}

// The replay of a body cut short that holds nothing of a stream whole, whatever it was: the cut
// alone.
std::vector<core::StreamItem> cut_alone(const core::Recording& recording,
                                        const core::ResponseRecord& response) {
  std::vector<core::StreamItem> items;
  items.emplace_back(StreamPart::StreamStart{{}});
  return ended_as(std::move(items), core::replay_stream_end(recording, response));
}

// What keeps a recorded stream from giving a result, naming the recording as a stream.
std::string named_as_stream(const core::Recording& recording, std::string_view detail) {
  if (detail.starts_with(kReplayPrefix)) detail.remove_prefix(kReplayPrefix.size());
  return fmt::format("{}the matched recording \"{}\" is a stream: {}", kReplayPrefix,
                     recording.call_id, detail);
}

// The result of a recorded stream's items read whole, as a consumer of the replayed stream would
// gather it; one that ended before its finish gives none.
core::Result<core::LanguageModelGenerateResult> gathered(const core::Recording& recording,
                                                         std::vector<core::StreamItem> items) {
  core::StreamAggregator aggregator;
  bool finished = false;
  for (core::StreamItem& item : items) {
    finished = finished || std::holds_alternative<StreamPart::Finish>(*item);
    if (std::optional<core::CoreError> error = aggregator.add(std::move(*item)))
      return std::unexpected(std::move(*error));
  }
  if (!finished) {
    return std::unexpected(core::CoreError::invalid_argument(named_as_stream(
        recording, fmt::format("it ended before its finish (the call is recorded as {})",
                               core::outcome_status_name(recording.outcome.status)))));
  }
  return std::move(aggregator).model_result();
}

// The result of a recorded stream read whole. What keeps it from giving one names the recording
// as a stream; the recorded call's own failure is given as the stream gives it.
core::Result<core::LanguageModelGenerateResult> stream_as_result(
    const core::Recording& recording, const core::ResponseRecord& response,
    const RecordedProtocol& protocol, core::Result<RecordedStream> recorded) {
  if (core::body_was_truncated(response)) {
    return std::unexpected(core::CoreError::invalid_argument(
        named_as_stream(recording, core::kTruncatedReplayMessage)));
  }
  if (!recorded) {
    const std::string* text = recorded.error().text();
    return std::unexpected(
        core::CoreError::json_parse(named_as_stream(recording, text != nullptr ? *text : "")));
  }
  if (std::optional<core::CoreError> refused = refused_at_first_event(*recorded))
    return std::unexpected(std::move(*refused));
  return gathered(recording, replay_parts(*recorded, recorded_end(false, recording, response),
                                          false, protocol));
}

// Whether the recorded call read `response` as a whole reply and failed: a generate call's
// answer, which the replay reads as that call did, whatever the body holds.
bool failed_reply(const core::Recording& recording, const core::ResponseRecord& response) {
  return recording.outcome.status == core::OutcomeStatus::Error && !response.stream_chunks;
}

// The recorded stream of `response`, when it is to be read as one: it is no JSON document, and
// the transport streamed it or it holds chunks (a stream recording handed in as a generate
// call's). None for one JSON document, a stream call's too (a whole reply, or an error object),
// for a failed generate call's body, and for a body that holds nothing of a stream: the reply
// reader says what it holds.
std::optional<core::Result<RecordedStream>> recorded_stream(const core::Recording& recording,
                                                            const core::ResponseRecord& response,
                                                            const RecordedProtocol& protocol) {
  const std::string_view body = core::replay_body(response);
  if (json::parse(body) || failed_reply(recording, response)) return std::nullopt;
  core::Result<RecordedStream> recorded = read_recorded_stream(body, false, protocol);
  if (recorded && recorded->events.empty() && !response.stream_chunks) return std::nullopt;
  return recorded;
}

// A recorded call of a provider whose answers are no chat completions, read with the readers its
// folder registered, in the same ways as a chat-completions recording is read.
class ProviderRecording {
 public:
  ProviderRecording(const adapter::RecordedAnswers& answers, const core::Recording& recording,
                    const core::ResponseRecord& response, const core::CallOptions& options)
      : answers_(answers), recording_(recording), response_(response), options_(options) {
    for (const auto& [name, value] : response.headers)
      headers_.insert_or_assign(name, value);
  }

  core::Result<core::LanguageModelGenerateResult> result() const {
    std::optional<core::Result<std::vector<StreamPart>>> parts = stream_parts();
    if (parts || (!whole_ && response_.stream_chunks)) {
      if (core::body_was_truncated(response_)) {
        return std::unexpected(core::CoreError::invalid_argument(
            named_as_stream(recording_, core::kTruncatedReplayMessage)));
      }
      if (!parts) {
        return std::unexpected(core::CoreError::unsupported_functionality(
            named_as_stream(recording_, not_a_stream())));
      }
      if (!*parts) return std::unexpected(std::move(parts->error()));
      return gathered(recording_, ended_parts(std::move(**parts),
                                              recorded_end(false, recording_, response_), false));
    }
    core::Result<std::string_view> body = core::select_whole_replay_body(recording_);
    if (!body) return std::unexpected(std::move(body.error()));
    return reply(*body);
  }

  core::Result<std::vector<core::StreamItem>> stream() const {
    if (whole_) {
      if (core::body_was_truncated(response_)) return cut_alone(recording_, response_);
      core::Result<core::LanguageModelGenerateResult> read = reply(body());
      if (!read) return std::unexpected(std::move(read.error()));
      return ended_as(adapter::reply_stream_items(std::move(*read), {}),
                      recorded_end(!failed_reply(recording_, response_), recording_, response_));
    }
    std::optional<core::Result<std::vector<StreamPart>>> parts = stream_parts();
    if (parts) {
      if (!*parts) return std::unexpected(std::move(parts->error()));
      return ended_parts(std::move(**parts), recorded_end(false, recording_, response_),
                         core::body_was_truncated(response_));
    }
    if (core::body_was_truncated(response_)) return cut_alone(recording_, response_);
    return std::unexpected(core::CoreError::unsupported_functionality(
        fmt::format("{}{}", kReplayPrefix, not_a_stream())));
  }

 private:
  std::string_view body() const { return core::replay_body(response_); }
  const std::string& model_id() const { return recording_.provider.model_id; }

  core::Result<core::LanguageModelGenerateResult> reply(std::string_view body) const {
    return answers_.read_reply(adapter::Reply{response_.status, body, headers_}, model_id(),
                               options_);
  }
  // The parts of the body read as the provider's stream, or the refusal its first frame holds;
  // none for one JSON document (a whole reply, or an error object) and for a body that holds no
  // frame of the stream.
  std::optional<core::Result<std::vector<StreamPart>>> stream_parts() const {
    if (whole_) return std::nullopt;
    const bool cut = core::body_was_truncated(response_);
    const adapter::RecordedBody read{
        response_.stream_chunks.has_value(),
        body_ended(core::replay_stream_end(recording_, response_), cut)};
    return answers_.read_stream(body(), read, adapter::StreamReply{response_.status, headers_},
                                model_id(), options_);
  }
  std::string not_a_stream() const {
    return fmt::format("response holds no stream of the provider \"{}\"",
                       recording_.provider.provider);
  }

  const adapter::RecordedAnswers& answers_;
  const core::Recording& recording_;
  const core::ResponseRecord& response_;
  const core::CallOptions& options_;
  core::HeaderMap headers_;
  // A JSON document, or the answer of a generate call that failed: read by the reply reader, as
  // the live call read it.
  bool whole_ =
      json::parse(core::replay_body(response_)).has_value() || failed_reply(recording_, response_);
};

// The error the live call raised for the answer of an error status that failed `recording`, read
// with its provider's error shape: the one its registered readers name, else its dialect's.
std::optional<core::CoreError> recorded_failure(const core::Recording& recording,
                                                const adapter::RecordedAnswers* answers) {
  const core::ResponseRecord* failed = core::failed_call_answer(recording);
  if (failed == nullptr) return std::nullopt;
  const http::ErrorKeyPaths& paths =
      answers != nullptr
          ? answers->error_paths()
          : *chat_completions::recorded_dialect(recording.provider.provider).error_paths;
  return adapter::recorded_status_error(*failed, paths);
}

// A whole chat-completions reply, read by the protocol's reply reader and handed out as a live
// stream brings it, ending as `end` says; or that reader's failure.
core::Result<std::vector<core::StreamItem>> reply_as_stream(std::string_view body,
                                                            const RecordedProtocol& protocol,
                                                            core::ReplayStreamEnd end) {
  core::Result<core::LanguageModelGenerateResult> reply = read_recorded_reply(body, protocol);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return ended_as(adapter::reply_stream_items(std::move(*reply), {}), std::move(end));
}

// The replayed stream of `recording`: read by the readers its provider registered, or as a
// chat-completions stream.
core::Result<std::vector<core::StreamItem>> replay_stream(const core::Recording& recording,
                                                          const core::CallOptions& options) {
  const adapter::RecordedAnswers* answers = adapter::recorded_answers(recording.provider.provider);
  if (std::optional<core::CoreError> failed = recorded_failure(recording, answers))
    return std::unexpected(std::move(*failed));
  core::Result<const core::ResponseRecord*> response = core::select_replay_response(recording);
  if (!response) return std::unexpected(std::move(response.error()));
  if (answers != nullptr)
    return ProviderRecording(*answers, recording, **response, options).stream();
  const std::string_view body = core::replay_body(**response);
  const RecordedProtocol protocol = recorded_protocol(recording, **response);
  if (failed_reply(recording, **response)) {
    // A generate call that failed read its body as a reply, whatever it holds.
    if (core::body_was_truncated(**response)) return cut_alone(recording, **response);
    return reply_as_stream(body, protocol, core::replay_stream_end(recording, **response));
  }
  const bool include_raw = options.include_raw_chunks.value_or(false);
  core::Result<RecordedStream> recorded = read_recorded_stream(body, include_raw, protocol);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  if (std::optional<core::CoreError> refused = refused_at_first_event(*recorded))
    return std::unexpected(std::move(*refused));
  if ((recorded->whole_reply && (*response)->stream_chunks) || recorded->one_document) {
    // A stream call the server answered with its whole reply, or with a JSON document that is
    // none: the live call read it with the protocol's reply reader and handed it out as a
    // stream, or failed as that reader did (a generate call's recording of such a document
    // failed so too).
    return reply_as_stream(body, protocol,
                           recorded_end(recorded->whole_reply, recording, **response));
  }
  if (!recorded->saw_choices && core::body_was_truncated(**response))
    return cut_alone(recording, **response);
  return replay_parts(*recorded, recorded_end(recorded->whole_reply, recording, **response),
                      core::body_was_truncated(**response), protocol);
}

// What ends a replay as the caller's deadline ends a live call: the call's abort signal fired, or
// its total spent since `started`. The readers of a recording are linear in its body, so a check
// before the answer is read and one after it keep a replay within the total as the transport
// keeps a live call (which fails with the same errors).
std::optional<core::CoreError> past_deadline(const core::CallOptions& options,
                                             std::chrono::steady_clock::time_point started) {
  return http::call_ended(options.abort_signal, http::call_deadline(options.timeout, started));
}

// The replay of the recording chosen for a generate call.
core::Result<core::LanguageModelGenerateResult> replay_result(const core::Recording& chosen,
                                                              const core::CallOptions& options) {
  const adapter::RecordedAnswers* answers = adapter::recorded_answers(chosen.provider.provider);
  if (std::optional<core::CoreError> failed = recorded_failure(chosen, answers))
    return std::unexpected(std::move(*failed));
  core::Result<const core::ResponseRecord*> response = core::select_replay_response(chosen);
  if (!response) return std::unexpected(std::move(response.error()));
  if (answers != nullptr) return ProviderRecording(*answers, chosen, **response, options).result();
  const RecordedProtocol protocol = recorded_protocol(chosen, **response);
  if (std::optional<core::Result<RecordedStream>> stream =
          recorded_stream(chosen, **response, protocol))
    return stream_as_result(chosen, **response, protocol, std::move(*stream));
  core::Result<std::string_view> body = core::select_whole_replay_body(chosen);
  if (!body) return std::unexpected(std::move(body.error()));
  return read_recorded_reply(*body, protocol);
}

// The replay of a generate call: a recorded call that failed never gives a result, even where
// its answer reads (the failure came after it: the recorded error is all there is of it).
core::Result<core::LanguageModelGenerateResult> replay_generate(const core::Recording& chosen,
                                                                const core::CallOptions& options) {
  core::Result<core::LanguageModelGenerateResult> result = replay_result(chosen, options);
  if (result) {
    if (std::optional<core::CoreError> failed = core::recorded_call_error(chosen))
      return std::unexpected(std::move(*failed));
  }
  return result;
}

}  // namespace

ReplayModel::ReplayModel(std::string provider, std::string model_id,
                         std::vector<core::Recording> recordings)
    : provider_(std::move(provider)),
      model_id_(std::move(model_id)),
      recordings_(std::move(recordings)),
      matcher_(std::make_shared<core::ScoringMatcher>(provider_, model_id_)) {}

core::Task<core::Result<core::LanguageModelGenerateResult>> ReplayModel::do_generate(
    const core::CallOptions& options) const {
  const auto started = std::chrono::steady_clock::now();
  if (std::optional<core::CoreError> ended = past_deadline(options, started))
    co_return std::unexpected(std::move(*ended));
  core::Result<const core::Recording*> chosen = matcher_->find_best_recording(options, recordings_);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  core::Result<core::LanguageModelGenerateResult> result = replay_generate(**chosen, options);
  if (std::optional<core::CoreError> ended = past_deadline(options, started))
    co_return std::unexpected(std::move(*ended));
  co_return result;
}

core::Task<core::Result<core::LanguageModelStreamResult>> ReplayModel::do_stream(
    const core::CallOptions& options) const {
  const auto started = std::chrono::steady_clock::now();
  if (std::optional<core::CoreError> ended = past_deadline(options, started))
    co_return std::unexpected(std::move(*ended));
  core::Result<const core::Recording*> chosen = matcher_->find_best_recording(options, recordings_);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  core::Result<std::vector<core::StreamItem>> items = replay_stream(**chosen, options);
  // The whole stream is read before its first part is handed out: past the deadline, the call
  // fails as a live one would before its first chunk.
  if (std::optional<core::CoreError> ended = past_deadline(options, started))
    co_return std::unexpected(std::move(*ended));
  if (!items) co_return std::unexpected(std::move(items.error()));
  core::LanguageModelStreamResult result;
  result.stream = core::make_part_stream(std::move(*items));
  co_return result;
}

core::ProviderRecord ReplayModel::provider_record() const {
  return core::wrapper_provider_record(provider_, model_id_);
}

core::LanguageModel new_replay_model(std::string provider, std::string model_id,
                                     std::vector<core::Recording> recordings) {
  return std::make_shared<ReplayModel>(std::move(provider), std::move(model_id),
                                       std::move(recordings));
}

}  // namespace qelvo::providers::replay
