/*
 * Reads chat-completions JSON member by member, taking a member when it has the expected type and
 * passing over it otherwise. A whole reply becomes a generate result directly, while a stream
 * chunk is rebuilt as a smaller chunk for the protocol's stream handler to read. Both paths go
 * through the same null-tolerant lookups and the same table of token counts. What still fails is a
 * count too large for 32 bits and, for a whole reply, a missing choices[0].message. The functions
 * keep no state between calls, so a chunk is read without regard to those before it.
 */
#include "providers/replay/lenient.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "provider_utils/adapter/tool_input.hpp"
#include "providers/chat_completions/mapping.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::replay {

namespace {

// Passes a null through, so lookups can be chained: a missing "function" makes its "name" and
// "arguments" missing too, with no check at the caller.
const json::Value* member(const json::Value* value, std::string_view key) {
  return value == nullptr ? nullptr : value->find(key);
}

// A member of another type, JSON null included, counts as absent. The view points into the JSON
// value, which must outlive it; callers copy it into a std::string where the result has to last.
std::optional<std::string_view> string_member(const json::Value* value, std::string_view key) {
  const json::Value* found = member(value, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return std::string_view(found->as_string());
}

const json::Array* array_member(const json::Value* value, std::string_view key) {
  const json::Value* found = member(value, key);
  return found != nullptr && found->is_array() ? &found->as_array() : nullptr;
}

// The counts a replay reads, in the order they are checked.
struct Count {
  // Written with the dotted parent, unlike `key`, since the lookup goes one level at a time.
  std::string_view path;     // as the overflow error names it
  std::string_view details;  // empty: a direct member of "usage"
  std::string_view key;
};
// The order is relied on: replay_usage reads the counts by position (0 prompt, 1 cached, 2
// completion, 3 reasoning), so a row moved or inserted here must be matched there.
constexpr std::array<Count, 4> kCounts{{
    {"prompt_tokens", "", "prompt_tokens"},
    {"prompt_tokens_details.cached_tokens", "prompt_tokens_details", "cached_tokens"},
    {"completion_tokens", "", "completion_tokens"},
    {"completion_tokens_details.reasoning_tokens", "completion_tokens_details", "reasoning_tokens"},
}};
using Counts = std::array<std::optional<std::uint32_t>, kCounts.size()>;

// Gives one slot per row of kCounts, left empty where the count is missing or no unsigned whole
// number. When several counts are too large, the error names the first in table order.
core::Result<Counts> read_counts(const json::Value& usage) {
  Counts counts;
  for (std::size_t i = 0; i < kCounts.size(); ++i) {
    const Count& count = kCounts[i];
    const json::Value* holder = count.details.empty() ? &usage : member(&usage, count.details);
    const json::Value* value = member(holder, count.key);
    std::optional<std::uint64_t> n = value != nullptr ? value->get_u64() : std::nullopt;
    if (!n) continue;
    // Checked before the cast, which would otherwise wrap silently: 4294967295 is kept, while
    // 4294967296 would become 0.
    if (*n > 0xffffffffULL) {
      return std::unexpected(core::CoreError::json_parse(
          fmt::format("mock replay: usage '{}' overflows u32: {}", count.path, *n)));
    }
    counts[i] = static_cast<std::uint32_t>(*n);
  }
  return counts;
}

// The usage member of a lenient chunk: the recorded one where the protocol's reader takes it, else
// the counts a replay reads of it.
core::Result<json::Value> chunk_usage(const json::Value& usage) {
  // Usage the reader takes is passed on whole, members outside kCounts included; the rebuilt
  // object below holds nothing but the four counts.
  if (chat_completions::read_usage_response(json::Value(usage))) return usage;
  core::Result<Counts> counts = read_counts(usage);
  if (!counts) return std::unexpected(std::move(counts.error()));
  json::Value out = json::Object();
  for (std::size_t i = 0; i < kCounts.size(); ++i) {
    if (!(*counts)[i]) continue;
    const Count& count = kCounts[i];
    // A details object is made when a count inside it was read. Refused usage with prompt_tokens
    // 7, completion_tokens "x" and 3 reasoning tokens comes out as {"prompt_tokens": 7,
    // "completion_tokens_details": {"reasoning_tokens": 3}}.
    json::Value& holder = count.details.empty() ? out : out[count.details];
    holder[count.key] = *(*counts)[i];
  }
  return out;
}

json::Value lenient_tool_call(const json::Value& call) {
  json::Object out;
  const json::Value* index = member(&call, "index");
  // A missing or unusable index becomes 0, so two calls in one chunk that both lack it come out
  // with the same index.
  out.push_back("index", (index != nullptr ? index->get_u64() : std::nullopt).value_or(0));
  if (auto id = string_member(&call, "id")) out.push_back("id", *id);
  const json::Value* function = member(&call, "function");
  json::Object function_out;
  if (auto name = string_member(function, "name")) function_out.push_back("name", *name);
  if (auto arguments = string_member(function, "arguments"))
    function_out.push_back("arguments", *arguments);
  // Written even when it is empty, so the rebuilt call has a "function" object whatever was
  // recorded.
  out.push_back("function", json::Value(std::move(function_out)));
  return json::Value(std::move(out));
}

json::Value lenient_choice(const json::Value& choice) {
  const json::Value* delta = member(&choice, "delta");
  json::Object delta_out;
  std::optional<std::string_view> reasoning = string_member(delta, "reasoning_content");
  // Falls back when "reasoning_content" is absent or no string, such as null. An empty string
  // there still wins over "reasoning". Either way the text goes out under the one key
  // "reasoning_content".
  if (!reasoning) reasoning = string_member(delta, "reasoning");
  if (reasoning) delta_out.push_back("reasoning_content", *reasoning);
  if (auto content = string_member(delta, "content")) delta_out.push_back("content", *content);
  if (const json::Array* calls = array_member(delta, "tool_calls")) {
    json::Array calls_out;
    for (const json::Value& call : *calls)
      calls_out.push_back(lenient_tool_call(call));
    delta_out.push_back("tool_calls", json::Value(std::move(calls_out)));
  }
  json::Object out;
  // A choice without a delta, such as one that brings just a finish reason, still gets an empty
  // one.
  out.push_back("delta", json::Value(std::move(delta_out)));
  if (auto reason = string_member(&choice, "finish_reason"))
    out.push_back("finish_reason", *reason);
  return json::Value(std::move(out));
}

}  // namespace

core::Result<core::Usage> replay_usage(const json::Value& object) {
  core::Usage usage;
  const json::Value* raw = member(&object, "usage");
  if (raw == nullptr || raw->is_null()) return usage;
  core::Result<Counts> counts = read_counts(*raw);
  if (!counts) return std::unexpected(std::move(counts.error()));
  // The positions are those of the rows in kCounts.
  usage.input_tokens.total = (*counts)[0];
  usage.input_tokens.cache_read = (*counts)[1];
  usage.output_tokens.total = (*counts)[2];
  usage.output_tokens.reasoning = (*counts)[3];
  // The recorded object is kept even when none of the four counts could be read from it.
  usage.raw = *raw;
  return usage;
}

// An absent reason gives Other with no raw text. "error" is caught before the protocol's own
// mapping is asked, and its text is kept as the raw reason.
core::FinishReason map_replay_finish_reason(std::optional<std::string_view> raw) {
  if (!raw) return core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  if (*raw == "error")
    return core::FinishReason{core::UnifiedFinishReason::Error, std::string(*raw)};
  return chat_completions::map_openai_finish_reason(*raw);
}

core::Result<core::LanguageModelGenerateResult> lenient_reply(const json::Value& body) {
  const json::Array* choices = array_member(&body, "choices");
  const json::Value* first = choices != nullptr && !choices->empty() ? &choices->front() : nullptr;
  const json::Value* message = member(first, "message");
  // Tests for the member's presence, not its type: a message of an unexpected type passes here and
  // adds no content.
  if (message == nullptr) {
    return std::unexpected(core::CoreError::unsupported_functionality(
        "mock replay: response is not an OpenAI chat.completions body (no choices[0].message)"));
  }
  core::LanguageModelGenerateResult result;
  // Empty text adds no part, so a reply of tool calls with "content": "" gives tool calls alone.
  // Text comes before the calls in the result.
  if (auto content = string_member(message, "content"); content && !content->empty())
    result.content.emplace_back(core::OutputContentPart::Text{std::string(*content), {}});
  if (const json::Array* calls = array_member(message, "tool_calls")) {
    for (const json::Value& call : *calls) {
      const json::Value* function = member(&call, "function");
      core::OutputContentPart::ToolCall part;
      // A call without an id or name is kept, with an empty string in its place, rather than
      // dropped.
      part.tool_call_id = std::string(string_member(&call, "id").value_or(""));
      part.tool_name = std::string(string_member(function, "name").value_or(""));
      part.input = adapter::tool_input_from_arguments(
          std::string(string_member(function, "arguments").value_or("")));
      result.content.emplace_back(std::move(part));
    }
  }
  result.finish_reason = map_replay_finish_reason(string_member(first, "finish_reason"));
  core::Result<core::Usage> usage = replay_usage(body);
  // An oversized count fails the whole reply, though its content has been read by now.
  if (!usage) return std::unexpected(std::move(usage.error()));
  result.usage = std::move(*usage);
  if (auto id = string_member(&body, "id")) result.response.id = std::string(*id);
  if (auto model = string_member(&body, "model")) result.response.model_id = std::string(*model);
  return result;
}

// Builds a new chunk instead of editing the recorded one, so members not named here are left
// behind. A chunk with none of them gives an empty object, not an error.
core::Result<json::Value> lenient_chunk(const json::Value& chunk) {
  json::Object out;
  if (auto id = string_member(&chunk, "id")) out.push_back("id", *id);
  if (auto model = string_member(&chunk, "model")) out.push_back("model", *model);
  if (const json::Value* created = member(&chunk, "created")) {
    if (auto seconds = created->get_u64()) out.push_back("created", *seconds);
  }
  if (const json::Value* usage = member(&chunk, "usage"); usage != nullptr && !usage->is_null()) {
    core::Result<json::Value> read = chunk_usage(*usage);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back("usage", std::move(*read));
  }
  if (const json::Array* choices = array_member(&chunk, "choices")) {
    json::Array choices_out;
    for (const json::Value& choice : *choices) {
      // Entries that are no objects are dropped, and an array left with none is still written as
      // an empty "choices".
      if (choice.is_object()) choices_out.push_back(lenient_choice(choice));
    }
    out.push_back("choices", json::Value(std::move(choices_out)));
  }
  return json::Value(std::move(out));
}

}  // namespace qelvo::providers::replay
