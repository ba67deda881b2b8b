#include <cstdint>
#include <limits>
#include <utility>

#include "providers/chat_completions/mapping.hpp"
#include "providers/xai/detail/mapping.hpp"

namespace qelvo::providers::xai::detail {

namespace {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

json::Value count(const std::optional<std::uint32_t>& value) {
  return value ? json::Value(*value) : json::Value();
}

}  // namespace

core::Usage convert_xai_usage(const XaiUsageResponse& usage) {
  const std::uint32_t prompt = usage.prompt_tokens.value_or(0);
  const std::uint32_t completion = usage.completion_tokens.value_or(0);
  std::uint32_t cached = 0;
  if (usage.prompt_tokens_details) cached = usage.prompt_tokens_details->cached_tokens.value_or(0);
  std::uint32_t reasoning = 0;
  if (usage.completion_tokens_details)
    reasoning = usage.completion_tokens_details->reasoning_tokens.value_or(0);

  core::Usage out;
  // A cached count above the prompt count means the prompt count left the cached tokens out.
  if (cached > prompt) {
    out.input_tokens.total = saturating_add(prompt, cached);
    out.input_tokens.no_cache = prompt;
  } else {
    out.input_tokens.total = prompt;
    out.input_tokens.no_cache = prompt - cached;
  }
  out.input_tokens.cache_read = cached;
  out.output_tokens.total = saturating_add(completion, reasoning);
  out.output_tokens.text = completion;
  out.output_tokens.reasoning = reasoning;
  out.raw = serialize_xai_usage(usage);
  return out;
}

json::Value serialize_xai_usage(const XaiUsageResponse& usage) {
  json::Object out;
  out.push_back("prompt_tokens", count(usage.prompt_tokens));
  out.push_back("completion_tokens", count(usage.completion_tokens));
  out.push_back("total_tokens", count(usage.total_tokens));
  if (const auto& d = usage.prompt_tokens_details) {
    json::Object details;
    details.push_back("text_tokens", count(d->text_tokens));
    details.push_back("audio_tokens", count(d->audio_tokens));
    details.push_back("image_tokens", count(d->image_tokens));
    details.push_back("cached_tokens", count(d->cached_tokens));
    out.push_back("prompt_tokens_details", json::Value(std::move(details)));
  } else {
    out.push_back("prompt_tokens_details", json::Value());
  }
  if (const auto& d = usage.completion_tokens_details) {
    json::Object details;
    details.push_back("reasoning_tokens", count(d->reasoning_tokens));
    details.push_back("audio_tokens", count(d->audio_tokens));
    details.push_back("accepted_prediction_tokens", count(d->accepted_prediction_tokens));
    details.push_back("rejected_prediction_tokens", count(d->rejected_prediction_tokens));
    out.push_back("completion_tokens_details", json::Value(std::move(details)));
  } else {
    out.push_back("completion_tokens_details", json::Value());
  }
  return json::Value(std::move(out));
}

chat_completions::ChatReply xai_chat_reply(XaiChatResponse& reply) {
  XaiChoice& first = reply.choices->front();
  chat_completions::ChatReply out;
  out.id = std::move(reply.id);
  out.model = std::move(reply.model);
  out.created = reply.created;
  out.citations = std::move(reply.citations);
  out.usage = reply.usage ? convert_xai_usage(*reply.usage) : chat_completions::zero_usage();
  chat_completions::MessageResponse& message = out.choice.message;
  message.role = std::move(first.message.role);
  message.content = std::move(first.message.content);
  message.reasoning_content = std::move(first.message.reasoning_content);
  chat_completions::move_tool_calls(first.message.tool_calls, message);
  out.choice.finish_reason = std::move(first.finish_reason);
  return out;
}

chat_completions::FullChunk xai_full_chunk(XaiStreamChunk& read) {
  chat_completions::FullChunk out = chat_completions::full_chunk_head(read);
  chat_completions::StreamChunk& chunk = out.chunk;
  chunk.citations = std::move(read.citations);
  for (XaiStreamChoice& from : read.choices) {
    chat_completions::StreamChoice& to = chunk.choices.emplace_back();
    to.index = from.index;
    to.finish_reason = std::move(from.finish_reason);
    to.delta.content = std::move(from.delta.content);
    to.delta.reasoning_content = std::move(from.delta.reasoning_content);
    if (!from.delta.tool_calls) continue;
    std::vector<chat_completions::DeltaToolCall>& calls = to.delta.tool_calls.emplace();
    calls.reserve(from.delta.tool_calls->size());
    for (XaiDeltaToolCall& call : *from.delta.tool_calls) {
      chat_completions::DeltaToolCall& into = calls.emplace_back();
      into.index = call.index.value_or(0);
      into.id = std::move(call.id);
      if (call.function)
        into.function = chat_completions::DeltaFunction{std::move(call.function->name),
                                                        std::move(call.function->arguments)};
    }
  }
  if (read.usage) out.usage = convert_xai_usage(*read.usage);
  return out;
}

}  // namespace qelvo::providers::xai::detail
