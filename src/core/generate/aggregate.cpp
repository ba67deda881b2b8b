#include "core/generate/aggregate.hpp"

#include <utility>
#include <variant>

#include "core/generate/text_call.hpp"

namespace qelvo::core {

void StreamAggregator::close_reasoning_at_end(std::optional<json::Value> metadata) {
  if (!reasoning_buffer_.empty()) {
    result_.reasoning.push_back(ReasoningOutput{reasoning_buffer_});
    std::optional<std::string> signature = reasoning_signature(metadata);
    content_.push_back(ContentPart(ContentPart::Reasoning{
        std::move(reasoning_buffer_), std::move(signature), std::move(metadata)}));
    reasoning_buffer_.clear();
  } else if (metadata) {
    // A signature-only block (the provider sent its signature without text) still belongs in
    // the conversation, so that it can be sent back.
    content_.push_back(ContentPart(ContentPart::Reasoning{{}, std::nullopt, std::move(metadata)}));
  }
}

void StreamAggregator::close_reasoning_at_finish() {
  if (reasoning_buffer_.empty()) return;
  result_.reasoning.push_back(ReasoningOutput{reasoning_buffer_});
  content_.push_back(ContentPart(
      ContentPart::Reasoning{std::move(reasoning_buffer_), std::nullopt, std::nullopt}));
  reasoning_buffer_.clear();
}

void StreamAggregator::close_text_segment() {
  if (text_in_content_ == result_.text.size()) return;
  content_.push_back(ContentPart(ContentPart::Text{result_.text.substr(text_in_content_),
                                                   std::exchange(text_metadata_, std::nullopt)}));
  text_in_content_ = result_.text.size();
}

std::optional<CoreError> StreamAggregator::add(StreamPart part) {
  if (auto* p = std::get_if<StreamPart::TextDelta>(&part)) {
    result_.text += p->delta;
    if (p->provider_metadata) text_metadata_ = std::move(p->provider_metadata);
  } else if (auto* p = std::get_if<StreamPart::TextStart>(&part)) {
    if (p->provider_metadata) text_metadata_ = std::move(p->provider_metadata);
  } else if (auto* p = std::get_if<StreamPart::TextEnd>(&part)) {
    if (p->provider_metadata) text_metadata_ = std::move(p->provider_metadata);
  } else if (auto* p = std::get_if<StreamPart::ReasoningDelta>(&part)) {
    reasoning_buffer_ += p->delta;
  } else if (auto* p = std::get_if<StreamPart::StreamStart>(&part)) {
    result_.warnings = std::move(p->warnings);
  } else if (auto* p = std::get_if<StreamPart::Finish>(&part)) {
    close_reasoning_at_finish();
    result_.raw_finish_reason = p->finish_reason.raw;
    result_.finish_reason = std::move(p->finish_reason);
    result_.usage = std::move(p->usage);
    result_.provider_metadata = std::move(p->provider_metadata);
  } else if (auto* p = std::get_if<StreamPart::Error>(&part)) {
    return std::move(p->error);
  } else if (auto* p = std::get_if<StreamPart::ToolCall>(&part)) {
    if (p->provider_executed.value_or(false)) {
      close_text_segment();
      content_.push_back(provider_tool_call_part(*p));
    }
    result_.tool_calls.push_back(result_tool_call(std::move(*p)));
  } else if (auto* p = std::get_if<StreamPart::ToolResult>(&part)) {
    close_text_segment();
    content_.push_back(provider_tool_result_part(*p));
  } else if (auto* p = std::get_if<StreamPart::File>(&part)) {
    result_.files.push_back(result_file(std::move(*p)));
  } else if (auto* p = std::get_if<StreamPart::ReasoningEnd>(&part)) {
    close_reasoning_at_end(std::move(p->provider_metadata));
  } else if (auto* p = std::get_if<StreamPart::ResponseMetadata>(&part)) {
    result_.response =
        ResponseMetadata{std::move(p->id), std::move(p->timestamp), std::move(p->model_id)};
  } else if (auto* p = std::get_if<StreamPart::Source>(&part)) {
    result_.sources.push_back(result_source(std::move(*p)));
  }
  // Every other part (reasoning starts, tool input, raw chunks) adds nothing.
  return std::nullopt;
}

StreamTextResultAggregated StreamAggregator::finish() && {
  // Reasoning still open here came after the last ReasoningEnd or Finish: it is dropped.
  close_text_segment();
  for (const ToolCall& call : result_.tool_calls) {
    if (!call.provider_executed.value_or(false)) content_.push_back(assistant_tool_call(call));
  }
  if (!content_.empty()) {
    result_.response_messages.push_back(
        ModelMessage{MessageRole::Assistant, MessageContent(std::move(content_))});
  }
  for (const ReasoningOutput& r : result_.reasoning)
    result_.reasoning_text += r.text;
  result_.total_usage = result_.usage;
  return std::move(result_);
}

}  // namespace qelvo::core
