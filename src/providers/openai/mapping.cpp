/*
 * Translates pieces of a chat-completions reply into the core types: finish reasons, token usage,
 * URL citations and provider metadata. The functions share no state and work on values already
 * parsed. Missing or mistyped fields lead to zeros, empty optionals or omitted keys, not to
 * errors.
 */
#include "providers/openai/mapping.hpp"

#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/finish_reason.hpp"

namespace qelvo::providers::openai {

namespace {

// Subtraction that stops at 0. The counts are unsigned, so a reply reporting 30 cached of 20
// prompt tokens would otherwise wrap to a huge number.
std::uint32_t minus(std::uint32_t a, std::uint32_t b) {
  return a > b ? a - b : 0;
}

}  // namespace

core::FinishReason map_openai_finish_reason(std::string_view reason) {
  using enum core::UnifiedFinishReason;
  static constexpr adapter::FinishReasonRow kReasons[] = {
      {"stop", Stop},
      {"length", Length},
      {"content_filter", ContentFilter},
      {"tool_calls", ToolCalls},
  };
  return adapter::map_finish_reason(kReasons, reason);
}

core::Usage map_openai_usage(const UsageResponse& usage, std::optional<json::Value> raw) {
  const std::uint32_t prompt = usage.prompt_tokens.value_or(0);
  std::uint32_t cached = 0;
  // A top-level cached_tokens wins over the one in prompt_tokens_details; with neither, the count
  // is 0.
  if (usage.cached_tokens)
    cached = *usage.cached_tokens;
  else if (usage.prompt_tokens_details && usage.prompt_tokens_details->cached_tokens)
    cached = *usage.prompt_tokens_details->cached_tokens;
  // Stays empty when not reported, unlike the cached count, so "not reported" remains distinct
  // from 0.
  std::optional<std::uint32_t> cache_write;
  if (usage.prompt_tokens_details) cache_write = usage.prompt_tokens_details->cache_write_tokens;
  const std::uint32_t completion = usage.completion_tokens.value_or(0);
  std::uint32_t reasoning = 0;
  if (usage.completion_tokens_details && usage.completion_tokens_details->reasoning_tokens)
    reasoning = *usage.completion_tokens_details->reasoning_tokens;

  core::Usage out;
  out.input_tokens.total = prompt;
  // The prompt total includes cache reads and writes, so both are taken off: 100 prompt, 30 cached
  // and 20 written leave 50.
  std::uint32_t no_cache = minus(prompt, cached);
  if (cache_write) no_cache = minus(no_cache, *cache_write);
  out.input_tokens.no_cache = no_cache;
  out.input_tokens.cache_read = cached;
  out.input_tokens.cache_write = cache_write;
  out.output_tokens.total = completion;
  // Reasoning tokens are part of the completion total: 40 completion with 15 reasoning leaves 25
  // of text.
  out.output_tokens.text = minus(completion, reasoning);
  out.output_tokens.reasoning = reasoning;
  out.raw = std::move(raw);
  return out;
}

// Needs both the type "url_citation" and a member of that same name holding the details; otherwise
// there is no citation. A url or title that is missing or not a string keeps its default, and the
// citation is still returned.
std::optional<UrlCitation> url_citation_of(const json::Value& annotation) {
  const json::Value* type = annotation.find("type");
  if (!type || !type->is_string() || type->as_string() != "url_citation") return std::nullopt;
  const json::Value* citation = annotation.find("url_citation");
  if (!citation) return std::nullopt;
  UrlCitation out;
  if (const json::Value* url = citation->find("url"); url && url->is_string())
    out.url = url->as_string();
  if (const json::Value* title = citation->find("title"); title && title->is_string())
    out.title = title->as_string();
  return out;
}

std::string annotation_source_id(std::size_t index) {
  return "annotation-" + std::to_string(index);
}

// `usage` may be null. The "openai" object is present even when nothing was added to it, so
// callers get the same outer shape each time.
json::Value openai_provider_metadata(std::optional<json::Value> logprobs,
                                     const UsageResponse* usage) {
  json::Object inner;
  if (logprobs) inner.push_back("logprobs", std::move(*logprobs));
  if (usage && usage->completion_tokens_details) {
    const CompletionTokensDetails& details = *usage->completion_tokens_details;
    if (details.accepted_prediction_tokens)
      inner.push_back("acceptedPredictionTokens", *details.accepted_prediction_tokens);
    if (details.rejected_prediction_tokens)
      inner.push_back("rejectedPredictionTokens", *details.rejected_prediction_tokens);
  }
  json::Object outer;
  outer.push_back("openai", json::Value(std::move(inner)));
  return json::Value(std::move(outer));
}

}  // namespace qelvo::providers::openai
