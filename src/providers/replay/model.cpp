#include "providers/replay/model.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/generate/aggregate.hpp"
#include "core/json/parse.hpp"
#include "provider_utils/adapter/reply_stream.hpp"
#include "providers/replay/chat_reply.hpp"

namespace qelvo::providers::replay {

namespace {

using core::StreamPart;

// The protocol's handler but for the end of the body: whether the call was cut there is the
// recorded outcome's to say, not the body's, so the end of a recorded body is a clean end.
class RecordedBodyHandler final : public adapter::StreamHandler<http::SseEvent> {
 public:
  explicit RecordedBodyHandler(adapter::StreamHandlerPtr<http::SseEvent> protocol)
      : protocol_(std::move(protocol)) {}

  void on_frame(http::SseEvent& event, adapter::PartEmitter& out) override {
    protocol_->on_frame(event, out);
  }
  void on_body_end(adapter::PartEmitter& out) override { out.complete(); }
  void close_blocks(adapter::PartEmitter& out) override { protocol_->close_blocks(out); }
  StreamPart::Finish finish(bool errored) override { return protocol_->finish(errored); }

 private:
  adapter::StreamHandlerPtr<http::SseEvent> protocol_;
};

constexpr std::string_view kReplayPrefix = "mock replay: ";
constexpr std::string_view kNotAChatStream =
    "response is not an OpenAI chat.completions SSE stream";

// The parts of a recorded stream, in order, ending the way `end` says.
std::vector<core::StreamItem> replay_parts(RecordedStream& recorded, core::ReplayStreamEnd end,
                                           const RecordedProtocol& protocol) {
  RecordedBodyHandler handler(chat_stream_handler(protocol));
  adapter::PartEmitter out;
  for (RecordedEvent& event : recorded.events) {
    if (out.done()) break;
    if (event.raw) out.emit(StreamPart::Raw{std::move(*event.raw)});
    adapter::feed_item<http::SseEvent>(handler, std::move(event.event), out);
  }
  if (!out.done()) adapter::feed_item<http::SseEvent>(handler, std::nullopt, out);

  // The body's parts, and its finish only where the call got it; a replay that ends otherwise
  // ends with the recorded end alone, not with an error the body gives on the way.
  std::vector<core::StreamItem> items;
  items.emplace_back(StreamPart::StreamStart{{}});
  while (!out.empty()) {
    StreamPart part = out.pop();
    const bool ending = std::holds_alternative<StreamPart::Finish>(part) ||
                        std::holds_alternative<StreamPart::Error>(part);
    if (ending && !end.finish) continue;
    items.emplace_back(std::move(part));
  }
  if (end.error) items.emplace_back(StreamPart::Error{std::move(*end.error)});
  return items;
}

// How the replay of `recorded` ends: a whole reply (a generate call's) holds its answer to its
// end, however the call that got it ended, unless the recording cut it short; a stream ends the
// way its call did.
core::ReplayStreamEnd recorded_end(const RecordedStream& recorded, const core::Recording& recording,
                                   const core::ResponseRecord& response) {
  if (recorded.whole_reply && !core::body_was_truncated(response)) return {true, std::nullopt};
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

core::Result<std::vector<core::StreamItem>> replay_stream(const core::Recording& recording,
                                                          bool include_raw) {
  core::Result<const core::ResponseRecord*> response = core::select_replay_response(recording);
  if (!response) return std::unexpected(std::move(response.error()));
  const std::string& body = *(*response)->body;
  const RecordedProtocol protocol = recorded_protocol(recording, **response);
  core::Result<RecordedStream> recorded = read_recorded_stream(body, include_raw, protocol);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  if (recorded->whole_reply && (*response)->stream_chunks) {
    // A stream call the server answered with its whole reply: the live call read it with the
    // protocol's reply reader and handed it out as a stream, or failed as that reader did.
    core::Result<core::LanguageModelGenerateResult> reply = read_recorded_reply(body, protocol);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return ended_as(adapter::reply_stream_items(std::move(*reply), {}),
                    recorded_end(*recorded, recording, **response));
  }
  if (!recorded->saw_choices) {
    // A body cut short holds no chunk whole, whatever it was: the stream is the cut alone.
    if (core::body_was_truncated(**response)) {
      std::vector<core::StreamItem> items;
      items.emplace_back(StreamPart::StreamStart{{}});
      return ended_as(std::move(items), core::replay_stream_end(recording, **response));
    }
    return std::unexpected(core::CoreError::unsupported_functionality(
        fmt::format("{}{}", kReplayPrefix, kNotAChatStream)));
  }
  return replay_parts(*recorded, recorded_end(*recorded, recording, **response), protocol);
}

// The result of a recorded stream read whole, as a consumer of the replayed stream would gather
// it. What keeps it from giving one names the recording as a stream; the recorded call's own
// failure is given as the stream gives it.
core::Result<core::LanguageModelGenerateResult> stream_as_result(
    const core::Recording& recording, const core::ResponseRecord& response,
    const RecordedProtocol& protocol, core::Result<RecordedStream> recorded) {
  const auto named = [&](std::string_view detail) {
    if (detail.starts_with(kReplayPrefix)) detail.remove_prefix(kReplayPrefix.size());
    return fmt::format("{}the matched recording \"{}\" is a stream: {}", kReplayPrefix,
                       recording.call_id, detail);
  };
  if (core::body_was_truncated(response))
    return std::unexpected(core::CoreError::invalid_argument(named(core::kTruncatedReplayMessage)));
  if (!recorded) {
    const std::string* text = recorded.error().text();
    return std::unexpected(core::CoreError::json_parse(named(text != nullptr ? *text : "")));
  }
  if (!recorded->saw_choices)
    return std::unexpected(core::CoreError::unsupported_functionality(named(kNotAChatStream)));

  core::StreamAggregator aggregator;
  bool finished = false;
  for (core::StreamItem& item :
       replay_parts(*recorded, recorded_end(*recorded, recording, response), protocol)) {
    finished = finished || std::holds_alternative<StreamPart::Finish>(*item);
    if (std::optional<core::CoreError> error = aggregator.add(std::move(*item)))
      return std::unexpected(std::move(*error));
  }
  if (!finished) {
    return std::unexpected(core::CoreError::invalid_argument(
        named(fmt::format("it ended before its finish (the call is recorded as {})",
                          core::outcome_status_name(recording.outcome.status)))));
  }
  return std::move(aggregator).model_result();
}

// The recorded stream of `response`, when it is to be read as one: it is no JSON document, and
// the transport streamed it or it holds chunks (a stream recording handed in as a generate
// call's). None for one JSON document, a stream call's too (a whole reply, or an error object),
// and for a body that holds nothing of a stream: the reply reader says what it holds.
std::optional<core::Result<RecordedStream>> recorded_stream(const core::ResponseRecord& response,
                                                            const RecordedProtocol& protocol) {
  const std::string& body = *response.body;
  if (json::parse(body)) return std::nullopt;
  core::Result<RecordedStream> recorded = read_recorded_stream(body, false, protocol);
  if (recorded && recorded->events.empty() && !response.stream_chunks) return std::nullopt;
  return recorded;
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
  core::Result<const core::Recording*> chosen = matcher_->find_best_recording(options, recordings_);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  core::Result<const core::ResponseRecord*> response = core::select_replay_response(**chosen);
  if (!response) co_return std::unexpected(std::move(response.error()));
  const RecordedProtocol protocol = recorded_protocol(**chosen, **response);
  if (std::optional<core::Result<RecordedStream>> stream = recorded_stream(**response, protocol))
    co_return stream_as_result(**chosen, **response, protocol, std::move(*stream));
  core::Result<std::string_view> body = core::select_whole_replay_body(**chosen);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return read_recorded_reply(*body, protocol);
}

core::Task<core::Result<core::LanguageModelStreamResult>> ReplayModel::do_stream(
    const core::CallOptions& options) const {
  core::Result<const core::Recording*> chosen = matcher_->find_best_recording(options, recordings_);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  core::Result<std::vector<core::StreamItem>> items =
      replay_stream(**chosen, options.include_raw_chunks.value_or(false));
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
