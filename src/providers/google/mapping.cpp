/*
 * Maps pieces of a Gemini reply to the core types: sources, call ids, finish reasons, usage and
 * provider metadata. Most functions here are plain conversions, but CallIds and GroundingSources
 * keep state between calls, so one object of each has to live as long as the ids or sources it
 * keeps apart. A tool call must be registered with CallIds before its result is looked up, since
 * the result finds its call through the recorded id. For streams, add_stream_logprobs merges each
 * new candidate into slots kept by the caller.
 */
#include "providers/google/mapping.hpp"
#include "provider_utils/adapter/finish_reason.hpp"
#include "providers/google/detail/members.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/json/write.hpp"

namespace qelvo::providers::google {

namespace {

using google::detail::optional_string;
using google::detail::string_member;

using core::UnifiedFinishReason;

// Unsigned addition wraps, and a wrapped sum is smaller than either operand: 4294967295 + 2 gives
// 1, which is below the first operand, so the maximum is returned.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

// The id is not set here. GroundingSources::take assigns it once the source is known to be new, so
// a repeated chunk uses up no number.
core::OutputContentPart::Source source(std::string type, std::optional<std::string> url,
                                       std::optional<std::string> title) {
  return core::OutputContentPart::Source{
      {}, std::move(type), std::move(url), std::move(title), std::nullopt};
}

// The first kind present decides, in the order web, image, retrievedContext, maps; later kinds are
// not tried, even if the first gives no source. A retrieved context becomes a url source only for
// an http or https address. With any other uri, or just a file search store, it becomes a
// document, which needs a title and so gets a default one.
std::optional<core::OutputContentPart::Source> source_of_chunk(const json::Value& chunk) {
  if (const json::Value* web = chunk.find("web"))
    return source("url", optional_string(string_member(*web, "uri")),
                  optional_string(string_member(*web, "title")));
  if (const json::Value* image = chunk.find("image"))
    return source("url", optional_string(string_member(*image, "sourceUri")),
                  optional_string(string_member(*image, "title")));
  if (const json::Value* context = chunk.find("retrievedContext")) {
    const std::string* title = string_member(*context, "title");
    if (const std::string* uri = string_member(*context, "uri")) {
      if (uri->starts_with("http://") || uri->starts_with("https://"))
        return source("url", *uri, optional_string(title));
      return source("document", std::nullopt, title ? *title : "Unknown Document");
    }
    if (string_member(*context, "fileSearchStore") != nullptr)
      return source("document", std::nullopt, title ? *title : "Unknown Document");
    return std::nullopt;
  }
  if (const json::Value* maps = chunk.find("maps")) {
    const std::string* uri = string_member(*maps, "uri");
    if (uri == nullptr) return std::nullopt;
    return source("url", *uri, optional_string(string_member(*maps, "title")));
  }
  return std::nullopt;
}

// Moves the value out, so each slot can be read only once.
json::Value slot(std::optional<json::Value>& value) {
  return value ? std::move(*value) : json::Value();
}

// The result always holds a value; it is an optional so that the metadata methods can return it
// directly.
std::optional<json::Value> under_key(std::string_view key, json::Object inner) {
  json::Object out;
  out.set(std::string(key), std::move(inner));
  return json::Value(std::move(out));
}

}  // namespace

// No signature means no metadata at all, rather than an object with an empty entry.
std::optional<json::Value> PartsPolicy::signature_metadata(const std::string* signature) const {
  if (signature == nullptr) return std::nullopt;
  json::Object inner;
  inner.set("thoughtSignature", *signature);
  return under_key(metadata_key, std::move(inner));
}

// When server tool ids are switched off, only the signature is reported, and nothing if there is
// none. When they are on, id and type are written even without a signature.
std::optional<json::Value> PartsPolicy::server_tool_metadata(std::string_view id,
                                                             std::string_view type,
                                                             const std::string* signature) const {
  if (!server_tool_ids) return signature_metadata(signature);
  json::Object inner;
  inner.set("serverToolCallId", std::string(id));
  inner.set("serverToolType", std::string(type));
  if (signature) inner.set("thoughtSignature", *signature);
  return under_key(metadata_key, std::move(inner));
}

std::string CallIds::made() {
  // Gemini's own ids are opaque: one might read like a made id, so a number already used as an
  // id is passed over.
  std::string id = "call-" + std::to_string(count_++);
  // With count_ at 1 and "call-1" already used, the loop moves on to "call-2". The id is not
  // marked as used here: call and answer insert it themselves.
  while (used_.contains(id))
    id = "call-" + std::to_string(count_++);
  return id;
}

std::string CallIds::call(const std::string* given) {
  std::string id;
  // A given id is kept only the first time it appears. The counter moves on for it as well, so
  // made numbers follow the position of the call: after one call with its own id, a count that
  // began at 0 makes "call-1" next.
  if (given != nullptr && !used_.contains(*given)) {
    ++count_;
    id = *given;
  } else {
    id = made();
  }
  used_.insert(id);
  // The newest call takes over a repeated id. If "x" is given twice, the second call gets a made
  // id, and a later answer to "x" goes to that second call.
  if (given != nullptr) calls_.insert_or_assign(*given, id);
  return id;
}

std::string CallIds::answer(const std::string& given) {
  if (auto call = calls_.find(given); call != calls_.end()) return call->second;
  // No call of the answer gave this id: the result answers none of them, not even one whose
  // made id it happens to equal; a later result naming it answers what this one answers.
  std::string id = used_.contains(given) ? made() : given;
  used_.insert(id);
  calls_.emplace(given, id);
  return id;
}

core::FinishReason map_google_finish_reason(std::string_view reason, bool has_tool_calls) {
  using enum UnifiedFinishReason;
  // "STOP" after a function call means the model waits for the call's result.
  if (reason == "STOP") return core::FinishReason{has_tool_calls ? ToolCalls : Stop, "STOP"};
  // STOP is handled above because its meaning depends on the tool calls; these reasons map the
  // same way with or without them.
  static constexpr adapter::FinishReasonRow kReasons[] = {
      {"MAX_TOKENS", Length},
      {"SAFETY", ContentFilter},
      {"RECITATION", ContentFilter},
      {"SPII", ContentFilter},
      {"BLOCKLIST", ContentFilter},
      {"PROHIBITED_CONTENT", ContentFilter},
      {"IMAGE_SAFETY", ContentFilter},
      {"IMAGE_PROHIBITED_CONTENT", ContentFilter},
      {"IMAGE_RECITATION", ContentFilter},
      {"MODEL_ARMOR", ContentFilter},
      {"ESCALATION", ContentFilter},
      {"PUP_LIMITED_DISABLED", ContentFilter},
      {"MALFORMED_FUNCTION_CALL", Error},
  };
  return adapter::map_finish_reason(kReasons, reason);
}

core::Usage convert_google_usage(const GoogleUsageMetadata& usage) {
  const std::uint32_t prompt = usage.promptTokenCount.value_or(0);
  const std::uint32_t candidates = usage.candidatesTokenCount.value_or(0);
  const std::uint32_t cached = usage.cachedContentTokenCount.value_or(0);
  const std::uint32_t thoughts = usage.thoughtsTokenCount.value_or(0);
  core::Usage out;
  out.input_tokens.total = prompt;
  // A cached count above the prompt count would wrap the subtraction to a huge number, so it gives
  // 0. A prompt of 100 with 30 cached gives 70.
  out.input_tokens.no_cache = cached > prompt ? 0 : prompt - cached;
  out.input_tokens.cache_read = cached;
  // With 40 candidate and 10 thought tokens the total is 50, of which 40 are text and 10
  // reasoning.
  out.output_tokens.total = saturating_add(candidates, thoughts);
  // The candidates count is the answer alone: thoughts are counted apart, and only by models that
  // think.
  out.output_tokens.text = candidates;
  // Set only when the count was reported, so a reported 0 stays distinct from no report.
  if (usage.thoughtsTokenCount) out.output_tokens.reasoning = thoughts;
  out.raw = serialize_google_usage_metadata(usage);
  return out;
}

core::Usage convert_optional_google_usage(const std::optional<GoogleUsageMetadata>& usage) {
  return usage ? convert_google_usage(*usage) : core::Usage{};
}

// Returns only sources not handed out before, for metadata that may repeat earlier chunks. Chunks
// are compared by their written JSON and counted, so a real duplicate within one list is kept. If
// A was seen once and the list is now A, A, B, the first A is skipped, while the second A and B
// are returned.
std::vector<core::OutputContentPart::Source> GroundingSources::take(
    const json::Value* grounding_metadata) {
  std::vector<core::OutputContentPart::Source> out;
  if (grounding_metadata == nullptr) return out;
  const json::Value* chunks = grounding_metadata->find("groundingChunks");
  if (chunks == nullptr || !chunks->is_array()) return out;
  std::unordered_map<std::string, std::size_t> held;
  for (const json::Value& chunk : chunks->as_array()) {
    std::optional<core::OutputContentPart::Source> made = source_of_chunk(chunk);
    if (!made) continue;
    std::string written = json::write(chunk);
    const std::size_t times = ++held[written];
    const auto before = given_.find(written);
    if (before != given_.end() && times <= before->second) continue;
    made->id = std::to_string(next_id_++);
    out.push_back(std::move(*made));
  }
  // Keeps the highest count seen for each chunk, so a later, shorter list does not cause old
  // sources to be given out again.
  for (auto& [written, times] : held) {
    std::size_t& most = given_[written];
    if (times > most) most = times;
  }
  return out;
}

std::optional<std::string> prompt_block_reason(const std::optional<json::Value>& prompt_feedback) {
  if (!prompt_feedback) return std::nullopt;
  return optional_string(string_member(*prompt_feedback, "blockReason"));
}

// All eight keys are written, those without a value with a default json::Value, so readers find
// the same shape for each reply.
json::Value google_provider_metadata(std::string_view key, GoogleMetadataSlots slots) {
  json::Object inner;
  inner.reserve(8);
  inner.set("promptFeedback", slot(slots.prompt_feedback));
  inner.set("groundingMetadata", slot(slots.grounding_metadata));
  inner.set("urlContextMetadata", slot(slots.url_context_metadata));
  inner.set("safetyRatings", slot(slots.safety_ratings));
  inner.set("usageMetadata", slot(slots.usage_metadata));
  inner.set("finishMessage", slot(slots.finish_message));
  inner.set("avgLogprobs", slot(slots.avg_logprobs));
  inner.set("logprobsResult", slot(slots.logprobs_result));
  json::Object out;
  out.set(std::string(key), std::move(inner));
  return out;
}

// Without a candidate only the prompt feedback and usage are filled in. The values are copied, so
// the reply stays usable.
GoogleMetadataSlots reply_metadata_slots(const GenerateContentResponse& reply,
                                         const Candidate* candidate) {
  GoogleMetadataSlots slots;
  slots.prompt_feedback = reply.promptFeedback;
  if (reply.usageMetadata)
    slots.usage_metadata = serialize_google_usage_metadata(*reply.usageMetadata);
  if (candidate != nullptr) {
    slots.grounding_metadata = candidate->groundingMetadata;
    slots.url_context_metadata = candidate->urlContextMetadata;
    if (candidate->safetyRatings)
      slots.safety_ratings = json::Value(json::Array(*candidate->safetyRatings));
    if (candidate->finishMessage) slots.finish_message = json::Value(*candidate->finishMessage);
    if (candidate->avgLogprobs) slots.avg_logprobs = json::Value(*candidate->avgLogprobs);
    slots.logprobs_result = candidate->logprobsResult;
  }
  return slots;
}

// Folds one streamed candidate into the slots and moves its logprobsResult away, so the
// candidate's own copy must not be read afterwards. The average is replaced by the latest one
// given.
void add_stream_logprobs(GoogleMetadataSlots& slots, Candidate& candidate) {
  if (candidate.avgLogprobs) slots.avg_logprobs = json::Value(*candidate.avgLogprobs);
  if (!candidate.logprobsResult) return;
  json::Value& given = *candidate.logprobsResult;
  // Two objects are needed for a merge; in any other case the new value replaces the old one
  // whole.
  if (!slots.logprobs_result || !slots.logprobs_result->is_object() || !given.is_object()) {
    slots.logprobs_result = std::move(given);
    return;
  }
  json::Object& joined = slots.logprobs_result->as_object();
  for (json::Member& member : given.as_object()) {
    json::Value* before = joined.find(member.key);
    // Lists grow across chunks: [1, 2] followed by [3] gives [1, 2, 3]. A member that is new, or
    // not a list on both sides, takes the latest value.
    if (before != nullptr && before->is_array() && member.value.is_array()) {
      json::Array& list = before->as_array();
      for (json::Value& step : member.value.as_array())
        list.push_back(std::move(step));
    } else {
      joined.set(std::move(member.key), std::move(member.value));
    }
  }
}

}  // namespace qelvo::providers::google
