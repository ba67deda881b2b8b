#include <cstdint>
#include <limits>
#include <utility>

#include "core/types/utc_time.hpp"
#include "provider_utils/adapter/tool_input.hpp"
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

void map_xai_reply(XaiChatResponse& reply, XaiChoice& choice, const json::Array& messages,
                   core::LanguageModelGenerateResult& result) {
  XaiMessageResponse& message = choice.message;
  if (message.content && !message.content->empty() &&
      !chat_completions::is_prefill_echo(messages, *message.content))
    result.content.emplace_back(core::OutputContentPart::Text{std::move(*message.content), {}});
  if (message.reasoning_content && !message.reasoning_content->empty())
    result.content.emplace_back(
        core::OutputContentPart::Reasoning{std::move(*message.reasoning_content), std::nullopt});
  if (message.tool_calls) {
    for (XaiToolCallResponse& call : *message.tool_calls) {
      core::OutputContentPart::ToolCall part;
      part.tool_call_id = std::move(call.id);
      part.tool_name = std::move(call.function.name);
      part.input = adapter::tool_input_from_arguments(call.function.arguments);
      result.content.emplace_back(std::move(part));
    }
  }
  if (reply.citations) {
    for (std::string& url : *reply.citations)
      result.content.emplace_back(core::OutputContentPart::Source{
          chat_completions::next_citation_source_id(kXaiSourcePrefix),
          "url",
          std::move(url),
          {},
          {}});
  }

  result.finish_reason =
      choice.finish_reason
          ? chat_completions::map_finish_reason_in(kXaiDialect, *choice.finish_reason)
          : core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  result.usage = reply.usage ? convert_xai_usage(*reply.usage) : chat_completions::zero_usage();
  result.response.id = std::move(reply.id);
  result.response.model_id = std::move(reply.model);
  if (reply.created) result.response.timestamp = core::unix_seconds_text(*reply.created);
}

}  // namespace qelvo::providers::xai::detail
