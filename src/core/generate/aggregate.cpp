#include "core/generate/aggregate.hpp"

#include <utility>
#include <variant>

#include "core/generate/text_call.hpp"

namespace qelvo::core {

void StreamAggregator::close_reasoning_at_end(std::optional<json::Value> metadata) {
  if (!reasoning_buffer_.empty()) {
    result_.reasoning.push_back(ReasoningOutput{reasoning_buffer_});
    output_.push_back(
        OutputContentPart::Reasoning{std::move(reasoning_buffer_), std::move(metadata)});
    reasoning_buffer_.clear();
  } else if (metadata) {
    // A signature-only block (the provider sent its signature without text) still belongs in
    // the conversation, so that it can be sent back.
    output_.push_back(OutputContentPart::Reasoning{{}, std::move(metadata)});
  }
}

void StreamAggregator::close_reasoning_at_finish() {
  if (reasoning_buffer_.empty()) return;
  result_.reasoning.push_back(ReasoningOutput{reasoning_buffer_});
  output_.push_back(OutputContentPart::Reasoning{std::move(reasoning_buffer_), std::nullopt});
  reasoning_buffer_.clear();
}

void StreamAggregator::close_text_segment() {
  if (text_in_content_ == result_.text.size()) return;
  output_.push_back(OutputContentPart::Text{result_.text.substr(text_in_content_),
                                            std::exchange(text_metadata_, std::nullopt)});
  text_in_content_ = result_.text.size();
}

std::optional<CoreError> StreamAggregator::add(StreamPart part) {
  if (auto* p = std::get_if<StreamPart::TextDelta>(&part)) {
    result_.text += p->delta;
    if (p->provider_metadata) text_metadata_ = std::move(p->provider_metadata);
  } else if (auto* p = std::get_if<StreamPart::TextStart>(&part)) {
    // A text that starts with other metadata than the one before it (Cohere's tool plan, then
    // its answer) is a part of its own, as a whole reply lists them.
    if (text_in_content_ != result_.text.size() && p->provider_metadata != text_metadata_)
      close_text_segment();
    if (p->provider_metadata) text_metadata_ = std::move(p->provider_metadata);
  } else if (auto* p = std::get_if<StreamPart::TextEnd>(&part)) {
    if (p->provider_metadata) text_metadata_ = std::move(p->provider_metadata);
  } else if (std::holds_alternative<StreamPart::ReasoningStart>(part)) {
    // Text the model wrote before it thought again (interleaved thinking) comes before that
    // reasoning, as a whole reply lists them.
    close_text_segment();
  } else if (auto* p = std::get_if<StreamPart::ReasoningDelta>(&part)) {
    if (reasoning_buffer_.empty()) close_text_segment();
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
    close_text_segment();
    result_.tool_calls.push_back(result_tool_call(*p));
    output_.push_back(std::move(*p));
  } else if (auto* p = std::get_if<StreamPart::ToolResult>(&part)) {
    close_text_segment();
    output_.push_back(std::move(*p));
  } else if (auto* p = std::get_if<StreamPart::File>(&part)) {
    close_text_segment();
    output_.push_back(std::move(*p));
  } else if (auto* p = std::get_if<StreamPart::ReasoningEnd>(&part)) {
    close_reasoning_at_end(std::move(p->provider_metadata));
  } else if (auto* p = std::get_if<StreamPart::ResponseMetadata>(&part)) {
    result_.response =
        ResponseMetadata{std::move(p->id), std::move(p->timestamp), std::move(p->model_id)};
  } else if (auto* p = std::get_if<StreamPart::Source>(&part)) {
    output_.push_back(std::move(*p));
  }
  // Every other part (tool input, raw chunks) adds nothing.
  return std::nullopt;
}

StreamTextResultAggregated StreamAggregator::finish() && {
  // Reasoning still open here came after the last ReasoningEnd or Finish: it is dropped.
  close_text_segment();
  std::vector<ContentPart> content;
  for (OutputContentPart& part : output_) {
    if (auto* text = std::get_if<OutputContentPart::Text>(&part)) {
      // A text's metadata (Gemini's thought signature) goes back with it on the next turn.
      content.push_back(ContentPart(
          ContentPart::Text{std::move(text->text), std::move(text->provider_metadata)}));
    } else if (auto* reasoning = std::get_if<OutputContentPart::Reasoning>(&part)) {
      // A signature-only block keeps its signature in its metadata alone.
      std::optional<std::string> signature;
      if (!reasoning->text.empty()) signature = reasoning_signature(reasoning->provider_metadata);
      content.push_back(
          ContentPart(ContentPart::Reasoning{std::move(reasoning->text), std::move(signature),
                                             std::move(reasoning->provider_metadata)}));
    } else if (auto* call = std::get_if<OutputContentPart::ToolCall>(&part)) {
      // Every call keeps its metadata as its provider options, which name its signature's maker.
      content.push_back(call->provider_executed.value_or(false) ? provider_tool_call_part(*call)
                                                                : assistant_tool_call(*call));
    } else if (auto* tool_result = std::get_if<OutputContentPart::ToolResult>(&part)) {
      content.push_back(provider_tool_result_part(*tool_result));
    } else if (auto* source = std::get_if<OutputContentPart::Source>(&part)) {
      result_.sources.push_back(result_source(std::move(*source)));
    } else if (auto* file = std::get_if<OutputContentPart::File>(&part)) {
      content.push_back(assistant_file_part(*file));
      result_.files.push_back(result_file(std::move(*file)));
    }
  }
  if (!content.empty()) {
    result_.response_messages.push_back(
        ModelMessage{MessageRole::Assistant, MessageContent(std::move(content))});
  }
  for (const ReasoningOutput& r : result_.reasoning)
    result_.reasoning_text += r.text;
  result_.total_usage = result_.usage;
  return std::move(result_);
}

LanguageModelGenerateResult StreamAggregator::model_result() && {
  close_text_segment();
  LanguageModelGenerateResult out;
  out.content = std::move(output_);
  out.finish_reason = std::move(result_.finish_reason);
  out.usage = std::move(result_.usage);
  out.warnings = std::move(result_.warnings);
  out.provider_metadata = std::move(result_.provider_metadata);
  if (result_.response) out.response = std::move(*result_.response);
  return out;
}

}  // namespace qelvo::core
