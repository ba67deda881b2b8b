#pragma once

// The pieces of a Gemini reply that the generate calls and the stream decoders of the Gemini API
// and Vertex AI share: finish reasons, usage, grounding sources, the blocked-prompt reason and
// the six-key provider metadata.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "providers/google/wire.hpp"

namespace qelvo::providers::google {

// Exact, case-sensitive; "STOP" means "tool-calls" once a function call was converted, and every
// reason that says a filter or policy blocked the answer is "content-filter". The raw text is
// always kept.
[[nodiscard]] core::FinishReason map_google_finish_reason(std::string_view reason,
                                                          bool has_tool_calls);

// Input: total = prompt, no_cache = prompt - cached (0 when cached is larger), cache_read =
// cached. Output: total = candidates + thoughts, saturating at 2^32-1, text = candidates,
// reasoning = thoughts when the reply counts them. Raw: the nine-key form.
[[nodiscard]] core::Usage convert_google_usage(const GoogleUsageMetadata& usage);
// The usage of a reply that may carry none: every count absent and no raw usage then.
[[nodiscard]] core::Usage convert_optional_google_usage(
    const std::optional<GoogleUsageMetadata>& usage);

// One source per usable chunk of "groundingChunks" (web pages, images, retrieved documents and
// file-search results, Maps places), numbered from `counter`, which advances once per source.
[[nodiscard]] std::vector<core::OutputContentPart::Source> extract_grounding_sources(
    const json::Value* grounding_metadata, std::uint64_t& counter);

// The "blockReason" of a reply's prompt feedback when it is a string: the service refused the
// prompt and sent no candidate.
[[nodiscard]] std::optional<std::string> prompt_block_reason(
    const std::optional<json::Value>& prompt_feedback);

// The six pieces of provider metadata, each null when the reply carried none.
struct GoogleMetadataSlots {
  std::optional<json::Value> prompt_feedback;
  std::optional<json::Value> grounding_metadata;
  std::optional<json::Value> url_context_metadata;
  std::optional<json::Value> safety_ratings;
  std::optional<json::Value> usage_metadata;
  std::optional<json::Value> finish_message;
};

// {key: {"promptFeedback", "groundingMetadata", "urlContextMetadata", "safetyRatings",
// "usageMetadata", "finishMessage"}}; key is "google" or "googleVertex".
[[nodiscard]] json::Value google_provider_metadata(std::string_view key, GoogleMetadataSlots slots);

// The slots of a non-streamed reply and its first candidate (null: no candidate).
[[nodiscard]] GoogleMetadataSlots reply_metadata_slots(const GenerateContentResponse& reply,
                                                       const Candidate* candidate);

}  // namespace qelvo::providers::google
