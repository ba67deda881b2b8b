#include "providers/replay/model.hpp"

#include <optional>
#include <utility>
#include <variant>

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

core::Result<std::vector<core::StreamItem>> replay_stream(const core::Recording& recording,
                                                          bool include_raw) {
  core::Result<const core::ResponseRecord*> response = core::select_replay_response(recording);
  if (!response) return std::unexpected(std::move(response.error()));
  core::Result<RecordedStream> recorded = read_recorded_stream(*(*response)->body, include_raw);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  if (!recorded->saw_choices) {
    return std::unexpected(core::CoreError::unsupported_functionality(
        "mock replay: response is not an OpenAI chat.completions SSE stream"));
  }
  core::ReplayStreamEnd end = core::replay_stream_end(recording, **response);

  RecordedBodyHandler handler(chat_stream_handler());
  adapter::PartEmitter out;
  for (RecordedEvent& event : recorded->events) {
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
  core::Result<std::string_view> body = core::select_whole_replay_body(**chosen);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return read_recorded_reply(*body);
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
