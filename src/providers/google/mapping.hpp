#pragma once

// The pieces of a Gemini reply that the generate calls and the stream decoders of the Gemini API
// and Vertex AI share: the parts policy, finish reasons, usage, grounding sources, the
// blocked-prompt reason and the eight-key provider metadata.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "providers/google/wire.hpp"

namespace qelvo::providers::google {

// Where one API files its metadata and what it keeps of a part. The reply and the stream follow
// the same policy, so that one answer gives the same parts either way. Both APIs read every part
// kind alike: a text marked "thought" is reasoning, "inlineData" is a file. Vertex AI's policy is
// `vertex::kVertexParts`.
struct PartsPolicy {
  // The provider-metadata key: "google", "googleVertex".
  std::string_view metadata_key;
  // Server tools carry their call id and type as provider metadata.
  bool server_tool_ids;
  // A tool result names its tool ("code_execution", "server:<type>"); otherwise its name is empty.
  bool result_names;
  // The reply's "date" header is the response timestamp.
  bool date_timestamp;

  // {key: {"thoughtSignature"}} of a signed part, whatever the API: the next turn has to send the
  // signature back, and only to the API that made it, which the key names (a tool call keeps its
  // own `thought_signature` too, but that member names no maker).
  [[nodiscard]] std::optional<json::Value> signature_metadata(const std::string* signature) const;
  // {key: {"serverToolCallId", "serverToolType", "thoughtSignature" when signed}} of a server
  // tool's call or response, when parts carry metadata; else its signature's metadata.
  [[nodiscard]] std::optional<json::Value> server_tool_metadata(std::string_view id,
                                                                std::string_view type,
                                                                const std::string* signature) const;
  // The tool name a result carries: `name`, or the empty name.
  [[nodiscard]] std::string result_name(std::string name) const {
    return result_names ? std::move(name) : std::string();
  }
};

inline constexpr PartsPolicy kGeminiParts{.metadata_key = "google",
                                          .server_tool_ids = true,
                                          .result_names = true,
                                          .date_timestamp = false};

// The ids of one answer's calls (function calls, code execution and server-side tools) and of
// the results answering them, the same whether the answer is read whole or streamed: a stream
// cannot know the ids of the parts still to come, so each id is settled by the parts before it.
// A call keeps the id Gemini gave it; one without gets "call-N", N counting the answer's calls
// from 0 (those with ids of their own too), so that parallel calls without ids still differ and
// each result can be paired with its call. No id is used twice in one answer: a made id passes
// over the numbers already used as ids, and a call whose given id an earlier call of the answer
// already has (given or made) gets a made id too. A result that names its call answers the
// latest call given that id, and goes with the id that call got.
class CallIds {
 public:
  // The id of a call part, which gave `given` (null: none).
  [[nodiscard]] std::string call(const std::string* given);
  // The id of a result part that names the call it answers by `given`.
  [[nodiscard]] std::string answer(const std::string& given);

 private:
  [[nodiscard]] std::string made();

  std::uint64_t count_ = 0;
  std::unordered_set<std::string> used_;                // every id of the answer so far
  std::unordered_map<std::string, std::string> calls_;  // a given id -> its latest call's id
};

// Exact, case-sensitive; "STOP" means "tool-calls" once a function call was converted, and every
// reason that says a filter or policy blocked the answer is "content-filter". The raw text is
// always kept.
[[nodiscard]] core::FinishReason map_google_finish_reason(std::string_view reason,
                                                          bool has_tool_calls);

// Input: total = prompt, no_cache = prompt - cached (0 when cached is larger), cache_read =
// cached. Output: total = candidates + thoughts, saturating at 2^32-1, text = candidates,
// reasoning = thoughts when the reply counts them. Raw: the ten-key form (the tool-use prompt
// count is read there and in the metadata's usage: no count of the result's stands for it).
[[nodiscard]] core::Usage convert_google_usage(const GoogleUsageMetadata& usage);
// The usage of a reply that may carry none: every count absent and no raw usage then.
[[nodiscard]] core::Usage convert_optional_google_usage(
    const std::optional<GoogleUsageMetadata>& usage);

// The sources of an answer's grounding: one per usable chunk of "groundingChunks" (web pages,
// images, retrieved documents and file-search results, Maps places), numbered "0", "1", ... in
// the order given. A reply's grounding is taken once; a stream takes each event's, which may
// repeat what an earlier event gave (Gemini sends the grounding so far): a grounding chunk is
// a source once for each time one event holds it, so that the stream gives the sources, and the
// ids, that the same answer read whole gives.
class GroundingSources {
 public:
  [[nodiscard]] std::vector<core::OutputContentPart::Source> take(
      const json::Value* grounding_metadata);

 private:
  std::uint64_t next_id_ = 0;
  // Each grounding chunk given, as written, with the most times one event held it.
  std::unordered_map<std::string, std::size_t> given_;
};

// The "blockReason" of a reply's prompt feedback when it is a string: the service refused the
// prompt and sent no candidate.
[[nodiscard]] std::optional<std::string> prompt_block_reason(
    const std::optional<json::Value>& prompt_feedback);

// The eight pieces of provider metadata, each null when the reply carried none.
struct GoogleMetadataSlots {
  std::optional<json::Value> prompt_feedback;
  std::optional<json::Value> grounding_metadata;
  std::optional<json::Value> url_context_metadata;
  std::optional<json::Value> safety_ratings;
  std::optional<json::Value> usage_metadata;
  std::optional<json::Value> finish_message;
  std::optional<json::Value> avg_logprobs;
  std::optional<json::Value> logprobs_result;
};

// {key: {"promptFeedback", "groundingMetadata", "urlContextMetadata", "safetyRatings",
// "usageMetadata", "finishMessage", "avgLogprobs", "logprobsResult"}}; key is "google" or
// "googleVertex".
[[nodiscard]] json::Value google_provider_metadata(std::string_view key, GoogleMetadataSlots slots);

// The slots of a non-streamed reply and its first candidate (null: no candidate).
[[nodiscard]] GoogleMetadataSlots reply_metadata_slots(const GenerateContentResponse& reply,
                                                       const Candidate* candidate);

// A streamed candidate's log-probabilities into the slots: the average is the latest chunk's; each
// chunk's logprobsResult holds the steps of its own tokens, so its lists ("chosenCandidates",
// "topCandidates") are joined to those before, and any other member is the latest chunk's.
void add_stream_logprobs(GoogleMetadataSlots& slots, Candidate& candidate);

}  // namespace qelvo::providers::google
