#include "providers/chat_completions/stream.hpp"

#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/chat_completions/mapping.hpp"

namespace qelvo::providers::chat_completions {

namespace {

using core::StreamPart;

constexpr std::string_view kDone = "[DONE]";

}  // namespace

ChatStreamHandler::ChatStreamHandler(const Dialect& dialect,
                                     std::optional<std::string> stream_usage_key, bool include_raw,
                                     json::Array messages)
    : dialect_(&dialect),
      stream_usage_key_(std::move(stream_usage_key)),
      include_raw_(include_raw && dialect.raw_chunks),
      messages_(std::move(messages)),
      plain_(dialect),
      blocks_(dialect.blocks()) {}

ChatStreamHandler::ChatStreamHandler(std::optional<std::string> stream_usage_key, bool include_raw)
    : ChatStreamHandler(openai_dialect(), std::move(stream_usage_key), include_raw) {}

ChatStreamHandler::~ChatStreamHandler() = default;

void ChatStreamHandler::on_frame(http::SseEvent& event, adapter::PartEmitter& out) {
  const std::string& data = event.data;
  if (data == kDone) {
    out.complete();
    return;
  }
  // The common chunk is read straight from its text; any other (usage, an error, raw chunks asked
  // for, a dialect's own tool calls) is parsed whole first.
  if (!include_raw_) {
    if (plain_.read(data, stream_usage_key_)) {
      on_plain_chunk(out);
      return;
    }
  }
  json::Expected<json::Value> parsed = json::parse(data);
  if (!parsed) {
    out.fail(core::core_error_from_json_error(parsed.error()));
    return;
  }
  json::Value& value = *parsed;
  if (include_raw_) out.emit(StreamPart::Raw{value});
  // An error later in the stream is the same report as one in its first event.
  if (std::optional<core::CoreError> error = adapter::reported_error(value, data)) {
    out.fail(std::move(*error));
    return;
  }
  json::Expected<FullChunk> read = dialect_->read_chunk(std::move(value), stream_usage_key_);
  if (!read) {
    out.fail(core::core_error_from_json_error(read.error()));
    return;
  }
  on_chunk(*read, out);
}

void ChatStreamHandler::send_metadata(const std::optional<std::string_view>& id,
                                      const std::optional<std::uint64_t>& created,
                                      const std::optional<std::string_view>& model,
                                      adapter::PartEmitter& out) {
  // An empty id or model is none: Azure's prompt-filter chunk, which comes first, has both.
  const auto present = [](const std::optional<std::string_view>& view) {
    return view && !view->empty();
  };
  if (metadata_sent_ || (!present(id) && !present(model))) return;
  metadata_sent_ = true;
  const auto text = [&](const std::optional<std::string_view>& view) {
    return present(view) ? std::optional<std::string>(std::in_place, *view) : std::nullopt;
  };
  out.emit(StreamPart::ResponseMetadata{
      text(id), created ? core::unix_seconds_text(*created) : std::nullopt, text(model)});
}

// The common chunk has no citations, usage or logprobs: only its metadata and choices count.
void ChatStreamHandler::on_plain_chunk(adapter::PartEmitter& out) {
  send_metadata(plain_.id, plain_.created, plain_.model, out);
  // A stream may have no chunk that goes the full way (no usage, no logprobs): what the system
  // said of itself is kept from these too, copied only when it changes.
  const auto keep = [](std::optional<std::string>& kept,
                       const std::optional<std::string_view>& given) {
    if (given && (!kept || *kept != *given)) kept.emplace(*given);
  };
  keep(served_.system_fingerprint, plain_.system_fingerprint);
  keep(served_.service_tier, plain_.service_tier);
  for (std::size_t i = 0; i < plain_.choice_count; ++i)
    handle_choice(plain_.choices[i], plain_.id, out);
}

void ChatStreamHandler::on_chunk(FullChunk& read, adapter::PartEmitter& out) {
  StreamChunk& chunk = read.chunk;
  const auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  send_metadata(view(chunk.id), chunk.created, view(chunk.model), out);
  if (chunk.citations) {
    for (StreamPart::Source& source : citation_sources(*dialect_, *chunk.citations, citations_))
      out.emit(std::move(source));
  }
  if (read.usage) {
    usage_ = std::move(read.usage);
    usage_response_ = std::move(read.usage_record);
  }
  if (read.served.system_fingerprint)
    served_.system_fingerprint = std::move(read.served.system_fingerprint);
  if (read.served.service_tier) served_.service_tier = std::move(read.served.service_tier);
  for (StreamChoice& choice : chunk.choices)
    handle_choice(choice, view(chunk.id), out);
}

void ChatStreamHandler::handle_choice(StreamChoice& choice,
                                      std::optional<std::string_view> chunk_id,
                                      adapter::PartEmitter& out) {
  if (choice.logprobs) {
    if (json::Value* content = choice.logprobs->find("content")) add_logprobs(std::move(*content));
  }
  if (choice.delta.refusal && !choice.delta.refusal->empty()) {
    if (notes_.refusal)
      *notes_.refusal += *choice.delta.refusal;
    else
      notes_.refusal = std::move(choice.delta.refusal);
  }
  BlockPolicy& blocks = *blocks_;
  if (blocks.reads_choices) blocks.choice(chunk_id, choice.index);
  Delta& delta = choice.delta;
  // The plain reader and the dialect's records leave out the members the dialect does not read.
  std::optional<std::string>& reasoning =
      delta.reasoning_content ? delta.reasoning_content : delta.reasoning;
  std::optional<std::string>& text = delta.content;
  // An empty text is no text: it opens no block and ends no reasoning. Several endpoints send
  // `"content": ""` beside every reasoning piece, which would otherwise cut the reasoning into
  // one block per chunk where the whole reply holds one.
  if (text && text->empty()) text.reset();
  // The reasoning goes first, as the model wrote it, and as a generate reply lists it.
  if (reasoning && !reasoning->empty()) blocks.reasoning(*reasoning, out);
  if (text) {
    const bool keep = dialect_->text_filter == nullptr || !dialect_->text_filter(messages_, *text);
    blocks.text(*text, keep, out);
  }
  if (delta.tool_calls) blocks.tool_calls(*delta.tool_calls, out);
  if (delta.annotations) {
    for (StreamPart::Source& source : annotation_sources(*delta.annotations, annotations_))
      out.emit(std::move(source));
  }
  if (choice.finish_reason) {
    out.allow_body_end();
    blocks.finish_reason(out);
    finish_reason_ = map_finish_reason_in(*dialect_, *choice.finish_reason);
  }
}

// Each chunk's logprobs are those of its own tokens: the stream's are all of them, in order.
void ChatStreamHandler::add_logprobs(json::Value content) {
  std::optional<json::Value>& kept = notes_.logprobs;
  if (kept && kept->is_array() && content.is_array()) {
    json::Array& tokens = kept->as_array();
    for (json::Value& token : content.as_array())
      tokens.push_back(std::move(token));
  } else if (!kept || !content.is_null()) {
    kept = std::move(content);
  }
}

void ChatStreamHandler::close_blocks(adapter::PartEmitter& out) {
  blocks_->close(out);
}

StreamPart::Finish ChatStreamHandler::finish(bool errored) {
  if (notes_.refusal) finish_reason_ = refused_finish(std::move(finish_reason_));
  StreamPart::Finish finish =
      blocks_->finish(errored, std::move(finish_reason_), std::move(usage_));
  if (dialect_->stream_metadata)
    finish.provider_metadata = dialect_->stream_metadata(
        std::move(notes_), usage_response_ ? &*usage_response_ : nullptr, std::move(served_));
  return finish;
}

core::PartStreamPtr openai_stream_generator(std::optional<core::Result<http::SseEvent>> first,
                                            adapter::FrameSourcePtr<http::SseEvent> source,
                                            std::vector<core::Warning> warnings,
                                            std::optional<std::string> stream_usage_key,
                                            bool include_raw) {
  return adapter::make_event_part_stream<http::SseEvent>(
      std::move(first), std::move(source),
      std::make_unique<ChatStreamHandler>(std::move(stream_usage_key), include_raw),
      std::move(warnings));
}

}  // namespace qelvo::providers::chat_completions
