/*
 * Maps a parsed Cohere reply to the core's result and holds the conversions that the stream
 * handler uses as well. The content list is filled in a fixed order: text and thinking as they
 * come, then citations, the tool plan and the tool calls. Citation sources, plan metadata, finish
 * reasons, usage and provider metadata are made by functions that the stream calls too, so a
 * change to one of them shows in both kinds of answer.
 */
#include "providers/cohere/detail/chat_reply.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/citation_source.hpp"
#include "provider_utils/adapter/finish_reason.hpp"

namespace qelvo::providers::cohere {

namespace {

// The title of a citation's first source document; "Document" whenever the path does not lead
// to a string.
std::string citation_title(const json::Value& citation) {
  const json::Value* sources = citation.find("sources");
  // The emptiness test has to come before front(), which needs an element to return.
  if (sources != nullptr && sources->is_array() && !sources->as_array().empty()) {
    if (const json::Value* document = sources->as_array().front().find("document")) {
      if (const json::Value* title = document->find("title");
          title != nullptr && title->is_string())
        return title->as_string();
    }
  }
  return "Document";
}

// Copies the members that are present under their own names, but renames "type" to "citationType"
// and drops it when it is empty or not a string. A citation with start 0, end 5 and type "X" gives
// {"cohere":{"start":0,"end":5,"citationType":"X"}}.
json::Value citation_metadata(const json::Value& citation) {
  json::Object cohere;
  for (std::string_view key : {"start", "end", "text", "sources"}) {
    if (const json::Value* member = citation.find(key)) cohere.push_back(std::string(key), *member);
  }
  if (const json::Value* type = citation.find("type");
      type != nullptr && type->is_string() && !type->as_string().empty())
    cohere.push_back("citationType", *type);
  json::Object out;
  out.push_back("cohere", json::Value(std::move(cohere)));
  return json::Value(std::move(out));
}

// Arguments of exactly "null" mean no arguments; text that is not JSON is kept as a string.
json::Value tool_input(std::string arguments) {
  // "null" is valid JSON, so without this test it would parse and the input would be a null
  // instead of an empty object.
  if (arguments == "null") return json::Value(json::Object());
  json::Expected<json::Value> parsed = json::parse(arguments);
  if (parsed) return std::move(*parsed);
  return json::Value(std::move(arguments));
}

}  // namespace

core::OutputContentPart::Source cohere_citation_source(std::uint64_t index,
                                                       const json::Value& citation) {
  return adapter::citation_source(index, std::nullopt, citation_title(citation),
                                  citation_metadata(citation));
}

// The plan is sent as an ordinary text part; this flag is what tells it apart from the answer's
// own text.
json::Value tool_plan_metadata() {
  json::Object cohere;
  cohere.push_back("toolPlan", json::Value(true));
  json::Object out;
  out.push_back("cohere", json::Value(std::move(cohere)));
  return json::Value(std::move(out));
}

json::Value cohere_provider_metadata(std::optional<json::Value> logprobs) {
  json::Object cohere;
  if (logprobs) cohere.push_back("logprobs", std::move(*logprobs));
  json::Object out;
  out.push_back("cohere", json::Value(std::move(cohere)));
  return json::Value(std::move(out));
}

core::FinishReason map_cohere_finish_reason(std::string_view text) {
  using enum core::UnifiedFinishReason;
  static constexpr adapter::FinishReasonRow kReasons[] = {
      {"COMPLETE", Stop},       {"STOP_SEQUENCE", Stop}, {"MAX_TOKENS", Length},
      {"TOOL_CALL", ToolCalls}, {"ERROR", Error},
  };
  return adapter::map_finish_reason(kReasons, text);
}

// Splits the input tokens into cached and uncached. With 100 input tokens and 30 cached, total is
// 100, cache_read 30 and no_cache 70; with no usable cached count, no_cache stays equal to the
// total and cache_read stays unset.
core::Usage convert_cohere_usage(const TokenPair& tokens, std::optional<double> cached) {
  core::Usage usage;
  usage.input_tokens.total = tokens.input_tokens;
  usage.input_tokens.no_cache = tokens.input_tokens;
  // The cached count arrives as a double, so a NaN, infinite, negative or fractional one is
  // ignored rather than rounded.
  if (cached && std::isfinite(*cached) && *cached >= 0 && std::trunc(*cached) == *cached) {
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    // The clamp comes before the cast because converting a double beyond the range of uint32_t is
    // undefined behaviour.
    const auto read = static_cast<std::uint32_t>(std::min(*cached, kMax));
    usage.input_tokens.cache_read = read;
    // A cached count above the input count gives 0, not a difference below zero: 120 cached of 100
    // leaves no_cache at 0.
    if (tokens.input_tokens)
      usage.input_tokens.no_cache = *tokens.input_tokens > read ? *tokens.input_tokens - read : 0;
  }
  usage.output_tokens.total = tokens.output_tokens;
  // The raw usage is made from the token pair alone, so the cached count is not in it.
  usage.raw = serialize_token_pair(tokens);
  return usage;
}

core::LanguageModelGenerateResult map_cohere_chat_response(ChatResponse reply) {
  core::LanguageModelGenerateResult result;
  MessageResponse& message = reply.message;
  if (message.content) {
    for (ContentItem& item : *message.content) {
      if (auto* text = std::get_if<TextContent>(&item)) {
        if (text->text.empty()) continue;
        // std::get throws for an item that is not thinking, so a further kind of ContentItem would
        // need its own branch before this one. Empty thinking is skipped, like empty text.
        result.content.emplace_back(core::OutputContentPart::Text{std::move(text->text), {}});
      } else if (auto& thinking = std::get<ThinkingContent>(item); !thinking.thinking.empty()) {
        result.content.emplace_back(
            core::OutputContentPart::Reasoning{std::move(thinking.thinking), std::nullopt});
      }
    }
  }
  // Sources are numbered by their place in the list, from 0, as the stream's running count numbers
  // them.
  if (message.citations) {
    const std::vector<json::Value>& citations = *message.citations;
    for (std::size_t i = 0; i < citations.size(); ++i)
      result.content.emplace_back(cohere_citation_source(i, citations[i]));
  }
  // The plan goes right before the calls it plans, where the stream sends it: after the thinking
  // and after the answer's text.
  if (message.tool_plan && !message.tool_plan->empty())
    result.content.emplace_back(
        core::OutputContentPart::Text{std::move(*message.tool_plan), tool_plan_metadata()});
  if (message.tool_calls) {
    for (ToolCallResponse& call : *message.tool_calls) {
      core::OutputContentPart::ToolCall part;
      part.tool_call_id = std::move(call.id);
      part.tool_name = std::move(call.function.name);
      part.input = tool_input(std::move(call.function.arguments));
      result.content.emplace_back(std::move(part));
    }
  }
  result.finish_reason = map_cohere_finish_reason(reply.finish_reason);
  // Without a token pair the usage keeps its defaults, even when a cached count was given.
  if (reply.usage && reply.usage->tokens)
    result.usage = convert_cohere_usage(*reply.usage->tokens, reply.usage->cached_tokens);
  // Cohere's member is named with nothing in it too, as the stream's Finish names it.
  result.provider_metadata = cohere_provider_metadata(std::move(reply.logprobs));
  // The stream names the answer by the same id.
  result.response.id = reply.id ? std::move(reply.id) : std::move(reply.generation_id);
  return result;
}

}  // namespace qelvo::providers::cohere
