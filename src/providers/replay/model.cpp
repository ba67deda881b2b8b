#include "providers/replay/model.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "provider_utils/adapter/frame_source.hpp"
#include "provider_utils/http/chunk_stream.hpp"
#include "providers/replay/chat_reply.hpp"

namespace qelvo::providers::replay {

namespace {

using core::StreamPart;

// The recorded body as the one chunk of a response body, for the SSE reader.
class RecordedBody final : public http::ChunkStream {
 public:
  explicit RecordedBody(std::string_view text) : text_(std::string(text)) {}

  core::Task<std::optional<http::ChunkItem>> next() override {
    std::optional<http::ChunkItem> item;
    if (text_) item.emplace(std::move(*text_));
    text_.reset();
    co_return item;
  }

 private:
  std::optional<std::string> text_;
};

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
  void on_source_error(core::CoreError error, adapter::PartEmitter& out) override {
    protocol_->on_source_error(std::move(error), out);
  }
  void close_blocks(adapter::PartEmitter& out) override { protocol_->close_blocks(out); }
  StreamPart::Finish finish(bool errored) override { return protocol_->finish(errored); }

 private:
  adapter::StreamHandlerPtr<http::SseEvent> protocol_;
};

core::Task<core::Result<std::vector<core::StreamItem>>> replay_stream(
    const core::Recording& recording, bool include_raw) {
  core::Result<const core::ResponseRecord*> response = core::select_replay_response(recording);
  if (!response) co_return std::unexpected(std::move(response.error()));
  core::ReplayStreamEnd end = core::replay_stream_end(recording, **response);

  adapter::SseFrameSource source(std::make_unique<RecordedBody>(*(*response)->body));
  RecordedBodyHandler handler(chat_stream_handler(include_raw));
  adapter::PartEmitter out;
  while (!out.done()) {
    std::optional<core::Result<http::SseEvent>> item = co_await source.next();
    adapter::feed_item<http::SseEvent>(handler, std::move(item), out);
  }

  // The body's parts, and its finish only where the call got it; a replay that ends otherwise
  // ends with the recorded end alone, not with an error the body gives on the way.
  std::vector<core::StreamItem> items;
  items.emplace_back(StreamPart::StreamStart{{}});
  bool read_reply = false;  // whether the body held anything of a chat-completions stream
  while (!out.empty()) {
    StreamPart part = out.pop();
    if (const auto* finish = std::get_if<StreamPart::Finish>(&part)) {
      read_reply = read_reply || finish->finish_reason.raw.has_value();
      if (!end.finish) continue;
    } else if (std::holds_alternative<StreamPart::Error>(part)) {
      if (!end.finish) continue;
    } else if (!std::holds_alternative<StreamPart::Raw>(part)) {
      read_reply = true;
    }
    items.emplace_back(std::move(part));
  }
  if (!read_reply) {
    co_return std::unexpected(core::CoreError::unsupported_functionality(
        "mock replay: response is not an OpenAI chat.completions SSE stream"));
  }
  if (end.error) items.emplace_back(StreamPart::Error{std::move(*end.error)});
  co_return items;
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
  co_return read_chat_reply(*body);
}

core::Task<core::Result<core::LanguageModelStreamResult>> ReplayModel::do_stream(
    const core::CallOptions& options) const {
  core::Result<const core::Recording*> chosen = matcher_->find_best_recording(options, recordings_);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  core::Result<std::vector<core::StreamItem>> items =
      co_await replay_stream(**chosen, options.include_raw_chunks.value_or(false));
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
