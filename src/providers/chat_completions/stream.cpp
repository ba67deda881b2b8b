#include "providers/chat_completions/stream.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/http/stream_error.hpp"
#include "providers/chat_completions/mapping.hpp"

namespace qelvo::providers::chat_completions {

namespace {

using core::StreamPart;

// Every text part of a chat stream shares one id, and every reasoning part another: the protocol
// has a single text block and a single reasoning block per response.
constexpr std::string_view kTextId = "0";
constexpr std::string_view kReasoningId = "reasoning-0";
constexpr std::string_view kDone = "[DONE]";

// "rc-<nanoseconds since the Unix epoch>", read when the block starts.
std::string timed_reasoning_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return "rc-" + std::to_string(ns < 0 ? 0 : ns);
}

// The plain dialect's full read: the usage where the profile says, mapped the OpenAI way.
json::Expected<FullChunk> read_plain_dialect_chunk(json::Value value,
                                                   const ProviderProfile& profile) {
  const json::Value* usage_node = nullptr;
  if (profile.stream_usage_key) {
    if (const json::Value* holder = value.find(*profile.stream_usage_key))
      usage_node = holder->find("usage");
  } else {
    usage_node = value.find("usage");
  }
  FullChunk out;
  if (usage_node && !usage_node->is_null()) {
    if (json::Expected<UsageResponse> read = read_usage_response(*usage_node)) {
      out.usage = map_openai_usage(*read, *usage_node);
      out.usage_record = std::move(*read);
    }
  }
  json::Expected<StreamChunk> chunk = read_stream_chunk(std::move(value));
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  out.chunk = std::move(*chunk);
  return out;
}

core::CoreError plain_stream_error(const json::Value& error, std::string_view) {
  return http::api_error_from_stream_event(error);
}

}  // namespace

ChatStreamHandler::ChatStreamHandler(ProviderProfile profile, bool include_raw,
                                     json::Array messages, StreamReaders readers)
    : profile_(std::move(profile)),
      include_raw_(include_raw),
      messages_(std::move(messages)),
      readers_(readers),
      plain_tool_calls_(readers.read_chunk == nullptr) {
  if (readers_.read_chunk == nullptr) readers_.read_chunk = read_plain_dialect_chunk;
  if (readers_.stream_error == nullptr) readers_.stream_error = plain_stream_error;
}

ChatStreamHandler::ChatStreamHandler(std::optional<std::string> stream_usage_key, bool include_raw)
    : ChatStreamHandler(ProviderProfile{.stream_usage_key = std::move(stream_usage_key)},
                        include_raw) {}

void ChatStreamHandler::on_frame(http::SseEvent& event, adapter::PartEmitter& out) {
  const std::string& data = event.data;
  if (data == kDone) {
    out.complete();
    return;
  }
  // The common chunk is read straight from its text; any other (usage, an error, raw chunks asked
  // for, a dialect's own tool calls) is parsed whole first.
  if (!include_raw_) {
    if (plain_.read(data, profile_, plain_tool_calls_)) {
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
  if (const json::Value* error = value.find("error")) {
    out.fail(readers_.stream_error(*error, data));
    return;
  }
  // Read from the chunks that go the full way: OpenAI's last one, which holds the usage, has them.
  if (profile_.metadata_key == "openai") {
    ServedBy served = served_by(value);
    if (served.system_fingerprint)
      served_.system_fingerprint = std::move(served.system_fingerprint);
    if (served.service_tier) served_.service_tier = std::move(served.service_tier);
  }
  json::Expected<FullChunk> read = readers_.read_chunk(std::move(value), profile_);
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
  for (std::size_t i = 0; i < plain_.choice_count; ++i)
    handle_choice(plain_.choices[i], plain_.id, out);
}

void ChatStreamHandler::on_chunk(FullChunk& read, adapter::PartEmitter& out) {
  StreamChunk& chunk = read.chunk;
  const auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  send_metadata(view(chunk.id), chunk.created, view(chunk.model), out);
  if (chunk.citations && profile_.citation_source_prefix) {
    for (std::string& url : *chunk.citations)
      out.emit(StreamPart::Source{next_citation_source_id(*profile_.citation_source_prefix), "url",
                                  std::move(url), std::nullopt, std::nullopt});
  }
  if (read.usage) {
    usage_ = std::move(read.usage);
    usage_response_ = std::move(read.usage_record);
  }
  for (StreamChoice& choice : chunk.choices)
    handle_choice(choice, view(chunk.id), out);
}

void ChatStreamHandler::handle_choice(StreamChoice& choice,
                                      std::optional<std::string_view> chunk_id,
                                      adapter::PartEmitter& out) {
  if (choice.logprobs) {
    if (json::Value* content = choice.logprobs->find("content")) logprobs_ = std::move(*content);
  }
  if (profile_.response_blocks) {
    // A stream's chunks share their id: the block ids are made once, not for every chunk.
    std::string index;
    std::string_view base;
    if (chunk_id) {
      base = *chunk_id;
    } else {
      index = std::to_string(choice.index.value_or(0));
      base = index;
    }
    if (!block_base_ || *block_base_ != base) {
      block_base_ = std::string(base);
      text_id_ = "text-" + *block_base_;
      reasoning_id_ = "reasoning-" + *block_base_;
    }
  }
  const std::string& text_id = text_id_;
  const std::string& reasoning_id = reasoning_id_;
  Delta& delta = choice.delta;
  // The plain reader and a dialect's own reader leave out the members the dialect does not read.
  std::optional<std::string>& reasoning =
      delta.reasoning_content ? delta.reasoning_content : delta.reasoning;
  if (delta.content && delta.content->empty() && profile_.empty_text_is_none) delta.content.reset();
  if (profile_.response_blocks) {
    if (delta.content) on_text(*delta.content, text_id, out);
    if (reasoning && !reasoning->empty()) on_reasoning(*reasoning, reasoning_id, out);
  } else {
    if (reasoning && !reasoning->empty()) on_reasoning(*reasoning, reasoning_id, out);
    if (delta.content) on_text(*delta.content, text_id, out);
  }
  if (delta.tool_calls) {
    const bool ends_reasoning = profile_.response_blocks      ? !delta.tool_calls->empty()
                                : profile_.alternating_blocks ? false
                                                              : true;
    if (ends_reasoning) close_reasoning(out);
    for (DeltaToolCall& call : *delta.tool_calls) {
      const DeltaFunction* function = call.function ? &*call.function : nullptr;
      tool_calls_.delta(out, call.index, call.id.value_or(std::string()),
                        function && function->name ? *function->name : std::string_view(),
                        function && function->arguments
                            ? std::optional<std::string_view>(*function->arguments)
                            : std::nullopt);
      if (profile_.alternating_blocks) flush_tool_calls(out);  // each call arrives whole
    }
  }
  if (delta.annotations) {
    const std::vector<json::Value>& annotations = *delta.annotations;
    for (std::size_t i = 0; i < annotations.size(); ++i) {
      if (std::optional<UrlCitation> citation = url_citation_of(annotations[i]))
        out.emit(StreamPart::Source{annotation_source_id(i), "url", std::move(citation->url),
                                    std::move(citation->title), std::nullopt});
    }
  }
  if (choice.finish_reason) {
    out.allow_body_end();
    if (profile_.response_blocks)
      flush_tool_calls(out);
    else
      close_blocks(out);
    finish_reason_ = map_finish_reason_in(profile_, *choice.finish_reason);
  }
}

void ChatStreamHandler::on_text(std::string& text, const std::string& id,
                                adapter::PartEmitter& out) {
  close_reasoning(out);
  if (profile_.drop_prefill_echo && is_prefill_echo(messages_, text)) return;
  blocks_.text_delta(out, id, std::move(text));
}

void ChatStreamHandler::on_reasoning(std::string& text, const std::string& plain_id,
                                     adapter::PartEmitter& out) {
  if (profile_.alternating_blocks) {
    if (!open_reasoning_) {
      blocks_.end_text(out, kTextId);
      blocks_.reasoning_delta(out, *(open_reasoning_ = timed_reasoning_id()), std::move(text));
    } else {
      blocks_.reasoning_delta(out, *open_reasoning_, std::move(text));
    }
    return;
  }
  const std::string& id = plain_id;
  if (profile_.response_blocks) {
    auto last = std::find_if(last_reasoning_.begin(), last_reasoning_.end(),
                             [&](const auto& entry) { return entry.first == id; });
    if (last == last_reasoning_.end()) {
      last_reasoning_.emplace_back(id, text);
    } else if (last->second == text) {
      return;  // a delta that repeats the block's previous one adds nothing
    } else {
      last->second = text;
    }
  }
  // Reasoning that resumes after a text or a tool call opens its block again.
  if (!blocks_.is_open(adapter::BlockTracker::Kind::Reasoning, id)) open_reasoning_ = id;
  blocks_.reasoning_delta(out, id, std::move(text));
}

void ChatStreamHandler::close_reasoning(adapter::PartEmitter& out) {
  if (!open_reasoning_) return;
  blocks_.end_reasoning(out, *open_reasoning_);
  open_reasoning_.reset();
}

void ChatStreamHandler::flush_tool_calls(adapter::PartEmitter& out) {
  tool_calls_.flush(out, [](const adapter::ToolCallAccumulator::Call& call) {
    return adapter::tool_input_from_arguments(call.arguments);
  });
}

void ChatStreamHandler::close_blocks(adapter::PartEmitter& out) {
  if (profile_.response_blocks) {
    blocks_.end_all(out);
    open_reasoning_.reset();
  } else {
    close_reasoning(out);
    blocks_.end_text(out, kTextId);
  }
  flush_tool_calls(out);
}

StreamPart::Finish ChatStreamHandler::finish(bool errored) {
  StreamPart::Finish finish;
  if (profile_.response_blocks) {
    finish.finish_reason =
        finish_reason_.value_or(core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt});
    finish.usage = usage_ ? std::move(*usage_) : zero_usage();
  } else if (errored) {
    finish.finish_reason = core::FinishReason{core::UnifiedFinishReason::Error, std::nullopt};
  } else {
    finish.finish_reason =
        finish_reason_.value_or(core::FinishReason{core::UnifiedFinishReason::Stop, std::nullopt});
    if (usage_) finish.usage = std::move(*usage_);
  }
  if (profile_.metadata_key == "openai") {
    finish.provider_metadata = openai_provider_metadata(
        std::move(logprobs_), usage_response_ ? &*usage_response_ : nullptr, std::move(served_));
  } else if (profile_.metadata_key) {
    json::Object metadata;
    metadata.push_back(*profile_.metadata_key, json::Value(json::Object()));
    finish.provider_metadata = json::Value(std::move(metadata));
  }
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
